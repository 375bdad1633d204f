/*
 * Narrows the generated selection to an AudioIoDevice, null for none or another class, and passes
 * list requests to the inherited scan.
 */
#include "engine/model/preferences/CombinedAudioHostApi.h"

#include "engine/model/preferences/AudioIoDevice.h"

namespace kst::preferences {

AudioIoDevice* CombinedAudioHostApi::getSelectedDevice()
{
    return dynamic_cast<AudioIoDevice*>(getSelectedAudioDevice());
}

void CombinedAudioHostApi::askEngineToListSelectableDevices()
{
    scanDevicesIfLoaded();
}

} // namespace kst::preferences
