#include "platform/libc/Rand.h"

#include <atomic>

namespace platform {

namespace {

// SplitMix64: the state moves by a constant and each value is a mix of the new state, so the shared generator
// advances with one atomic addition and every caller gets a step no other caller gets.
constexpr std::uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ull;

constexpr std::uint64_t mix(std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr std::uint64_t stateOfSeed(std::uint32_t seed) noexcept
{
    return mix(seed);
}

constexpr std::int32_t valueOf(std::uint64_t mixed) noexcept
{
    return static_cast<std::int32_t>(mixed >> 33);
}

// Constant-initialised, so that draws during static initialisation already see the fixed seed.
std::atomic<std::uint64_t> sharedState{stateOfSeed(1)};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

std::uint64_t nextShared() noexcept
{
    // Relaxed: the state is the only data, and each addition hands its caller a step of its own.
    return mix(sharedState.fetch_add(GOLDEN_GAMMA, std::memory_order_relaxed) + GOLDEN_GAMMA);
}

} // namespace

std::int32_t RandomState::next() noexcept
{
    mState += GOLDEN_GAMMA;
    return valueOf(mix(mState));
}

std::int32_t rand() noexcept
{
    return valueOf(nextShared());
}

void srand(std::uint32_t seed) noexcept
{
    sharedState.store(stateOfSeed(seed), std::memory_order_relaxed);
}

RandomState takeRandomState() noexcept
{
    return RandomState(nextShared());
}

} // namespace platform
