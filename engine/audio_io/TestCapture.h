// engine/audio_io/TestCapture.h — what a test render hears: the outputs of each callback, kept by the device
// while the engine renders it, then appended to a 16-bit WAVE file. Automated tests compare such files; nothing
// else writes them.
//
// The render's thread fills and appends; it is the device's only audio thread while a capture runs.
#pragma once

#include "engine/media/WaveSampleFile.h"

#include "base/core/String.h"

#include <cstdint>
#include <memory>

namespace engine {
class AudioBuffer;
}

namespace kst::preferences {

class TestCapture {
public:
    /// Creates the file at path, 16-bit with the channels and the whole-hertz rate given, its header written;
    /// callbackFrames is the most a callback fills. IOException when the file cannot be made. A capture
    /// destroyed before finish leaves its file with the provisional header.
    TestCapture(const base::core::String& path, std::uint32_t channels, std::uint32_t sampleRate,
                std::uint32_t callbackFrames);
    TestCapture(const TestCapture&) = delete;
    TestCapture& operator=(const TestCapture&) = delete;

    /// Silence for the next callback, so that channels the engine does not write stay silent.
    void clear() noexcept;
    /// Keeps the buffer's channels at their device channels from frameOffset on; a device channel outside the
    /// file's and frames beyond the callback's are dropped. Realtime-safe: yes.
    void capture(const engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                 std::uint32_t frames, std::uint32_t frameOffset) noexcept;
    /// Appends the callback's first frames (at most callbackFrames) to the file, converted with denormals
    /// flushed and rounding to nearest. IOException when the write fails.
    void append(std::uint32_t frames);
    /// Writes the final header and closes the file. IOException when that fails.
    void finish();

private:
    const std::uint32_t mChannels;
    const std::uint32_t mCallbackFrames;
    engine::WaveSampleFile mFile;
    /// mCallbackFrames frames, interleaved as the file takes them.
    std::unique_ptr<float[]> mCaptured;
};

} // namespace kst::preferences
