/*
 * Serves host time straight from the monotonic clock in nanoseconds, so both conversions return
 * their argument.
 */
#include "platform/host_time/HostTime.h"

#include <ctime>

namespace platform {

std::uint64_t AudioGetCurrentHostTime() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before multiplying: 3 s and 5 ns give 3000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t hostTime) noexcept
{
    return hostTime;
}

std::uint64_t AudioConvertNanosToHostTime(std::uint64_t nanos) noexcept
{
    return nanos;
}

} // namespace platform
