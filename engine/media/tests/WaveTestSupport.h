// engine/media/tests/WaveTestSupport.h — what the wave-file and stream tests share: a builder for hand-made
// RIFF files (well-formed or not), test signals, whole-file reads through WaveSampleFile, and running the sox
// and libsndfile command-line tools as child processes.
#pragma once

#include "base/core/String.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "engine/media/SampleData.h"
#include "engine/media/WaveSampleFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace engine::tests {

/// Little-endian bytes of a RIFF file as a test spells it out.
class ByteBuilder {
public:
    ByteBuilder& text(const char* characters)
    {
        mBytes.insert(mBytes.end(), characters, characters + std::strlen(characters));
        return *this;
    }
    template <typename T>
    ByteBuilder& value(T number)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&number);
        mBytes.insert(mBytes.end(), bytes, bytes + sizeof number);
        return *this;
    }
    ByteBuilder& bytes(const std::vector<std::uint8_t>& more)
    {
        mBytes.insert(mBytes.end(), more.begin(), more.end());
        return *this;
    }
    /// A chunk with its id, size and payload, padded to even length.
    ByteBuilder& chunk(const char* id, const std::vector<std::uint8_t>& payload)
    {
        text(id).value(static_cast<std::uint32_t>(payload.size())).bytes(payload);
        if (payload.size() % 2 != 0) {
            value<std::uint8_t>(0);
        }
        return *this;
    }
    /// A 16-byte "fmt " chunk.
    ByteBuilder& format(std::uint16_t tag, std::uint16_t channels, std::uint16_t blockAlignment, std::uint16_t bits)
    {
        ByteBuilder payload;
        payload.value(tag).value(channels).value<std::uint32_t>(48000).value<std::uint32_t>(48000u * blockAlignment)
            .value(blockAlignment).value(bits);
        return chunk("fmt ", payload.get());
    }
    /// "RIFF", the size of what follows and "WAVE" before the chunks given so far.
    std::vector<std::uint8_t> riff(const char* id = "RIFF") const
    {
        ByteBuilder file;
        file.text(id).value(static_cast<std::uint32_t>(mBytes.size() + 4)).text("WAVE").bytes(mBytes);
        return file.get();
    }
    const std::vector<std::uint8_t>& get() const { return mBytes; }

private:
    std::vector<std::uint8_t> mBytes;
};

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

/// A deterministic test signal in -1 .. 1 that differs per channel and reaches both ends of the range.
inline float testSample(std::int64_t frame, std::uint32_t channel)
{
    if (frame == 0) {
        return channel % 2 == 0 ? 1.0f : -1.0f;
    }
    return static_cast<float>(0.9 * std::sin(0.01 * static_cast<double>(frame) * (channel + 1) + channel));
}

/// Interleaved frames of the test signal.
inline std::vector<float> testFrames(std::int64_t frames, std::uint32_t channels, std::int64_t firstFrame = 0)
{
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            samples[static_cast<std::size_t>(frame * channels + channel)] = testSample(firstFrame + frame, channel);
        }
    }
    return samples;
}

inline WaveSampleFile& openForRead(WaveSampleFile& file, const std::string& path, std::int64_t offset = 0)
{
    file.open(base::core::String(path.c_str()), offset, WaveSampleFile::MODE_READ_ONLY);
    return file;
}

/// Every frame of an open file, interleaved, decoded as the streams decode them.
inline std::vector<float> readAllFrames(WaveSampleFile& file)
{
    const auto frames = static_cast<std::uint32_t>(file.getFrameCount());
    const std::uint32_t channels = file.getChannelCount();
    const auto [from, to] = file.getByteRange(0, frames);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from));
    file.getRiffFile().seek(from, File::SEEK_FROM_BASE);
    file.getRiffFile().read(bytes.data(), bytes.size());
    SampleData buffer(frames, channels);
    file.decodeFrames(bytes.data(), buffer, frames);
    std::vector<float> samples(std::size_t{frames} * channels);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            samples[std::size_t{frame} * channels + channel] = buffer.getChannel(channel)[frame];
        }
    }
    return samples;
}

/// Runs a shell command; true when it exits with status 0.
inline bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

/// Runs a shell command, its output and error streams appended to output; its exit status, -1 when it did not
/// exit or could not be run.
inline int runCapturing(const std::string& command, std::string& output)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        output += chunk;
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool haveTool(const char* name)
{
    return run(std::string("command -v ") + name);
}

/// Raw little-endian float32 samples.
inline std::vector<float> readRawFloats(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = readBytes(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace engine::tests
