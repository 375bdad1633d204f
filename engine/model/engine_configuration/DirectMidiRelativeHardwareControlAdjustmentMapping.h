// engine/model/engine_configuration/DirectMidiRelativeHardwareControlAdjustmentMapping.h — an encoder mapping:
// each decoded step count is divided by the steps of one rotation, so a rotation of 0 steps is refused when read.
#pragma once

#include "engine/model/engine_configuration/DirectMidiRelativeHardwareControlAdjustmentMappingBase.h"

namespace kst::engine_configuration {

/// Document thread only.
class DirectMidiRelativeHardwareControlAdjustmentMapping
    : public DirectMidiRelativeHardwareControlAdjustmentMappingBase {
public:
    using DirectMidiRelativeHardwareControlAdjustmentMappingBase::
        DirectMidiRelativeHardwareControlAdjustmentMappingBase;

    void onRead() override;
};

} // namespace kst::engine_configuration
