// engine/atoms/FilterAtomProcessors.h — the processors of the small filter atoms: the Schroeder allpass and the
// nested allpass on power-of-two delay lines (the group loops of engine/dsp/AllpassKernels.h), the moving
// average over a sample delay, the moving maximum over a ring, the biquad coefficients of the filter-type
// enumeration, and the cut filters' holder of the pole count. Each writes its mono result into every channel of
// its outport.
//
// Built on the document thread, where every line, ring and scratch buffer is made for the layout's block (block
// size << the oversampling shift) and the engine's rate; processes, starts, stops and handles messages on the
// audio thread (or a pool thread of the graph) without locks or allocation.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/dsp/AlignedArray.h"
#include "engine/dsp/SampleDelay.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"
#include "engine/processors/BiquadCoeffProcessor.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kst::common_atoms {

/// The processing rate R of a layout: the engine's rate truncated to an integer, shifted by the oversampling
/// shift (0 without a current engine).
std::uint32_t filterRate(std::uint8_t oversamplingShift) noexcept;
/// The moving filters' length scale: 1 below 64 kHz, 2 up to 127999 Hz, 4 from 128 kHz.
std::uint32_t lengthScale(std::uint32_t rate) noexcept;
/// The delay of a time at a rate, truncated in 64 bits; none when it is not finite or out of that range, so that
/// the last delay holds.
std::optional<std::int64_t> delayOf(float seconds, double rate) noexcept;

/// The scratch of the allpass filters: mono inputs and output padded to whole groups of 8 frames.
class AllpassScratch {
public:
    explicit AllpassScratch(std::uint32_t blockFrames);

    /// The first channel of the inport's audio for frames frames into row (0 when unconnected).
    const float* signal(engine::AudioInport& inport, std::uint32_t row, std::uint32_t frames) noexcept;
    /// As signal, but a constant buffer answers its single value with stride 0.
    const float* coefficient(engine::AudioInport& inport, std::uint32_t row, std::uint32_t frames,
                             std::uint32_t& stride) noexcept;
    float* result() noexcept { return mRows.data(); }

private:
    std::uint32_t mPadded;
    /// Row 0 the result, then the input rows.
    engine::AlignedArray<float> mRows;
};

/// Inport 0 the signal, 1 the delay time in seconds (first frame read once per block), 2 the coefficient g;
/// outport 0 the allpassed signal. The line is sized by the maximum delay time.
class AllpassFilterAtomProcessor final : public engine::FixedPortsProcessor<AllpassFilterAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 3;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr double DEFAULT_MAX_DELAY_TIME = 0.2;

    /// Throws std::bad_alloc.
    explicit AllpassFilterAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// N: the smallest power of two of at least trunc(seconds × rate + 100), and at least 8; a time that is not
    /// finite counts as 0. Throws std::bad_alloc past 2^28 floats.
    static std::uint32_t lineLengthFor(double seconds, std::uint32_t rate);
    /// Document thread, before the processor is installed: a zeroed line for the time. Throws std::bad_alloc.
    void setMaxDelayTime(double seconds);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Clears the line; the write index and delay stay.
    void stop() override;

    std::uint32_t getLineLength() const noexcept { return mLineLength; }
    std::uint32_t getWriteIndex() const noexcept { return mWrite; }
    std::int64_t getDelay() const noexcept { return mDelay; }
    const float* getLine() const noexcept { return mLine->data(); }

    void process(const engine::Context* context);

private:
    engine::AudioInport mSignal;
    engine::AudioInport mDelayTime;
    engine::AudioInport mCoefficient;
    engine::AudioOutport mOutput;
    std::uint32_t mRate;
    AllpassScratch mScratch;
    std::unique_ptr<engine::AlignedArray<float>> mLine;
    std::uint32_t mLineLength = 0;
    std::uint32_t mWrite = 0;
    std::int64_t mDelay = 0;
    std::int64_t mLastDelay = -1;
};

/// Inport 0 the signal, 1 the outer and 2 the inner delay time in seconds, 3 the outer and 4 the inner
/// coefficient; outport 0 the result. Both lines have the allpass's length and are never cleared.
class NestedAllpassFilterAtomProcessor final : public engine::FixedPortsProcessor<NestedAllpassFilterAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 5;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;

    explicit NestedAllpassFilterAtomProcessor(const engine::ProcessorPortLayout& layout);

    void setMaxDelayTime(double seconds);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    std::uint32_t getLineLength() const noexcept { return mLineLength; }
    std::uint32_t getWriteIndex() const noexcept { return mWrite; }
    std::int64_t getOuterDelay() const noexcept { return mOuterDelay; }
    std::int64_t getInnerDelay() const noexcept { return mInnerDelay; }

    void process(const engine::Context* context);

private:
    engine::AudioInport mInputs[INPORT_COUNT];
    engine::AudioOutport mOutput;
    std::uint32_t mRate;
    AllpassScratch mScratch;
    std::unique_ptr<engine::AlignedArray<float>> mOuter;
    std::unique_ptr<engine::AlignedArray<float>> mInner;
    std::uint32_t mLineLength = 0;
    std::uint32_t mWrite = 0;
    std::int64_t mOuterDelay = 0;
    std::int64_t mInnerDelay = 0;
    std::int64_t mLastOuterDelay = -1;
    std::int64_t mLastInnerDelay = -1;
};

/// Inport 0 the signal (first channel read); outport 0 the mean of the last L inputs, L the length at 44.1 kHz
/// times the rate's length scale. The running sum is replaced every L samples by the fresh sum of the last L
/// inputs, which bounds its rounding drift.
class MovingAverageFilterAtomProcessor final : public engine::FixedPortsProcessor<MovingAverageFilterAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::int32_t DEFAULT_LENGTH = 32;
    static constexpr std::int32_t MAX_LENGTH = 10000;

    explicit MovingAverageFilterAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// Document thread, before the processor is installed: a zeroed delay for the length at 44.1 kHz (limited
    /// to 1 to 10000). Throws std::bad_alloc.
    void setLength(std::int32_t lengthAt44k);
    std::uint32_t getLength() const noexcept { return mLength; }

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The next block prefills the line with its first sample; the running sum stays.
    void start() override;

    void process(const engine::Context* context);

private:
    engine::AudioInport mSignal;
    engine::AudioOutport mOutput;
    std::uint32_t mScale;
    std::int32_t mChannels;
    std::unique_ptr<engine::SampleDelay> mDelay;
    std::uint32_t mLength = 0;
    float mInverseLength = 0.0f;
    bool mFirstRun = true;
    float mSum = 0.0f;
    float mTotal = 0.0f;
    std::uint32_t mCounter = 0;
};

/// Inport 0 the signal (first channel read); outport 0 the maximum of the last L inputs (of the last N, the
/// ring's power-of-two length, when L < 8). The partial maximum is recomputed once per 8 samples.
class MovingMaximumFilterAtomProcessor final : public engine::FixedPortsProcessor<MovingMaximumFilterAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;

    explicit MovingMaximumFilterAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// As the moving average's.
    void setLength(std::int32_t lengthAt44k);
    std::uint32_t getLength() const noexcept { return mLength; }
    std::uint32_t getRingLength() const noexcept { return mRingLength; }

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    engine::AudioInport mSignal;
    engine::AudioOutport mOutput;
    std::uint32_t mScale;
    std::unique_ptr<engine::AlignedArray<float>> mRing;
    std::uint32_t mLength = 0;
    std::uint32_t mRingLength = 0;
    std::uint32_t mWrite = 0;
    float mMaximum = 0.0f;
};

/// The biquad coefficients of the atom's filter-type enumeration (lowpass, highpass, bandpass, peak, notch,
/// loshelf, hishelf, allpass).
class BiquadCoefficientAtomProcessor final : public engine::BiquadCoeffProcessor {
public:
    explicit BiquadCoefficientAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// The internal type of an enumeration ordinal; low pass, as a failed assertion, for any other value.
    static std::int32_t internalTypeOf(std::int32_t value) noexcept;

protected:
    std::int32_t mapEventTypeToInternalType(std::int32_t value) override;
};

/// The cut filters' processors: ports from the layout, the pole count kept through message 0 (one int32).
class LowOrHighCutAtomProcessor : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t SET_POLE_COUNT_MESSAGE = 0;

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Document thread, before the processor is installed.
    void setPoleCount(std::int32_t poles) noexcept { mPoleCount = poles; }
    std::int32_t getPoleCount() const noexcept { return mPoleCount; }

protected:
    explicit LowOrHighCutAtomProcessor(const engine::ProcessorPortLayout& layout);

private:
    std::int32_t mPoleCount = 1;
};

/// Processes nothing: its outports keep the state they were made in.
class LowCutAtomProcessor final : public LowOrHighCutAtomProcessor {
public:
    explicit LowCutAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);
};

} // namespace kst::common_atoms
