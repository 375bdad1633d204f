// engine/process/tests/HardwareControllerEventsDrain.h — what a hardware-controller event ring holds, read out.
#pragma once

#include "engine/model/engine_configuration/HardwareControllerEvents.h"

#include <vector>

namespace kst::engine_configuration::testing {

/// Reads every unread event of ring, oldest first. On the ring's reader thread.
inline std::vector<HardwareControllerEvent> drain(HardwareControllerEventRing& ring)
{
    std::vector<HardwareControllerEvent> events;
    HardwareControllerEvent event{};
    while (ring.read(event)) {
        events.push_back(event);
    }
    return events;
}

} // namespace kst::engine_configuration::testing
