// engine/processors/TimerProcessor.h — emits timing events at the frequency of a pitch signal
// (440 · 2^((p − 69)/12) Hz), to 1/256 frame, the sub-frame phase carried from block to block: the first event
// falls at time 0 of the first block. The frequency is capped at the processing rate, one event per frame; a
// frame or block whose pitch is not finite gives no event and keeps the phase.
//
// Inport 0 the pitch (one channel, per frame or constant); outport 0 the events (Event records, time only),
// with room for a block's events from construction. Built from a port layout; runs on the audio thread and
// does not allocate there.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {

class TimerProcessor final : public DynamicPortsProcessor {
public:
    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit TimerProcessor(const ProcessorPortLayout& layout);

    /// Nothing while there is no rate to count frames at or no event outport.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

private:
    void process(const Context* context);
    /// Appends an event at the time, unless the buffer is full at its largest.
    static void addEvent(EventBufferBase& events, double time) noexcept;

    /// Frames owed, times the frequency. Kept in double: in float, the per-frame path, which subtracts the
    /// frequency once a frame, drifts from the constant path by a few 1/256 frame over a hundred blocks.
    double mAccumulator = 0.0;
    float mRate;
};

} // namespace engine
