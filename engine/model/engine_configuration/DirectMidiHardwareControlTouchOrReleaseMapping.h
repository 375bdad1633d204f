// engine/model/engine_configuration/DirectMidiHardwareControlTouchOrReleaseMapping.h — a message that a control is
// touched or let go.
#pragma once

#include "engine/model/engine_configuration/DirectMidiHardwareControlTouchOrReleaseMappingBase.h"

namespace kst::engine_configuration {

/// Document thread; apply on the thread that dispatches MIDI.
class DirectMidiHardwareControlTouchOrReleaseMapping : public DirectMidiHardwareControlTouchOrReleaseMappingBase {
public:
    using DirectMidiHardwareControlTouchOrReleaseMappingBase::DirectMidiHardwareControlTouchOrReleaseMappingBase;

protected:
    void apply(std::int64_t time) const noexcept override
    {
        writeEvent(getIsTouch() ? HardwareControllerEvent::BEGIN_TOUCH : HardwareControllerEvent::END_TOUCH, time, 0.0);
    }
};

} // namespace kst::engine_configuration
