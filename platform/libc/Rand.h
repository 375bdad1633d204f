// platform/libc/Rand.h — the C library's shared random numbers, `rand` with 31-bit values, on Linux. glibc's
// `rand` takes a lock, which the audio thread must never do, and its sequence is shared by everything in the
// process, so that what a caller draws depends on who drew before. Here the shared generator is lock-free and
// starts from a fixed seed when the process starts; a caller that must not depend on other threads' draws takes
// a generator of its own from it once (RandomState) and draws from that alone.
#pragma once

#include <cstdint>

namespace platform {

/// The largest value rand() and RandomState::next() give.
constexpr std::int32_t RAND_MAX_VALUE = 0x7FFFFFFF;

/// A generator that one thread at a time draws from; copies repeat the same values.
class RandomState {
public:
    explicit RandomState(std::uint64_t seed) noexcept : mState(seed) {}

    /// The next value in [0, RAND_MAX_VALUE]. Thread-safe: no. Realtime-safe: yes.
    std::int32_t next() noexcept;

private:
    std::uint64_t mState;
};

/// The next value in [0, RAND_MAX_VALUE] of the shared generator. Thread-safe: yes (lock-free).
/// Realtime-safe: yes, but what it gives then depends on the other threads' draws.
std::int32_t rand() noexcept;

/// Starts the shared generator again from seed; the process starts as if from srand(1). Thread-safe: yes.
/// Realtime-safe: yes.
void srand(std::uint32_t seed) noexcept;

/// A generator of its own, seeded by one step of the shared one. Thread-safe: yes. Realtime-safe: yes.
RandomState takeRandomState() noexcept;

} // namespace platform
