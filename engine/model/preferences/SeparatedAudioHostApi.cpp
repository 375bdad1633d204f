/*
 * Treats the output selection alone as the selected device, null unless it is an AudioIoDevice,
 * and passes list requests to the scan.
 */
#include "engine/model/preferences/SeparatedAudioHostApi.h"

#include "engine/model/preferences/AudioIoDevice.h"

namespace kst::preferences {

AudioIoDevice* SeparatedAudioHostApi::getSelectedDevice()
{
    return dynamic_cast<AudioIoDevice*>(getSelectedAudioOutputDevice());
}

void SeparatedAudioHostApi::askEngineToListSelectableDevices()
{
    scanDevicesIfLoaded();
}

} // namespace kst::preferences
