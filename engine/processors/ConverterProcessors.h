// engine/processors/ConverterProcessors.h — the stages that outport converters chain (OutportConverter.h) to
// feed a consumer from an outport of another channel layout or rate, and the engine's factory of them:
// - the channel converter folds channels: widening, output channel c copies input channel c mod inputs; narrowing,
//   output channel c is the mean of the input channels i with i mod outputs = c (mono ↔ stereo as usual);
// - the plain downsampler halves the rate by the mean of each frame pair, so that it returns exactly what its twin,
//   the zero-order upsampler, was given;
// - the event resampler copies an event stream and scales its times by 2^shift (a negative shift divides).
// A constant input gives a constant output in every stage, so constant signals stay cheap through a chain. Each
// stage is built off the audio thread and processes on the thread of its rate without locks or allocation (the
// event resampler's output grows with its input).
#pragma once

#include "engine/graph/AudioStageProcessor.h"
#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Inport.h"
#include "engine/graph/OutportConverter.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace engine {

/// Inport 0 and outport 0 of the layout's audio codes, 1, 2, 4 or 8 channels each:
/// "N6engine25ChannelConverterProcessorE".
class ChannelConverterProcessor final : public AudioStageProcessor<ChannelConverterProcessor> {
public:
    /// The output holds a chunk at the layout's shift (no buffer while there is no engine). Throws
    /// std::bad_alloc, base::core::RuntimeException for a shift out of range.
    explicit ChannelConverterProcessor(const ProcessorPortLayout& layout);

    /// 64-bit samples on either side, or no output buffer, raise the assertion "TODO" and choose nothing.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

private:
    template <std::uint32_t IN, std::uint32_t OUT>
    void process(const Context* context);

    std::uint8_t mInputChannels;
    bool mInputIs64Bit;
};

/// Halves the rate; runs in the context of the higher rate: "N6engine21DownsamplingProcessorE".
class DownsamplingProcessor final : public AudioStageProcessor<DownsamplingProcessor> {
public:
    /// As the channel converter's.
    explicit DownsamplingProcessor(const ProcessorPortLayout& layout);

    /// By the channel count of the input's buffer (the output's while the input has none); any count but 1, 2,
    /// 4 and 8 ends the process with "Unreachable".
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;
    /// Output frames for n input frames: ⌈n / 2⌉.
    virtual std::uint32_t getOutputFrameCount(std::uint32_t frames) const;

private:
    template <std::uint32_t CHANNELS>
    void process(const Context* context);
};

/// Inport 0 and outport 0 of one event type: "N6engine23EventResamplerProcessorE".
class EventResamplerProcessor final : public DynamicPortsProcessor {
public:
    /// Throws std::bad_alloc, base::core::RuntimeException for a layout code that makes no port.
    explicit EventResamplerProcessor(const ProcessorPortLayout& layout);

    /// Nothing while the ports are not event streams of one record size.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;
    /// The consumer's oversampling shift minus the source's (kept within ±31).
    void setShift(std::int32_t shift) noexcept { mShift = std::clamp(shift, -31, 31); }
    std::int32_t getShift() const noexcept { return mShift; }

private:
    void process(const Context* context);

    std::int32_t mShift = 0;
};

/// The engine's converter stages: the plain or polyphase resamplers, the channel converter and the event
/// resampler. Stateless; usable from any thread.
class EngineConverterProcessorFactory final : public ConverterProcessorFactory {
public:
    static const EngineConverterProcessorFactory& instance();

    std::unique_ptr<Processor> createDownsampler(const ProcessorPortLayout& layout, bool polyphase) const override;
    std::unique_ptr<Processor> createChannelConverter(const ProcessorPortLayout& layout) const override;
    std::unique_ptr<Processor> createUpsampler(const ProcessorPortLayout& layout, bool polyphase) const override;
    std::unique_ptr<Processor> createEventResampler(const ProcessorPortLayout& layout,
                                                    std::int32_t shiftDifference) const override;
};

} // namespace engine
