// engine/model/engine_configuration/HardwareControl.h — a button, fader, knob or encoder of a hardware controller.
// An event names its control by the controller's object id and the control's id, so the control keeps the object
// id of the controller that holds it: 0 until the controller stamps it, unchanged when the controller drops it.
#pragma once

#include "engine/model/engine_configuration/HardwareControlBase.h"
#include "engine/model/engine_configuration/HardwareControllerEvents.h"

#include <cstdint>

namespace kst::engine_configuration {

/// Document thread only.
class HardwareControl : public HardwareControlBase {
public:
    using HardwareControlBase::HardwareControlBase;

    std::int32_t getControllerObjectId() const { return mControllerObjectId; }
    void setControllerObjectId(std::int32_t objectId) { mControllerObjectId = objectId; }

    /// Touches from the front end go to the running project as events.
    void beginTouchFromApplication() override;
    void endTouchFromApplication() override;

protected:
    /// A movement of this control from the front end, stamped with the host time now, toward the running
    /// project's ring (HardwareControllerEventRings); nothing without one.
    void writeEventFromApplication(HardwareControllerEvent::Kind kind, double value) const;

private:
    std::int32_t mControllerObjectId = 0;
};

} // namespace kst::engine_configuration
