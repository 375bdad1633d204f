// engine/atoms/ConversionAtomProcessors.h — the processors of the conversion atoms: beat time into seconds at the
// block's tempo, integer events into a one-channel audio control (a multiplier, an offset and an optional glide),
// integer events into boolean ones, linear levels into a 0..1 position on a decibel range, and MIDI pitch bends
// into a smoothed offset in semitones. Each takes its
// ports from the atom's port layout and runs one process function.
//
// Built (and configured) on the document thread; processes and takes messages on the audio thread without locks
// or allocation.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/dsp/ValueRamp.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {
class Arguments;
struct Context;
} // namespace engine

namespace kst::common_atoms {

/// Inport 0 a position in beats, outport 0 the same position in seconds: × 60 / tempo, the tempo of the block's
/// first frame. Without a tempo, or with an input that does not match the output (channels, float samples), the
/// output is a constant 0.
class BeattimeToTimeAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    explicit BeattimeToTimeAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);
};

/// Inport 0 integer events, outport 0 one channel of x × multiplier + offset for the last value x, a block-rate
/// value. With smoothing each new value after the first glides there in slew mode (k = e^7 / R, a least step of
/// 0.1 / R, R the processing rate); without it, and always for the first block, the output jumps. A buffer
/// without records keeps the value before (0 before the first).
class IntToAudioAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    /// One double each; the smoothing one bool.
    static constexpr std::uint32_t OFFSET_MESSAGE = 0;
    static constexpr std::uint32_t MULTIPLIER_MESSAGE = 1;
    static constexpr std::uint32_t SMOOTHING_MESSAGE = 2;

    explicit IntToAudioAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// Document thread, before the processor runs.
    void configure(double multiplier, double offset, bool smoothing) noexcept;
    float getMultiplier() const noexcept { return mMultiplier; }
    float getOffset() const noexcept { return mOffset; }
    bool isSmoothing() const noexcept { return mSmoothing; }
    /// The slew's coefficient and least step per frame, from the rate at construction.
    double getSlewCoefficient() const noexcept { return mSlewCoefficient; }
    double getSlewStep() const noexcept { return mSlewStep; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

private:
    std::int32_t mLastInput = 0;
    float mMultiplier = 1.0f;
    float mOffset = 0.0f;
    bool mSmoothing = false;
    bool mFirstRun = true;
    double mSlewCoefficient = 0.0;
    double mSlewStep = 0.0;
    engine::ValueRamp mRamp;
};

/// Inport 0 integer events, outport 0 boolean value events (value ≠ 0) at their times, the last value carried
/// into each block. The first block also forwards the carried input record; later ones only new records.
class IntToBoolAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    explicit IntToBoolAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

private:
    bool mFirstRun = true;
};

/// Every inport i a linear level, outport i its position 1 − ln(x) / ln(b) on the range of b = 10^(−range / 20)
/// up to full scale, x clamped to [b, 1]: 1 at or above full scale, 0 at or below −range dB. 64-bit samples are
/// computed in double. A range of 0 gives 1 at or above full scale and 0 below; a pair whose layouts differ
/// (channels or sample size) outputs a constant 0.
class LinearToRangedLogAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    explicit LinearToRangedLogAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// Document thread, before the processor runs.
    void setRangeInDecibels(double range) noexcept { mRange = static_cast<float>(range); }
    float getRangeInDecibels() const noexcept { return mRange; }

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

private:
    float mRange = 60.0f;
};

/// Inport 0 MIDI events, outport 0 one channel of the last pitch bend of MIDI channel 0 in semitones:
/// ((data 2 << 7 | data 1) − 8192) / 8192 × range, taken at the block's start and reached in slew mode (k =
/// e^7 / R / span, a least step of span × 0.1 / R per frame, span = 2 × |range|, R the processing rate); a
/// constant buffer once it stands there. The range and the rate are fixed when the processor is made; other
/// messages than pitch bends, and other channels, are ignored.
class PitchBendInputProcessor final : public core::DynamicPortsAtomProcessor {
public:
    /// Semitones a full bend reaches: what a range that is no number counts as.
    static constexpr float DEFAULT_RANGE = 2.0f;

    explicit PitchBendInputProcessor(const engine::ProcessorPortLayout& layout);

    /// Document thread, before the processor runs.
    void setRange(float range) noexcept;
    float getRange() const noexcept { return mRange; }
    double getSlewCoefficient() const noexcept { return mSlewCoefficient; }
    double getMinimumStep() const noexcept { return mMinimumStep; }
    /// The value the output moves to; 0 before the first bend.
    double getTarget() const noexcept { return mRamp.getValue(); }

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

private:
    float mRange = DEFAULT_RANGE;
    std::int32_t mChannel = 0;
    double mRate = 0.0;
    double mSlewCoefficient = 1.0;
    double mMinimumStep = 0.0;
    engine::ValueRamp mRamp;
};

} // namespace kst::common_atoms
