/*
 * Passes a peak-hold reset on to the meter's node; without a node the request is dropped, not kept
 * for later.
 */
#include "engine/model/core/VuMeterAtom.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void VuMeterAtom::tellEngineToResetPeakHoldValue()
{
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), RESET_PEAK_HOLD_MESSAGE, new engine::Arguments);
    }
}

} // namespace kst::core
