// engine/analysis/tests/NodeRig.h — an analysis node run block by block outside the graph: fed from an outport the
// test fills, writing its record into a real segment that the test reads through the front end's mapping; and a
// device's module, whose voice table marks the voices that play.
#pragma once

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/node/RootGenericModuleNode.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace kst::core::tests {

/// Where and how a rig runs its node.
struct RigLayout {
    static constexpr std::uint32_t FRAMES = 512;
    /// The record's place in chunk 1.
    static constexpr std::int32_t OFFSET = 1000;
    static constexpr std::int32_t SCRIBBLE = 0x5A5A5A5A;
};

/// A node of class Node reading its outport and writing the record at RigLayout::OFFSET of a real segment, shown from the
/// start; blocks of FRAMES frames at 48 kHz.
template <typename Node>
class NodeRig {
public:
    template <typename... Extra>
    NodeRig(FrontEndMemory& memory, std::unique_ptr<engine::Outport> input, Extra... extra)
        : mMemory(memory),
          mInput(std::move(input)),
          mHelper(new EngineSharedMemoryHelperNode(nullptr)),
          mNode(new Node(nullptr, mHelper, extra...))
    {
        mHelper->setSlotAddress(mMemory.placeRecord(RigLayout::OFFSET, Node::RECORD_SIZE));
        scribble();
        mNode->connectInport(0, mInput.get());
        setPublishing(true);
        mContext.blockFrames = RigLayout::FRAMES;
        mContext.sampleRate = 48000.0;
    }

    Node& node() { return *mNode; }
    EngineSharedMemoryHelperNode& helper() { return *mHelper; }
    /// The context of the next blocks.
    engine::Context& context() { return mContext; }
    bool running() const { return !mNode->getProcessFunc().isNull(); }
    template <typename T>
    engine::EventBuffer<T>& events()
    {
        return *static_cast<engine::EventOutport&>(*mInput).getEvents<T>();
    }
    engine::AudioBuffer& audio() { return *static_cast<engine::AudioOutport&>(*mInput).getBuffer(); }

    void setPublishing(bool publishing)
    {
        engine::Arguments flag;
        flag.addBool(publishing);
        mHelper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &flag);
    }
    /// One block, when the node has a process function.
    void run(bool displayTick = true)
    {
        mContext.displayTick = displayTick;
        if (running()) {
            mNode->getProcessFunc()(&mContext);
        }
    }
    /// Marks the record so that a test sees whether the node wrote it.
    void scribble() { mMemory.write<std::int32_t>(RigLayout::OFFSET, RigLayout::SCRIBBLE); }
    template <typename T>
    T read(std::int32_t at = 0) const
    {
        return mMemory.read<T>(RigLayout::OFFSET + at);
    }

private:
    FrontEndMemory& mMemory;
    std::unique_ptr<engine::Outport> mInput;
    EngineSharedMemoryHelperNode* mHelper;
    std::unique_ptr<Node> mNode;
    engine::Context mContext;
};

/// An outport of the port type code for the rig's blocks.
inline std::unique_ptr<engine::Outport> rigOutport(std::int32_t code)
{
    return engine::createOutport(code, RigLayout::FRAMES);
}

/// A device's module with its voice table.
class RigModule final : public RootGenericModuleNode {
};

} // namespace kst::core::tests
