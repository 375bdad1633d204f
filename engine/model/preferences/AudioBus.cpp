/*
 * Stores the bus's name first, so that the engine device, told through the owning device, finds
 * the new one.
 */
#include "engine/model/preferences/AudioBus.h"

#include "engine/model/preferences/AudioIoDevice.h"

namespace kst::preferences {

void AudioBus::setName(const base::core::String& value)
{
    AudioBusBase::setName(value);
    if (auto* device = dynamic_cast<AudioIoDevice*>(getOwner())) {
        device->busRenamed(*this);
    }
}

} // namespace kst::preferences
