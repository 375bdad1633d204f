// engine/track/MidiParameterContainerNode.h — the node of a track's MIDI parameters: it holds the parameters' nodes
// in child list 0, runs those that have a process function, gathers the MIDI messages they write, delays them by
// the delay its track sets and merges them, in time order, with the note events that pass through it. It has no
// process function of its own: the track node runs its block step from its own.
//
// The delay ring keeps the parameter events not yet due; it never overwrites: a full ring drops new events and
// counts them, the pending ones leave intact and in order. Due events that the output has no room for (a delay
// shortened a long way) stay for the next block, at its start. Parameter nodes past the list's room are refused
// and counted, so that the audio thread never grows a list.
//
// Document thread while built (refresh, initialize, connectInport); audio thread once in the graph (child edits
// between blocks, the block step, setDelay).
#pragma once

#include "engine/node/ComponentNode.h"
#include "engine/node/AlignedAllocation.h"
#include "engine/node/NodeChildContainer.h"

#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
struct Context;
}

namespace kst::core {

class MidiParameterAtomNode;

class MidiParameterContainerNode final : public ComponentNode {
public:
    /// Events the collector holds in a block; the output holds these and the input's room.
    static constexpr std::uint16_t EVENT_CAPACITY = 64;
    /// Pending events the delay ring holds.
    static constexpr std::uint32_t RING_SLOTS = 16384;
    /// Parameter nodes the list and the run list hold.
    static constexpr std::size_t PARAMETER_ROOM = 128;

    explicit MidiParameterContainerNode(EngineObjectInterface* object);

    /// Index 0: the merged note events; others null.
    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 1; }
    /// Index 0: the note events passing through (not owned; it must outlive its use here, or be replaced first);
    /// others are ignored. The output gets room for the input's events and the parameters'.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// Empties the collector, the output and the ring, then takes the parameter nodes of the object's list.
    void refresh() override;
    void initialize() override;
    /// A parameter node's process function changed: the run list is rebuilt before the next block step.
    void updateProcessFunc(engine::Processable* child) override;
    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void clearChildNodes(std::uint32_t childList) override;

    /// The samples by which parameter events leave after they were made; a negative delay counts as 0.
    void setDelay(std::int32_t delay) noexcept { mDelay = delay > 0 ? delay : 0; }
    std::int32_t getDelay() const noexcept { return mDelay; }

    /// The block step: collectParameterEvents, then passEvents. Audio thread.
    void processBlock(const engine::Context& context) noexcept;
    /// Empties the collector and runs the parameter nodes that have a process function; they write into it.
    void collectParameterEvents(const engine::Context& context) noexcept;
    /// Queues the collected events in time order, then writes the input's events and the parameter events due
    /// in this block, at their delayed whole-sample times, into the output in time order.
    void passEvents(const engine::Context& context) noexcept;

    /// Where the parameter nodes write their events.
    engine::EventOutport& getCollector() noexcept { return mCollector; }
    const engine::EventBuffer<engine::NoteEvent>& getOutput() const noexcept;
    const NodeChildContainer<MidiParameterAtomNode>& getParameters() const noexcept { return mParameters; }
    std::uint32_t getPendingCount() const noexcept { return mWritten - mRead; }
    /// Parameter events the full ring dropped; events the full output dropped; parameter nodes refused.
    std::uint64_t getDroppedParameterEventCount() const noexcept { return mDroppedParameterEvents; }
    std::uint64_t getDroppedOutputEventCount() const noexcept { return mDroppedOutputEvents; }
    std::uint64_t getRefusedParameterCount() const noexcept { return mRefusedParameters; }

protected:
    /// The parameters' nodes go with the container.
    void forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept override
    {
        visitEach(mParameters, visit);
    }

private:
    /// An event and the sample position, counted from the container's first block, at which it was made.
    struct PendingEvent {
        std::int64_t position;
        engine::NoteEvent event;
    };

    engine::EventBuffer<engine::NoteEvent>& collected() noexcept;
    engine::EventBuffer<engine::NoteEvent>& output() noexcept;
    void rebuildRunList() noexcept;
    void queueCollected() noexcept;
    /// The input's events and the due parameter events into the output, in time order.
    void mergeInputWithDue(std::int32_t blockFrames) noexcept;
    void emit(const engine::NoteEvent& event) noexcept;
    /// The place of child in the list; the list's size when it is not there.
    std::size_t indexOf(const EngineObjectNode* child, std::size_t hint) const noexcept;

    NodeChildContainer<MidiParameterAtomNode> mParameters;
    const engine::Outport* mInput = nullptr;
    engine::EventOutport mCollector;
    engine::EventOutport mOutput;
    std::vector<engine::ProcessableAndProcessFunc> mRunList;
    std::array<std::int64_t, EVENT_CAPACITY> mSortKeys{};
    bool mDirty = true;
    // Each slot on a cache line of its own, not cleared: a new node's megabyte is touched only as events reach it.
    UnclearedSlots<PendingEvent> mRing;
    // Counters of events written to and read from the ring; their difference is the number pending.
    std::uint32_t mWritten = 0;
    std::uint32_t mRead = 0;
    // Samples before the current block since the ring was made.
    std::int64_t mElapsed = 0;
    std::int32_t mDelay = 0;
    std::uint64_t mDroppedParameterEvents = 0;
    std::uint64_t mDroppedOutputEvents = 0;
    std::uint64_t mRefusedParameters = 0;
};

} // namespace kst::core
