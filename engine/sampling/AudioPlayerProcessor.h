// engine/sampling/AudioPlayerProcessor.h — one audio player of a note lane: the segment it plays, the settings its
// start gave it, and its time-stretch engine, which it renders into the lane's stereo buffer. Built on the
// document thread with its lane; used on the audio thread only.
#pragma once

#include "engine/sampling/BackgroundProcessingTimeStretchEngine.h"
#include "engine/media/SampleInterpolation.h"

#include <cstdint>

namespace kst::core {

class AudioPlayerProcessor {
public:
    AudioPlayerProcessor() noexcept = default;
    AudioPlayerProcessor(const AudioPlayerProcessor&) = delete;
    AudioPlayerProcessor& operator=(const AudioPlayerProcessor&) = delete;

    BackgroundProcessingTimeStretchEngine& getEngine() noexcept { return mEngine; }
    const BackgroundProcessingTimeStretchEngine& getEngine() const noexcept { return mEngine; }

    /// Adds the engine's output for the frames [from, to) onto the interleaved stereo frames (which hold at least
    /// to of them). A sample without a stream, or one whose stream is not mono or stereo, adds nothing but
    /// still counts the frames.
    void process(const engine::Context& context, std::uint32_t from, std::uint32_t to, float* frames) noexcept;

    /// The segment playing: its sample, or null.
    engine::SampleMediaItem* segment = nullptr;
    /// The four settings fields of a start (its settings bits 8–11, 4–5, 12–15 and 6–7), the reverse bit (bit 0)
    /// and the two flag bits (bits 1 and 2, as bits 0 and 1 here).
    std::uint8_t settingsFields[4] = {};
    bool reverse = false;
    std::uint8_t flags = 0;
    /// Seconds into the sample, and its speed, as the lane last gave them.
    double position = 0.0;
    double speed = 0.0;

private:
    BackgroundProcessingTimeStretchEngine mEngine;
    engine::InterpolationWindow<2> mStereoWindow;
    engine::InterpolationWindow<1> mMonoWindow;
};

} // namespace kst::core
