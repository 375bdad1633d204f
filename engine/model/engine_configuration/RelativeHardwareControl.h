// engine/model/engine_configuration/RelativeHardwareControl.h — an encoder that reports increments rather than a
// position.
#pragma once

#include "engine/model/engine_configuration/RelativeHardwareControlBase.h"

namespace kst::engine_configuration {

/// Document thread only.
class RelativeHardwareControl : public RelativeHardwareControlBase {
public:
    using RelativeHardwareControlBase::RelativeHardwareControlBase;

    /// An adjustment from the front end goes to the running project as an event; one that is not finite is
    /// logged and dropped, since the mappings would add it to their parameters.
    void adjustedFromApplication(double amount) override;
};

} // namespace kst::engine_configuration
