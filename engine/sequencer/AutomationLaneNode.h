// engine/sequencer/AutomationLaneNode.h — the node of a track's permanent automation lane: it ties the node of the
// lane's value atom to the node of the lane's arrangement automation timeline. It does no processing of its own:
// it hands the value node an automation-lane chain that the value node made for it, and gives the chain the
// timeline's automation points, so that the value plays the arrangement's automation. The track's automation
// lanes processor holds the lane nodes and drives their chains.
//
// Ownership: a chain not yet handed over is the lane node's; once the value node plays it, it is the value node's,
// which retires it when let go, so that it is deleted on the document thread. The timeline node belongs to its
// timeline object, whose delete record frees it: the lane node never deletes it. A lane node that is deleted
// first takes its chain back from the value node, so that nothing plays a timeline that may go with it; a lane
// without a timeline leaves its chain without automation data.
//
// The value node is named, not owned: the lane lists itself with the node when it hands over the chain or takes a
// node in a message, and the node's delete record makes it let go of node and chain before the node goes.
//
// Document thread while built (refresh, resolveReferences, before the graph runs); audio thread once in the graph
// (messages, attachChain).
#pragma once

#include "engine/node/EngineObjectNode.h"
#include "engine/node/ValueAtomNode.h"

#include <cstdint>

namespace kst::core {

class ArrangementAutomationTimelineNode;
class AutomationLaneSequencerChainBase;

class AutomationLaneNode final : public EngineObjectNode, public ValueNodeReference {
public:
    /// One engine object: the timeline's node, or null.
    static constexpr std::uint32_t TIMELINE_MESSAGE = 0;
    /// AutomationChainArguments: the chain the value node made for the lane, or none; one engine object: the value
    /// atom's node, or null.
    static constexpr std::uint32_t VALUE_NODE_MESSAGE = 1;

    explicit AutomationLaneNode(EngineObjectInterface* object);
    /// Deletes the chain it has not handed over.
    ~AutomationLaneNode() override;

    /// Takes the timeline's node (made on first use) and the value atom's node, when it has one, with a new chain
    /// from it; the chain is handed over by attachChain. Document thread.
    void refresh() override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The node pass after the document's node was made: a lane whose value atom got its node after the lane's
    /// node binds to it now, and a chain not handed over yet is handed over. Document thread, before the graph.
    void resolveReferences(EngineObjectInterface* object) override;
    /// Takes its chain back from the value node, which retires it. Audio thread.
    void prepareForDelete() override;
    /// The value node goes: the lane takes its chain back and names no value node from now on. Audio thread.
    void valueNodeDeleted(ValueAtomNode& node) noexcept override;

    /// Hands the chain to the value node, gives it the timeline's automation points (none without a timeline) and
    /// refreshes its process function; nothing without a value node or a chain. The lanes processor calls it when
    /// the lane joins its list. Audio thread, or the document thread before the graph runs.
    void attachChain() noexcept;
    /// The value node no longer plays the lane's chain, which it retires: a lane out of its track's list
    /// automates nothing. The lanes' owner calls it when the lane leaves its list. Audio thread.
    void detachChain() noexcept { letGoOfChain(); }

    /// Null for none.
    ArrangementAutomationTimelineNode* getTimelineNode() const noexcept { return mTimeline; }
    ValueAtomNode* getValueNode() const noexcept { return mValueNode; }
    AutomationLaneSequencerChainBase* getChain() const noexcept { return mChain; }
    /// Whether the value node plays the chain.
    bool isChainAttached() const noexcept { return mChainAttached; }
    /// The chain while the value node plays it; null otherwise, also when another lane's chain replaced it
    /// (the value node retired it then). Audio thread.
    AutomationLaneSequencerChainBase* getPlayedChain() const noexcept
    {
        return mChainAttached && mValueNode != nullptr && mValueNode->getAutomationChain() == mChain ? mChain
                                                                                                     : nullptr;
    }

private:
    /// Makes node and chain the lane's, letting go of the chain it had. Before the graph, or on the audio thread.
    void bind(ValueAtomNode* node, AutomationLaneSequencerChainBase* chain) noexcept;
    /// The value node stops playing the lane's chain, if it still does; a chain not handed over is retired.
    void letGoOfChain() noexcept;
    void storeTimeline(EngineObjectNode* node) noexcept;
    /// Off the value node's list of references, when on it.
    void leaveValueNode() noexcept;

    ArrangementAutomationTimelineNode* mTimeline = nullptr;
    ValueAtomNode* mValueNode = nullptr;
    AutomationLaneSequencerChainBase* mChain = nullptr;
    bool mChainAttached = false;
    /// Listed with mValueNode.
    bool mReferencing = false;
};

} // namespace kst::core
