// engine/node/ValueAtomNode.h — the base of the nodes of value atoms (parameters and control values). A value
// node renders its value through its own voice loop, also with one voice, and runs every voice: no module gates
// them. During a block in which the user changes the value, the node holds an event buffer that the document
// node lends it from one of its user-input pools (UserInputPool.h); after the controller input of the block the
// document node has the node apply the buffer and report its value (setDocumentValue), and at the block's end
// takes the buffer back (releaseUserInputBuffer). The typed value nodes say how a buffer's events are applied.
//
// Audio thread once the node is in the graph.
#pragma once

#include "engine/node/AtomNode.h"

namespace engine {
class EventBufferBase;
}

namespace kst::core {

class ValueAtomNode : public ControlAtomNode {
public:
    bool canGateVoices() const override { return false; }

    /// Applies the events of the lent buffer at their times and reports the value to the document object.
    virtual void setDocumentValue() = 0;
    /// Forgets the lent buffer, which goes back to its pool.
    virtual void releaseUserInputBuffer() { mUserInputBuffer = nullptr; }

    /// The buffer lent for this block; null without one.
    engine::EventBufferBase* getUserInputBuffer() const noexcept { return mUserInputBuffer; }
    /// Keeps the buffer a pool lent the node for this block.
    void holdUserInputBuffer(engine::EventBufferBase* buffer) noexcept { mUserInputBuffer = buffer; }

protected:
    explicit ValueAtomNode(EngineObjectInterface* object = nullptr) : ControlAtomNode(object)
    {
        setOwnVoiceLoop(true);
    }

private:
    engine::EventBufferBase* mUserInputBuffer = nullptr;
};

} // namespace kst::core
