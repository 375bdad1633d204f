// engine/processors/BandlimitedImpulseProcessor.h — renders each incoming event as a band-limited impulse
// of the event's amplitude, placed to 1/256 frame: the 16 taps of the interpolation table's row for the
// event's phase are added to the 16 frames from the event's frame on, so the impulse peaks 7 frames after its
// time. What falls past the block's end is kept in a 16-frame tail, which begins the next block. Until the
// first event the output is a constant 0 and costs nothing; events whose time lies outside the block are
// dropped. Every channel of the output gets the impulse.
//
// Ports from the layout: inport 0 the events (FloatEvent: time, amplitude); outport 0 the audio, its buffer a
// block plus the tail. Built off the audio thread; runs on the audio thread without locks or allocation.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {

class alignas(64) BandlimitedImpulseProcessor : public DynamicPortsProcessor {
public:
    /// Frames of the kernel after an impulse's frame that spill into the next block.
    static constexpr std::uint32_t TAIL_FRAMES = 16;

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit BandlimitedImpulseProcessor(const ProcessorPortLayout& layout);

    /// Nothing while the output has no buffer of 1, 2, 4 or 8 channels or the input is not an event inport.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;
    /// The block and the tail.
    std::uint32_t getOutportBufferSize(std::uint32_t outport, std::uint32_t defaultFrames,
                                       std::uint32_t oversamplingShift) override;
    /// Half the kernel's taps.
    virtual std::uint32_t getHalfKernelLength() const;

private:
    void process(const Context* context);

    /// The ports as the layout made them, when they are of the kinds above; null otherwise.
    AudioOutport* mOutput = nullptr;
    const EventInport* mInput = nullptr;
    /// Where the tail of the last block's data starts, in floats; 0 until the first impulse.
    std::uint32_t mTailOffset = 0;
};

} // namespace engine
