// engine/analysis/DataArrayComponentNode.h — the node of a data array component. Inport 0 and outport 0 carry
// generic events of one array each (port code 0x8000 + the array's bytes, data_size × 4 when the node was made,
// at most 8,191 floats). Each block the outport keeps the last array as the carried entry, or after a change from
// the document holds the new one alone at time 0; every array arriving on the inport in the block (carried entries are no
// arrivals) goes to the component, copied into one of the spare blocks the document thread hands over with its
// messages. With no spare block, no record or a full queue, the arrival is dropped and counted. Without an array
// of its own and an input, the node has no process function.
//
// Made on the document thread; messages, connections and processing on the audio thread, without locks,
// allocation or exceptions. Blocks the node lets go of leave with the message records, freed on the document
// thread.
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/graph/Outport.h"

#include <cstdint>

namespace kst::common_atoms {

class DataArrayComponent;

class DataArrayComponentNode final : public core::ComponentNode {
public:
    /// {int32 floats, owned block of them or null, owned spare block of as many floats or null}.
    static constexpr std::uint32_t SET_DATA_MESSAGE = 0;
    /// The most floats whose bytes a generic event holds.
    static constexpr std::uint32_t MAX_FLOATS = 0x7FFF / 4;
    static constexpr std::uint32_t MAX_SPARE_BLOCKS = 8;
    static constexpr std::uint32_t INITIAL_SPARE_BLOCKS = 4;
    static constexpr std::uint16_t EVENT_CAPACITY = 32;

    /// The array and data_size of the component; a data_size outside 1 to MAX_FLOATS makes a node without ports,
    /// with one line naming the component. Throws std::bad_alloc.
    explicit DataArrayComponentNode(DataArrayComponent& component);
    ~DataArrayComponentNode() override;

    std::uint32_t getNumInports() const override { return mFloats != 0 ? 1 : 0; }
    std::uint32_t getNumOutports() const override { return mFloats != 0 ? 1 : 0; }
    std::uint32_t getInportKind(std::uint32_t index) const override { return portKind(index); }
    std::uint32_t getOutportKind(std::uint32_t index) const override { return portKind(index); }
    engine::Outport* getOutport(std::uint32_t index) override;
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The floats of every array on the ports; 0 for a node without ports. Fixed when the node is made, so the
    /// document thread may read it.
    std::uint32_t getFloatCount() const noexcept { return mFloats; }
    const float* getData() const noexcept { return mData; }
    std::uint32_t getSpareBlockCount() const noexcept { return mSpareCount; }
    std::uint64_t getDroppedArrivalCount() const noexcept { return mDroppedArrivals; }

    void process(const engine::Context* context);

private:
    std::uint32_t portKind(std::uint32_t index) const noexcept
    {
        return index == 0 && mFloats != 0 ? 0x8000u + 4u * mFloats : GENERIC_SIGNAL_KIND;
    }
    void emitArrivals();

    std::uint32_t mFloats;
    float* mData = nullptr;
    bool mDirty = false;
    const engine::Outport* mInput = nullptr;
    engine::EventOutport mOutport;
    void* mSpares[MAX_SPARE_BLOCKS] = {};
    std::uint32_t mSpareCount = 0;
    std::uint64_t mDroppedArrivals = 0;
};

} // namespace kst::common_atoms
