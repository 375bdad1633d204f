// engine/atoms/SignalAtomProcessors.h — the processors of the small signal atoms: the envelope follower (smoothed
// RMS with attack and release times), the slew-rate limiter, the single-sideband frequency shifter, the
// phase-accumulator sine and uniform white noise. Their per-sample loops are the signal kernels of engine/dsp
// and the frequency shifter's quadrature oscillators and half-band filters.
//
// Built on the document thread, where every scratch buffer is made for the layout's block (block size << the
// oversampling shift); processes, stops and handles messages on the audio thread (or a pool thread of the graph)
// without locks, allocation or block-sized stack buffers.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/dsp/FrequencyShifterFilter.h"
#include "engine/dsp/QuadratureOscillator.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace engine {
class AudioBuffer;
} // namespace engine

namespace kst::common_atoms {

/// A scratch buffer of the processor's own, released with std::free.
struct FreeScratch {
    void operator()(engine::AudioBuffer* buffer) const noexcept { std::free(buffer); }
};
using ScratchBuffer = std::unique_ptr<engine::AudioBuffer, FreeScratch>;

/// Inport 0 the audio (n channels), 1 the attack and 2 the release time in seconds (channel 0 per frame),
/// outport 0 the envelope (n channels): per channel the square root of the mean square smoothed by
/// exp(−1 / (time × rate)), the attack's while x² is above it. A time that is not above 0 gives the coefficient
/// 0, so the level follows x² at once. n of 1, 2, 4 or 8; another count, or an audio input of another channel
/// count, runs nothing.
class EnvelopeFollowerProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t AUDIO_INPORT = 0;
    static constexpr std::uint32_t ATTACK_INPORT = 1;
    static constexpr std::uint32_t RELEASE_INPORT = 2;

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit EnvelopeFollowerProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processMono(const engine::Context* context);
    void processStereo(const engine::Context* context);
    void processQuad(const engine::Context* context);
    void processOcta(const engine::Context* context);

    std::uint32_t getChannelCount() const noexcept { return mChannelCount; }

private:
    void process(const engine::Context* context, std::uint32_t lanes);
    /// The coefficients of a time input for frames frames into scratch; answers their stride (0 for one).
    std::uint32_t coefficients(std::uint32_t inport, engine::AudioBuffer& scratch, std::uint32_t frames) noexcept;

    alignas(32) float mState[8] = {};
    std::uint32_t mChannelCount;
    float mSampleRate;
    ScratchBuffer mAttack;
    ScratchBuffer mRelease;
};

/// Inport 0 the signal (n channels), 1 the largest rate of change in units per second (channel 0 per frame),
/// outport 0 the limited signal. After stop the next block starts from the input's first frame. A negative rate
/// counts as its magnitude and one that is not a number as 0 (the output holds). n as the follower's.
class SlewRateProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t SIGNAL_INPORT = 0;
    static constexpr std::uint32_t RATE_INPORT = 1;

    explicit SlewRateProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void stop() override;

    void processMono(const engine::Context* context);
    void processStereo(const engine::Context* context);
    void processQuad(const engine::Context* context);
    void processOcta(const engine::Context* context);

private:
    void process(const engine::Context* context, std::uint32_t lanes);

    alignas(32) float mState[8] = {};
    std::uint32_t mChannelCount;
    bool mJump = false;
    ScratchBuffer mRate;
};

/// Inport 0 the audio (the output's channel count), 1 the shift in hertz (sampled once per block), outport 0
/// the shifted audio, one or two channels: two quadrature oscillators near a quarter of the rate, the second
/// offset by the shift, with the half-band low-pass between them. Another output count runs nothing and its
/// output stays silent; so does an input of another channel count.
class FrequencyShifterAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t AUDIO_INPORT = 0;
    static constexpr std::uint32_t SHIFT_INPORT = 1;

    explicit FrequencyShifterAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processMono(const engine::Context* context);
    void processStereo(const engine::Context* context);

private:
    template <std::uint32_t CHANNELS>
    void process(const engine::Context* context);

    engine::QuadratureOscillator mInputOscillator;
    engine::QuadratureOscillator mOutputOscillator;
    engine::FrequencyShifterFilter mRealFilter;
    engine::FrequencyShifterFilter mImaginaryFilter;
    ScratchBuffer mA;
    ScratchBuffer mB;
    /// Mono: A and B side by side, so that one stereo filter runs both paths.
    ScratchBuffer mPair;
};

/// Inport 0 the frequency in hertz (channel 0 per frame), outport 0 the sine in every channel. Message 0 (one
/// bool) switches the refined formula on or off from the next block, the phase untouched.
class SineOscillatorProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t FREQUENCY_INPORT = 0;
    static constexpr std::uint32_t SET_HIGH_QUALITY_MESSAGE = 0;

    explicit SineOscillatorProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// Document thread, before the processor is installed.
    void setHighQuality(bool highQuality) noexcept { mHighQuality = highQuality; }
    bool isHighQuality() const noexcept { return mHighQuality; }
    std::uint32_t getPhase() const noexcept { return static_cast<std::uint32_t>(mPhase); }

    void processf(const engine::Context* context);
    void processfHighQuality(const engine::Context* context);

private:
    void process(const engine::Context* context, bool highQuality);

    std::int32_t mPhase = 0;
    bool mHighQuality = false;
};

/// Uniform white noise in [−1, 1] on an outport of its own, from a seed drawn at construction.
class NoiseProcessor final : public engine::FixedPortsProcessor<NoiseProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;

    /// Throws std::bad_alloc.
    explicit NoiseProcessor(const engine::ProcessorPortLayout& layout);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    std::uint32_t getSeed() const noexcept { return mSeed; }

    void processf(const engine::Context* context);

private:
    engine::AudioOutport mOutput;
    std::uint32_t mSeed;
};

} // namespace kst::common_atoms
