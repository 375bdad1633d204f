// engine/midi_mappings/RelativeHardwareControlMappings.h — what an encoder of a controller moves in a project,
// with the factors of its movement: the sensitivity that scales each relative amount and the step size of stepped
// parameters. Both reach the node as messages whenever the front end sends them.
#pragma once

#include "engine/model/core/RelativeHardwareControlMappingsBase.h"

namespace kst::core {

/// Document thread only.
class RelativeHardwareControlMappings final : public RelativeHardwareControlMappingsBase {
public:
    using RelativeHardwareControlMappingsBase::RelativeHardwareControlMappingsBase;

    /// A factor that is not finite would spoil every value the control moves: it is refused (an exception),
    /// nothing stored and nothing sent.
    void setSensitivity(double value) override;
    void setStepSize(double value) override;
};

} // namespace kst::core
