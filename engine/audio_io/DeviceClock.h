// engine/audio_io/DeviceClock.h — the time and the sleep of a device that paces its callbacks itself. The dummy
// device takes both from here, so that a test can step time instead of waiting for it.
#pragma once

#include "base/core/Object.h"

#include <cstdint>

namespace kst::preferences {

class DeviceClock : public base::core::Object {
public:
    /// The process's steady clock and a real sleep.
    static base::core::SmartPtr<DeviceClock> steady();

    /// Monotonic nanoseconds. Called on the device's clock thread only.
    virtual std::int64_t nowNs() = 0;
    /// Blocks the calling thread for ns nanoseconds (ns > 0). Called on the device's clock thread only.
    virtual void sleepFor(std::int64_t ns) = 0;
};

} // namespace kst::preferences
