// engine/sampling/tests/WavetableFixture.h — an engine wavetable loaded from a float file that the test writes,
// and the single cycles such tests play.
#pragma once

#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/tests/SamplingModel.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace kst::sampling_test {

/// cycleSize samples of amplitude × sin(2π harmonic n / N + offset).
inline std::vector<float> sineCycle(std::int32_t cycleSize, std::int32_t harmonic, float amplitude = 1.0f,
                                    double offset = 0.0)
{
    std::vector<float> samples(static_cast<std::size_t>(cycleSize));
    for (std::int32_t n = 0; n < cycleSize; ++n) {
        samples[static_cast<std::size_t>(n)] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * harmonic * n / cycleSize + offset));
    }
    return samples;
}

/// Seeded noise in ±0.5, a cycle rich in every harmonic.
inline std::vector<float> noiseCycles(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (float& sample : samples) {
        sample = distribution(generator);
    }
    return samples;
}

class WavetableFixture : public ::testing::Test {
protected:
    /// The wavetable with tables of cycleSize samples, table by table.
    SmartPtr<core::EngineWavetable> wavetable(std::int32_t cycleSize, const std::vector<float>& samples)
    {
        const std::string path = mDirectory.native("table" + std::to_string(mFiles++) + ".wt");
        WavetableFile{cycleSize, static_cast<std::int16_t>(samples.size() / static_cast<std::size_t>(cycleSize)), 0,
                      samples, {}}
            .write(path);
        auto made = make<core::EngineWavetable>("engine_wavetable");
        setAsRead<core::EngineWavetableClass::EngineWavetablePathAttributeDefinition>(*made,
                                                                                      base::core::String(path.c_str()));
        made->onRead();
        EXPECT_TRUE(made->getData());
        return made;
    }

    base::core::tests::TemporaryDirectory mDirectory;
    int mFiles = 0;
};

} // namespace kst::sampling_test
