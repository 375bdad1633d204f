// engine/atoms/WavetableProviderAtomProcessor.h — one voice of the wavetable provider atom: it hands the raw
// frames of the atom's wavetable to the atoms connected to it, one wavetable record per block (frame count, cycle
// size, a pointer to the samples), so they read the wavetable itself; the samples are never copied.
//
// Outport 0 an event outport of 24-byte records (another record size gets nothing written); no inport is read.
// Record 0 of every block is the record before it carried over (time INT32_MIN: at first one describing no
// wavetable); while publishing, a record of time 0 describing the data held follows. Data arriving by message 0
// starts publishing; null data writes one record describing none and stops it. A samples pointer is valid in the
// block in which it was read: the data a record names stays referenced until no record names it.
//
// Built and given its data on the document thread; on the audio thread afterwards, where the node delivers
// messages between blocks. Data let go on the audio thread goes back to the document thread (RetiredProcessors)
// and is released there; a block allocates nothing and locks nothing.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "base/core/Object.h"

#include <cstdint>

namespace kst::core {
class WavetableData;
}

namespace kst::common_atoms {

class WavetableProviderAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    /// One counted object: a CountedRecordMessage of WavetableData (its data may be null), or null for none.
    static constexpr std::uint32_t DATA_MESSAGE = 0;

    struct Record {
        /// 0 for a record of this block, INT32_MIN for the one carried over.
        std::int32_t time;
        /// 0 with the next two for no wavetable.
        std::int32_t frameCount;
        std::int32_t cycleSize;
        std::int32_t reserved;
        const float* samples;
    };
    static_assert(sizeof(Record) == 24);

    /// The ports of the layout, and outport 0 holding one carried-over record that describes no wavetable.
    /// Throws std::bad_alloc and what createPorts throws.
    explicit WavetableProviderAtomProcessor(const engine::ProcessorPortLayout& layout);
    ~WavetableProviderAtomProcessor() override;

    /// The atom's data when the processor is built: publishing starts with data. Document thread, before the
    /// node installs the processor.
    void setData(core::WavetableData* data) noexcept;

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    bool isPublishing() const noexcept { return mPublishing; }
    const core::WavetableData* getData() const noexcept { return mData.get(); }

private:
    void process(const engine::Context* context);
    /// Outport 0's buffer when its records are a wavetable record's size, else null.
    engine::EventBufferBase* records() const noexcept;

    bool mPublishing = false;
    /// Null data arrived: the next block writes one record describing none.
    bool mPublishNone = false;
    base::core::SmartPtr<core::WavetableData> mData;
    /// The data named by the newest record, and by the one carried over before it.
    base::core::SmartPtr<core::WavetableData> mNewest;
    base::core::SmartPtr<core::WavetableData> mCarried;
};

} // namespace kst::common_atoms
