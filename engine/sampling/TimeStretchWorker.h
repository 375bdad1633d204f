// engine/sampling/TimeStretchWorker.h — the three interfaces between the background time-stretch engine and its
// workers: the worker (one time-stretch method for one stream), the reader through which a worker pulls source
// frames, and the output record through which it writes its frames, with the volume, gain and pan ramps, into the
// engine's ring. Positions and steps are 32.32 fixed point (2^32 is one frame or one beat). A worker and its
// reader are used only by the engine's tasks, one at a time; nothing here allocates.
#pragma once

#include <cstdint>

namespace kst::core {

/// Where a worker's source frames come from: the engine's reader over its sample stream.
class TimeStretchReader {
public:
    virtual ~TimeStretchReader() = default;
    /// frames (at most 32768) frames of each channel from the read position on, in the playback direction. The
    /// pointers stay valid until the next read or the end of the task. false when the stream misses data: the
    /// read position then stays where it was.
    virtual bool read(std::int32_t frames, const float*& left, const float*& right) = 0;
    /// The next slice boundary after current (32.32 source frames from the start), INT64_MAX when none comes.
    virtual std::int64_t getNextSlicePosition(std::int64_t origin, std::int64_t current,
                                              std::int32_t frameOffset) = 0;
    /// Moves the read position on without reading.
    virtual void skip(std::int64_t frames) = 0;
};

/// A task's view of the engine's ring and the ramps the frames are scaled by.
struct TimeStretchOutput {
    /// Floats in the ring, a power of two.
    std::int32_t size = 0;
    /// Float index of the next frame (even), wrapped at every access.
    std::int32_t writeIndex = 0;
    /// Stereo interleaved.
    float* buffer = nullptr;
    float volume = 1.0f;
    float volumeSlope = 0.0f;
    float gain = 1.0f;
    float gainSlope = 0.0f;
    float pan = 0.0f;
    float panSlope = 0.0f;
    /// The ramps advance by slope × beatsPerFrame per frame.
    std::int64_t beatsPerFrame = 0;

    /// Writes n frames: unchanged when every ramp is neutral and still, else with the gain clamped to [0, 1], the
    /// volume cubed and the pan law applied, the ramps advancing frame by frame.
    void writeFrames(std::int32_t n, const float* left, const float* right) noexcept;
};

/// One time-stretch method playing one stream. Built (and freed) by the engine's tasks, never on the audio
/// thread; its process allocates nothing.
class TimeStretchWorker {
public:
    TimeStretchWorker(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate) noexcept
        : channels(channels), sourceRate(sourceRate), engineRate(engineRate)
    {
    }
    virtual ~TimeStretchWorker() = default;
    TimeStretchWorker(const TimeStretchWorker&) = delete;
    TimeStretchWorker& operator=(const TimeStretchWorker&) = delete;

    /// Playback (re)starts: the worker's source positions count from 0 again.
    virtual void reset() = 0;
    /// Produces exactly frames (at most 1024) stereo frames into output. sourceStep: source frames per output
    /// frame from the tempo (0 when not tempo-synced); beatsPerFrame: song beats per output frame; pitchRatio:
    /// 2^(transpose / 12) × sourceRate / engineRate; formant in semitones.
    virtual void process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames,
                         std::int64_t sourceStep, std::int64_t beatsPerFrame, float pitchRatio, float formant) = 0;
    /// The source frame (counted from the start) by which the sound must have faded out. Nothing here.
    virtual void setEndPosition(std::int64_t position) { static_cast<void>(position); }

    const std::int32_t channels;
    const std::int32_t sourceRate;
    const std::int32_t engineRate;
};

} // namespace kst::core
