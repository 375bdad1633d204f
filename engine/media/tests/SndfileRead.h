// engine/media/tests/SndfileRead.h — reading a sound file back with libsndfile, a reader independent of the engine's
// own, for tests that check what the engine rendered. Tests that include it link libsndfile.
#pragma once

#include <gtest/gtest.h>

#include <sndfile.h>

#include <string>
#include <vector>

namespace engine::tests {

/// Every frame of the file, interleaved, as floats; empty, with a test failure, when libsndfile cannot open it.
inline std::vector<float> readWithSndfile(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << sf_strerror(nullptr);
        return {};
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

} // namespace engine::tests
