// orrery/core/tests/ManualClock.h — a monotonic clock that only the test moves, so tick and check intervals are
// tested without waiting for real time to pass. Thread-safe: the event thread reads it while the test steps it.
#pragma once

#include "orrery/core/MonotonicClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orrery::core::test {

class ManualClock {
public:
    std::chrono::steady_clock::time_point now() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mNanoseconds.load()));
    }
    void advance(std::chrono::nanoseconds step) { mNanoseconds.fetch_add(step.count()); }
    /// Reads this clock, which must outlive every user of the result.
    MonotonicClock function()
    {
        return [this] { return now(); };
    }

private:
    // Far from 0, as a real monotonic clock is.
    std::atomic<std::int64_t> mNanoseconds{std::int64_t{1000} * 1000 * 1000 * 1000};
};

} // namespace orrery::core::test
