// engine/atoms/AudioDelayProcessor.h — one voice's band-limited delay with mix and feedback: an interleaved stereo
// ring whose length is a power of two, read by the 16-tap interpolated kernel (engine/dsp/VectorKernels.h) and
// followed by a copy of its first four floats, so every tap is one unaligned four-float load.
//
// Inport 0 the stereo signal, 1 the delay time in seconds, 2 the mix (0 dry, 1 wet), 3 the feedback, each of the
// last three from its first channel per frame; outport 0 stereo. An input frame reaches the output
// max(⌊d⌋, 16) − 8 + frac(d) frames later for d = time × rate. A layout whose signal or output is not stereo
// float audio runs nothing and outputs a constant zero.
//
// Built and sized on the document thread (setMaxDelayTime); processes, stops and handles messages on the audio
// thread (or a pool thread of the graph) without locks or allocation.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kst::common_atoms {

class AudioDelayProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t SIGNAL_INPORT = 0;
    static constexpr std::uint32_t TIME_INPORT = 1;
    static constexpr std::uint32_t MIX_INPORT = 2;
    static constexpr std::uint32_t FEEDBACK_INPORT = 3;
    static constexpr std::uint32_t READ_MARGIN = 32;
    /// The longest ring, in floats, whatever the longest delay asks.
    static constexpr std::uint64_t MAX_LINE_LENGTH = std::uint64_t{1} << 28;

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port. The ring
    /// holds nothing until setMaxDelayTime sizes it.
    explicit AudioDelayProcessor(const engine::ProcessorPortLayout& layout);

    /// The ring's length in floats for the longest delay in seconds at the engine's rate and a channel count:
    /// the power of two at least 3 × ⌊rate × seconds × channels⌋ + READ_MARGIN (the products in double
    /// precision from single-precision factors), at most MAX_LINE_LENGTH; a time not finite or below 0 counts
    /// as 0.
    static std::uint32_t lineLengthFor(double seconds, std::uint32_t rate, std::uint32_t channels) noexcept;
    /// A new silent ring for the longest delay at the running engine's rate and the layout's oversampling; the
    /// write position starts over. Document thread, before the processor is installed. Throws std::bad_alloc.
    void setMaxDelayTime(double seconds);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Silences the ring; the write position stays.
    void stop() override;

    std::uint32_t getLineLength() const noexcept { return mLineLength; }
    std::uint32_t getWritePosition() const noexcept { return mWritePosition; }
    std::uint32_t getChannelCount() const noexcept { return mChannelCount; }

private:
    struct Free {
        void operator()(float* ring) const noexcept { std::free(ring); }
    };

    void processf(const engine::Context* context);
    /// Whether the ports are the stereo float audio the process function reads and writes.
    bool isStereo() const noexcept;

    std::unique_ptr<float[], Free> mDelayLine;
    std::uint32_t mChannelCount;
    std::uint32_t mLineLength = 0;
    std::uint32_t mReadMargin = READ_MARGIN;
    std::uint32_t mWritePosition = 0;
    /// Floats from the ring's start that may hold something other than 0: stop clears only those, so that a
    /// long ring's pages that the delay never reached stay untouched.
    std::uint32_t mWritten = 0;
    std::uint8_t mOversamplingShift;
};

} // namespace kst::common_atoms
