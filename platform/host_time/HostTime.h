// platform/host_time/HostTime.h — the audio host clock of the target platform, on Linux. The engine stamps
// device callbacks and blocks with host time; the target reads it in ticks and converts ticks to nanoseconds,
// and the call sites keep those two steps. Here a tick is one nanosecond of the monotonic clock, the clock
// that audio devices and the engine's timers share.
#pragma once

#include <cstdint>

namespace platform {

/// The current host time in ticks. Thread-safe: yes. Realtime-safe: yes.
std::uint64_t AudioGetCurrentHostTime() noexcept;

/// Host-time ticks in nanoseconds. Thread-safe: yes. Realtime-safe: yes.
std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t hostTime) noexcept;

/// Nanoseconds in host-time ticks. Thread-safe: yes. Realtime-safe: yes.
std::uint64_t AudioConvertNanosToHostTime(std::uint64_t nanos) noexcept;

} // namespace platform
