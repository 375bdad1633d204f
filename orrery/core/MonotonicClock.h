// orrery/core/MonotonicClock.h — the time that paces the document thread's ticks and the object manager's
// invariant checks. It is monotonic, so a step of the wall clock neither stops nor bunches them; production code
// reads std::chrono::steady_clock, tests hand in a clock they step themselves.
#pragma once

#include <chrono>
#include <functional>

namespace orrery::core {

/// Returns the current time; called from the thread that uses it, so a test clock must be thread-safe.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

} // namespace orrery::core
