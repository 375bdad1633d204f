// base/core/MersenneTwister.h — the 32-bit Mersenne Twister (MT19937): 624 words of state and an index, seeded by
// the standard initialisation, so that a seed gives the stream that every MT19937 gives for it. Kept as plain data
// of its owner (a track's launcher draws from its own one), with the uniform draw that reproducible choices use.
//
// One thread at a time; drawing makes no heap call and takes no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace base::core {

class MersenneTwister {
public:
    using result_type = std::uint32_t;

    static constexpr std::size_t STATE_WORDS = 624;
    static constexpr result_type DEFAULT_SEED = 5489u;

    explicit MersenneTwister(result_type seed = DEFAULT_SEED) noexcept { reseed(seed); }

    /// Word 0 is the seed, word i is 1812433253 × (word i−1 xor (word i−1 >> 30)) + i; the first draw twists.
    void reseed(result_type seed) noexcept
    {
        mState[0] = seed;
        for (std::size_t i = 1; i < STATE_WORDS; ++i) {
            const std::uint32_t previous = mState[i - 1];
            mState[i] = 1812433253u * (previous ^ (previous >> 30)) + static_cast<std::uint32_t>(i);
        }
        mIndex = STATE_WORDS;
    }

    result_type operator()() noexcept
    {
        if (mIndex >= STATE_WORDS) {
            twist();
        }
        std::uint32_t y = mState[mIndex++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        return y ^ (y >> 18);
    }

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
    static constexpr std::size_t SHIFT_WORDS = 397;

    void twist() noexcept
    {
        for (std::size_t i = 0; i < STATE_WORDS; ++i) {
            const std::uint32_t y = (mState[i] & 0x80000000u) | (mState[(i + 1) % STATE_WORDS] & 0x7FFFFFFFu);
            mState[i] = mState[(i + SHIFT_WORDS) % STATE_WORDS] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908B0DFu : 0u);
        }
        mIndex = 0;
    }

    std::array<std::uint32_t, STATE_WORDS> mState;
    std::size_t mIndex;
};

} // namespace base::core
