// engine/sampling/RawTimeStrechWorkers.h — the simplest time-stretch workers: the neutral raw worker (one source
// frame per output frame, for a stream at the engine's rate), the interpolating worker of "repitch" (reads the
// source by the tempo's step, so pitch follows tempo) and the raw worker (reads it by the pitch ratio, which holds
// the rate conversion). The raw two fade out at the event's end. Reads at steps of 1.2 frames or more, latched at
// the start, go through the halfband decimator at twice the output rate. Built by the factory; used by the
// engine's tasks only; process allocates nothing.
#pragma once

#include "engine/sampling/BufferingTimeStretchReader.h"
#include "engine/sampling/OversampledHead.h"
#include "engine/sampling/TimeStretchWorker.h"

#include <cstdint>

namespace kst::core {

/// The end of a raw event: frames after the end are silent, the fade before it ramps down.
struct EndFade {
    /// endPosition and fadeLength truncated to whole frames.
    EndFade(float endPosition, float fadeLength) noexcept;
    /// Moves the fade to end at target unless it has begun at frame current.
    void moveTo(std::int64_t target, std::int64_t current) noexcept;
    /// The factor of source frame j.
    float factorAt(std::int64_t j) const noexcept
    {
        if (j > end) {
            return 0.0f;
        }
        return j > fadeStart ? 1.0f - static_cast<float>(j - fadeStart) * slope : 1.0f;
    }

    std::int64_t end;
    std::int64_t fadeStart;
    float slope;
};

class NeutralRawTimeStrechWorker final : public TimeStretchWorker {
public:
    NeutralRawTimeStrechWorker(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate,
                               float endPosition, float fadeLength) noexcept;

    void reset() override;
    void process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames, std::int64_t sourceStep,
                 std::int64_t beatsPerFrame, float pitchRatio, float formant) override;
    void setEndPosition(std::int64_t position) override { mFade.moveTo(position, mPosition); }

    std::int64_t getPosition() const noexcept { return mPosition; }
    const EndFade& getFade() const noexcept { return mFade; }

private:
    BufferingTimeStretchReader<16384> mReader;
    std::int64_t mPosition = 0;
    EndFade mFade;
};

class InterpolatingTimeStrechWorker : public TimeStretchWorker {
public:
    static constexpr std::int32_t MAX_FRAMES = 1024;
    /// Steps above this (just below 1.2 in 32.32) read at twice the rate.
    static constexpr std::int64_t OVERSAMPLING_THRESHOLD = 0x133333332;

    /// "repitch": steps by the tempo's source step.
    InterpolatingTimeStrechWorker(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate) noexcept
        : InterpolatingTimeStrechWorker(channels, sourceRate, engineRate, true)
    {
    }

    void reset() override;
    void process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames, std::int64_t sourceStep,
                 std::int64_t beatsPerFrame, float pitchRatio, float formant) override;

    std::int64_t getPosition() const noexcept { return mPosition; }
    bool isOversampling() const noexcept { return mOversampling; }

protected:
    InterpolatingTimeStrechWorker(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate,
                                  bool useSourceStep) noexcept
        : TimeStretchWorker(channels, sourceRate, engineRate), mUseSourceStep(useSourceStep)
    {
    }

    /// Scales the frame read at position (32.32); nothing here.
    virtual void applyEndFade(std::int64_t position, float& left, float& right)
    {
        static_cast<void>(position);
        static_cast<void>(left);
        static_cast<void>(right);
    }

    std::int64_t mPosition = 0;

private:
    BufferingTimeStretchReader<16384> mReader;
    OversampledHead mHead;
    const bool mUseSourceStep;
    bool mOversampling = false;
};

class RawTimeStrechWorker final : public InterpolatingTimeStrechWorker {
public:
    RawTimeStrechWorker(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate, float endPosition,
                        float fadeLength) noexcept
        : InterpolatingTimeStrechWorker(channels, sourceRate, engineRate, false), mFade(endPosition, fadeLength)
    {
    }

    void setEndPosition(std::int64_t position) override { mFade.moveTo(position, mPosition >> 32); }
    const EndFade& getFade() const noexcept { return mFade; }

protected:
    void applyEndFade(std::int64_t position, float& left, float& right) override
    {
        const float factor = mFade.factorAt(position >> 32);
        left *= factor;
        right *= factor;
    }

private:
    EndFade mFade;
};

} // namespace kst::core
