// base/core/MersenneTwister.h — the standard library's 32-bit Mersenne Twister (MT19937), kept as plain data of its
// owner (a track's launcher draws from its own one), with the uniform draw that reproducible choices use: the
// standard distributions leave their algorithm to the library, so a seed would not give the same choices
// everywhere.
//
// One thread at a time; drawing makes no heap call and takes no lock.
#pragma once

#include <cstdint>
#include <random>

namespace base::core {

class MersenneTwister {
public:
    using result_type = std::uint32_t;

    static constexpr result_type DEFAULT_SEED = std::mt19937::default_seed;

    explicit MersenneTwister(result_type seed = DEFAULT_SEED) noexcept : mEngine(seed) {}

    void reseed(result_type seed) noexcept { mEngine.seed(seed); }

    result_type operator()() noexcept { return static_cast<result_type>(mEngine()); }

    static constexpr result_type min() noexcept { return 0; }
    static constexpr result_type max() noexcept { return 0xFFFFFFFFu; }

    /// An integer uniformly from [0, count − 1] by masked rejection: with mask the smallest 2^k − 1 not below
    /// count − 1, draws (next & mask) until the value is below count. count 1 still takes one output, so that a
    /// choice among one candidate moves the stream as a choice among several does. count must be at least 1.
    std::uint32_t drawBelow(std::uint32_t count) noexcept
    {
        const std::uint32_t largest = count - 1;
        std::uint32_t mask = largest;
        for (std::uint32_t shift = 1; shift < 32; shift <<= 1) {
            mask |= mask >> shift;
        }
        std::uint32_t value = (*this)() & mask;
        while (value > largest) {
            value = (*this)() & mask;
        }
        return value;
    }

private:
    std::mt19937 mEngine;
};

} // namespace base::core
