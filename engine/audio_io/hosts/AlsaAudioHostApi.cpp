/*
 * Scans by beginning and at once finishing a pass that adds nothing.
 */
#include "engine/audio_io/hosts/AlsaAudioHostApi.h"

namespace kst::preferences {

void AlsaAudioHostApi::scanDevices()
{
    beginAddingSelectableDevicesFromEngine();
    finishAddingSelectableDevicesFromEngine();
}

} // namespace kst::preferences
