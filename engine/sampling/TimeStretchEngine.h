// engine/sampling/TimeStretchEngine.h — the engine that plays one sample stream for an audio player, stretched or
// pitched by a worker that renders in the background: its interface (reference counted, as its background tasks
// keep it alive), and the reader through which every worker pulls its source frames. The interface is used on
// the audio thread by the engine's owner; the reader only by the engine's tasks.
#pragma once

#include "engine/sampling/TimeStretchWorker.h"

#include "base/core/Object.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
struct Context;
class SampleStream;
} // namespace engine

namespace kst::core {

/// A sample's onsets as their owner keeps them: count times in seconds (32.32), read through timeAt. Not owned:
/// valid only during the call that is given it.
struct OnsetTimes {
    const void* source = nullptr;
    std::uint32_t count = 0;
    std::int64_t (*timeAt)(const void* source, std::uint32_t index) noexcept = nullptr;
};

class TimeStretchEngine : public base::core::RefCountable {
public:
    virtual void setWarpMode(std::int32_t warpMode, std::int32_t grainSize) noexcept = 0;
    /// The stream to play (kept alive by the engine's prime location while played), its direction, and for raw
    /// playback the end and fade-out in seconds.
    virtual void setSample(engine::SampleStream* sample, bool reverse, float endSeconds,
                           float fadeSeconds) noexcept = 0;
    virtual void setSliceSettings(const OnsetTimes& onsets, std::int32_t transientMode, std::int32_t sliceGrid,
                                  bool onsetGrainsOnly) noexcept = 0;
    /// Ramps: value and slope per song beat.
    virtual void setTranspose(float semitones, float slopePerBeat) noexcept = 0;
    virtual void setFormant(float semitones, float slopePerBeat) noexcept = 0;
    virtual void setPosition(double seconds, double secondsPerBeat) noexcept = 0;
    virtual void setEndTime(float seconds) noexcept = 0;
    virtual void setRelativeFormant(bool relative) noexcept = 0;
    virtual void setEnvelopeOrder(std::int32_t order) noexcept = 0;
    virtual void setVolume(float value, float slopePerBeat) noexcept = 0;
    virtual void setGain(float value, float slopePerBeat) noexcept = 0;
    virtual void setPan(float value, float slopePerBeat) noexcept = 0;
    virtual void setLookAhead(std::uint32_t frames) noexcept = 0;
    /// Delivers frames [start, end) of the block into out (interleaved stereo, added when add is set), as they
    /// were asked for a look-ahead earlier. false after an underrun.
    virtual bool process(const engine::Context& context, float* out, std::uint32_t start, std::uint32_t end,
                         bool add) noexcept = 0;
    /// Playing, or still playing out what the ring holds after a stop.
    virtual bool isActive() const noexcept = 0;
    virtual void stop(const engine::Context& context) noexcept = 0;
    virtual void setStartPosition(std::int64_t frame) noexcept = 0;
};

class AbstractTimeStretchEngine : public TimeStretchEngine {
public:
    /// The one reader of every worker: reads the stream from the read position in the playback direction, and
    /// finds slice boundaries from the onsets or the beat grid.
    class Reader final : public TimeStretchReader {
    public:
        static constexpr std::int32_t MAX_READ_FRAMES = 32768;

        /// Makes the scratch buffers; throws std::bad_alloc.
        Reader();

        bool read(std::int32_t frames, const float*& left, const float*& right) override;
        std::int64_t getNextSlicePosition(std::int64_t origin, std::int64_t current,
                                          std::int32_t frameOffset) override;
        void skip(std::int64_t frames) override { readPosition += frames; }

        /// Back to a fresh reader: no stream, no onsets, every position 0 (the onsets keep their room).
        void clear() noexcept;

        const float* left = nullptr;
        const float* right = nullptr;
        /// Source frames counted from the start position.
        std::vector<std::int64_t> onsets;
        engine::SampleStream* sample = nullptr;
        std::int64_t beatPosition = 0;
        std::int64_t beatsPerFrame = 0;
        bool reverse = false;
        /// The next frame to read (in reversed frames when reversed).
        std::int64_t readPosition = 0;
        std::int32_t sliceGrid = 0;
        std::int64_t sourceStep = 0;

    private:
        std::unique_ptr<float[]> mScratch;
    };
};

} // namespace kst::core
