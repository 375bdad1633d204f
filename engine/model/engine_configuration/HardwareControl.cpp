/*
 * Turns front-end touches of a control into timestamped events and hands them to the process's
 * current event rings, which pass them to the running project unless it renders offline.
 */
#include "engine/model/engine_configuration/HardwareControl.h"
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"

#include "platform/host_time/HostTime.h"

namespace kst::engine_configuration {

void HardwareControl::beginTouchFromApplication()
{
    writeEventFromApplication(HardwareControllerEvent::BEGIN_TOUCH, 0.0);
}

void HardwareControl::endTouchFromApplication()
{
    writeEventFromApplication(HardwareControllerEvent::END_TOUCH, 0.0);
}

void HardwareControl::writeEventFromApplication(HardwareControllerEvent::Kind kind, double value) const
{
    // Stamped before anything else, so that the event's time is the edit's.
    const auto timeNs = static_cast<std::int64_t>(platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime()));
    // Null while no rings are the process's; the movement is then dropped, not kept for later.
    if (HardwareControllerEventRings* const rings = HardwareControllerEventRings::getCurrent()) {
        rings->writeFromApplication({kind, mControllerObjectId, getControlId(), timeNs, value});
    }
}

} // namespace kst::engine_configuration
