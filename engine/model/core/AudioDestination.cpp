/*
 * Stores the meter first, so the node is sent the one now held.
 */
#include "engine/model/core/AudioDestination.h"

#include "engine/model/core/BusMeter.h"

namespace kst::core {

void AudioDestination::setVuMeter(orrery::core::ModelObject* value)
{
    AudioDestinationBase::setVuMeter(value);
    sendMeterNode(*this, getVuMeter());
}

} // namespace kst::core
