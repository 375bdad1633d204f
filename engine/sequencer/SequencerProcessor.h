// engine/sequencer/SequencerProcessor.h — the base of every processor that sequences a track's events, and the base
// of the track's clip sequencers on it: one outport of clip events, which it empties at the start of each block and
// appends to in time order, and the transport's position at a sample of the block as the block context gives it.
//
// Audio thread, inside the track's processing; built on the document thread.
#pragma once

#include "engine/graph/BeatTime.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/TransportTick.h"

#include <cstdint>

namespace kst::core {

/// The processors that sequence a track's events.
class SequencerProcessor : public engine::Processor {
protected:
    SequencerProcessor() noexcept = default;
};

/// The track's sequencer and its lanes': one outport of clip events.
class ClipEventSequencerProcessor : public SequencerProcessor {
public:
    /// The port type code of a clip-event stream.
    static constexpr std::int32_t CLIP_EVENT_CODE = 22;
    /// The buffer's room, all of it given when the processor is built, as an outport's: the audio thread never
    /// grows it.
    static constexpr std::uint16_t CAPACITY = 512;

    std::uint32_t getNumOutports() const override { return 1; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutport : nullptr; }

    const engine::EventBuffer<engine::ClipEvent>& getEvents() const noexcept { return *mEvents; }

    /// The play position at sample: the transport's table, else the block's end position moved on at the first
    /// sample's tempo while playing.
    static std::int64_t beatAt(const engine::Context& context, std::int32_t sample) noexcept;
    /// The continuous beat clock at sample, or beatAt without the transport's table.
    static std::int64_t referenceBeatAt(const engine::Context& context, std::int32_t sample) noexcept;
    /// The position's increment from sample to the next: the transport's table, else the first sample's tempo
    /// while playing, else 0.
    static std::int64_t beatIncrementAt(const engine::Context& context, std::int32_t sample) noexcept;
    /// The first whole sample at or after the tick, within the block.
    static std::int32_t sampleOf(const engine::Context& context, const engine::TransportTick& tick) noexcept;

protected:
    /// An empty buffer of CAPACITY records. Throws std::bad_alloc.
    ClipEventSequencerProcessor();

    void clearEvents() noexcept { mEvents->clear(); }
    /// Appends the record; a full buffer drops it and counts it.
    void write(const engine::ClipEvent& event) noexcept { mEvents->add(event); }

private:
    engine::EventBuffer<engine::ClipEvent>* mEvents;
    engine::EventOutport mOutport;
};

} // namespace kst::core
