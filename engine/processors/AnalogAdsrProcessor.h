// engine/processors/AnalogAdsrProcessor.h — an attack-decay-sustain-release envelope shaped like an analog
// circuit's: every stage is a one-pole approach towards a target; the attack aims at 1.5 and hands over to the
// decay one step after the level passed 1; the decay only falls, towards sustain²; the release falls to 0. A
// normalised time input x gives a time constant of e^(8x − 6) seconds. The envelope moves in control steps of
// 4 frames, interpolated linearly to full rate, so the steps stay on multiples of 4 frames from the first block
// on whatever the block lengths: the samples of a last partial step wait for the next block, and step k of a
// block reads the time and sustain inputs at the block's frame k. A second output says whether the envelope is
// active.
//
// Inport 0 the gate (BoolEvent value stream), inports 1 to 4 attack, decay, sustain (0 to 1) and release (audio);
// outport 0 the level (1 channel), outport 1 active (BoolEvent value stream). Built off the audio thread;
// processes on the audio thread without locks, allocating only when the active stream's buffer must grow.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace engine {

class AnalogAdsrProcessor final : public DynamicPortsProcessor {
public:
    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit AnalogAdsrProcessor(const ProcessorPortLayout& layout);

    /// The process function; none while the layout did not give the ports above.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;
    /// Back to silence; an active envelope ends its active output with false at time 0.
    void stop() override;

    float getLevel() const noexcept { return mLevel; }
    bool isActive() const noexcept { return mActive; }

private:
    /// Control steps computed at once, their scratch on the stack.
    static constexpr std::uint32_t CHUNK_STEPS = 128;

    struct Coefficients;

    void process(const Context* context);
    /// The per-step coefficients and gate targets of steps [first, first + count).
    void prepareChunk(Coefficients& chunk, std::uint32_t first, std::uint32_t count, std::uint32_t startFrame,
                      std::int32_t& gateIndex) noexcept;
    /// Fill the values of steps [first, first + count) and answer their stride: 0 for a constant input, whose
    /// one value is written, else 1.
    std::size_t fillRate(float* values, std::uint32_t inport, std::uint32_t first, std::uint32_t count) noexcept;
    std::size_t fillSustain(float* values, std::uint32_t first, std::uint32_t count) const noexcept;
    void appendActive(std::int32_t time, bool active);

    /// The coefficient last worked out for a constant time input, and that input.
    struct ConstantRate {
        float input = std::numeric_limits<float>::quiet_NaN();
        float rate = 0.0f;
    };

    /// Indexed as mTimeInputs; the sustain's entry stays unused.
    ConstantRate mConstantRates[4];
    float mPreviousOutput = 0.0f;
    std::uint32_t mPendingCount = 0;
    float mPendingSamples[4] = {};
    /// 6 − ln(rate / 4): the exponent of a coefficient at time input 0.
    float mExponentOffset;
    float mGateTarget = 0.0f;
    float mLevel = 0.0f;
    float mPreviousLevel = 0.0f;
    bool mDecaying = false;
    bool mActive = false;
    bool mPortsValid = false;
    // The ports as their kinds, from the layout; null when it gave another kind.
    DiscreteParameterInport* mGate = nullptr;
    AudioInport* mTimeInputs[4] = {};
    AudioBuffer* mLevelBuffer = nullptr;
    DiscreteParameterOutport* mActiveOutput = nullptr;
};

} // namespace engine
