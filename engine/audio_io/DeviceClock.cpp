/*
 * Supplies the real-time DeviceClock: steady() hands out a new SteadyClock that reads
 * std::chrono::steady_clock, so adjusting the system's wall clock does not disturb deadlines
 * computed from its readings.
 */
#include "engine/audio_io/DeviceClock.h"

#include <chrono>
#include <thread>

namespace kst::preferences {

namespace {

class SteadyClock final : public DeviceClock {
public:
    std::int64_t nowNs() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void sleepFor(std::int64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
};

} // namespace

base::core::SmartPtr<DeviceClock> DeviceClock::steady()
{
    return base::core::SmartPtr<DeviceClock>(new SteadyClock());
}

} // namespace kst::preferences
