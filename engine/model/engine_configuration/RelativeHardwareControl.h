// engine/model/engine_configuration/RelativeHardwareControl.h — an encoder that reports increments rather than a
// position.
#pragma once

#include "engine/model/engine_configuration/RelativeHardwareControlBase.h"

namespace kst::engine_configuration {

/// Document thread only.
class RelativeHardwareControl : public RelativeHardwareControlBase {
public:
    using RelativeHardwareControlBase::RelativeHardwareControlBase;

    // An adjustment from the front end becomes an event for the audio thread once the controller event rings
    // exist; until then it is accepted and does nothing.
    void adjustedFromApplication(double) override {}
};

} // namespace kst::engine_configuration
