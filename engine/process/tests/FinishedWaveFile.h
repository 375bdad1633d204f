// engine/process/tests/FinishedWaveFile.h — a WAVE file that the engine broke off and finished, read back with
// libsndfile and with sox, readers other than the engine's own.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace kst::process_test {

/// The frames that sox reads from the file's header; -1 when it cannot.
inline long long soxFrames(const std::string& file)
{
    const std::string command = "soxi -s '" + file + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    long long frames = -1;
    if (std::fscanf(pipe, "%lld", &frames) != 1) {
        frames = -1;
    }
    ::pclose(pipe);
    return frames;
}

/// The file's header, as both readers see it, counts every frame written, and there are some.
inline void expectFinishedWithTheFramesWritten(const std::string& file, sf_count_t bytesPerSample)
{
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    sf_close(sound);
    EXPECT_GT(info.frames, 0) << "the header holds the frames written";
    EXPECT_EQ(soxFrames(file), info.frames);
    const auto bytes = static_cast<sf_count_t>(std::filesystem::file_size(file));
    EXPECT_LT(bytes - info.frames * info.channels * bytesPerSample, 4096)
        << "every frame of the file is in the header's count";
}

} // namespace kst::process_test
