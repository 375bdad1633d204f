// bench/BenchNoise.h — the uniform noise that the DSP benchmarks feed their processors and plain loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

/// count values uniform in [low, high), the same for the same seed.
inline std::vector<float> noise(std::size_t count, std::uint32_t seed, float low = -1.0f, float high = 1.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> distribution(low, high);
    std::vector<float> values(count);
    for (float& value : values) {
        value = distribution(random);
    }
    return values;
}

} // namespace bench
