// engine/model/core/VuMeterAtom.h — a VU meter, whose peak-hold value the front end can ask the engine to reset.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/VuMeterAtomBase.h"

#include <cstdint>

namespace kst::core {

class VuMeterAtom : public VuMeterAtomBase {
public:
    /// The message to the node, without arguments: reset the peak-hold value, in the meter's slot too.
    static constexpr std::uint32_t RESET_PEAK_HOLD_MESSAGE = 2;

    using VuMeterAtomBase::VuMeterAtomBase;

    /// Sends the reset to the node; nothing without one, and nothing goes back to the front end.
    void tellEngineToResetPeakHoldValue() override;
};

} // namespace kst::core
