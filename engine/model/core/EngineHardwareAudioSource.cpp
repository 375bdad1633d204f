/*
 * Sends the meter as read back after the store, so the node follows what the document holds.
 */
#include "engine/model/core/EngineHardwareAudioSource.h"

#include "engine/model/core/BusMeter.h"

namespace kst::core {

void EngineHardwareAudioSource::setVuMeter(orrery::core::ModelObject* value)
{
    EngineHardwareAudioSourceBase::setVuMeter(value);
    sendMeterNode(*this, getVuMeter());
}

} // namespace kst::core
