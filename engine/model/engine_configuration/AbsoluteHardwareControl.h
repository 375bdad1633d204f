// engine/model/engine_configuration/AbsoluteHardwareControl.h — a fader or knob with a position from 0 to 1.
#pragma once

#include "engine/model/engine_configuration/AbsoluteHardwareControlBase.h"

namespace kst::engine_configuration {

/// Document thread only.
class AbsoluteHardwareControl : public AbsoluteHardwareControlBase {
public:
    using AbsoluteHardwareControlBase::AbsoluteHardwareControlBase;

    /// A position from the front end outside 0..1 is refused as a read value outside it is, the control
    /// unchanged; otherwise it is stored when it differs (a NaN differs from everything), and every position in
    /// 0..1, also one equal to the stored one, goes to the running project as an event. A NaN is stored but
    /// never reaches the mappings.
    void setValue(double value) override;
};

} // namespace kst::engine_configuration
