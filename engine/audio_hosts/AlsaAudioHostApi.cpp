/*
 * Refreshes the device list by opening and closing an empty batch.
 */
#include "engine/audio_hosts/AlsaAudioHostApi.h"

namespace kst::preferences {

void AlsaAudioHostApi::scanDevices()
{
    beginAddingSelectableDevicesFromEngine();
    finishAddingSelectableDevicesFromEngine();
}

} // namespace kst::preferences
