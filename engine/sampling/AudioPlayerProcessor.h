// engine/sampling/AudioPlayerProcessor.h — one audio player of a note lane: its time-stretch engine, the options
// of the event that started it, and the source position it has reached, by which the lane tells whether a
// following event continues it seamlessly. Built on the document thread with its lane; used on the audio thread
// only. The engine is shared: its queued tasks keep it alive past the player.
#pragma once

#include "engine/sampling/BackgroundProcessingTimeStretchEngine.h"

#include "base/core/Object.h"

#include <cstdint>

namespace engine {
struct Context;
class SampleStream;
} // namespace engine

namespace kst::core {

class AudioPlayerProcessor {
public:
    /// An engine at the current engine's rate and block; throws std::bad_alloc.
    AudioPlayerProcessor();
    virtual ~AudioPlayerProcessor();
    AudioPlayerProcessor(const AudioPlayerProcessor&) = delete;
    AudioPlayerProcessor& operator=(const AudioPlayerProcessor&) = delete;

    BackgroundProcessingTimeStretchEngine& getEngine() noexcept { return *engine; }
    const BackgroundProcessingTimeStretchEngine& getEngine() const noexcept { return *engine; }

    /// Adds the engine's frames [start, end) of the block to out (interleaved stereo), then advances position by
    /// secondsPerBeat × the span's beats.
    void process(const engine::Context& context, std::uint32_t start, std::uint32_t end, float* out) noexcept;

    base::core::SmartPtr<BackgroundProcessingTimeStretchEngine> engine;
    std::int32_t warpMode = 0;
    std::int32_t transientMode = 0;
    std::int32_t sliceGrid = 0;
    std::int32_t grainSize = 0;
    bool reverse = false;
    bool onsetGrainsOnly = false;
    bool relativeFormant = false;
    /// Source position reached, in seconds.
    double position = 0.0;
    /// Seconds of source per song beat of the running event.
    double secondsPerBeat = 0.0;
    /// The stream being played; null while the player is free.
    engine::SampleStream* sample = nullptr;
};

} // namespace kst::core
