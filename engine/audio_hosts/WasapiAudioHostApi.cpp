/*
 * Loading changes nothing here, so device creation normally ends in the exception.
 */
#include "engine/audio_hosts/WasapiAudioHostApi.h"

#include "engine/audio_hosts/NotLoaded.h"

#include "engine/io_device/IoDevice.h"

namespace kst::preferences {

void WasapiAudioHostApi::loadApi() {}

void WasapiAudioHostApi::scanDevices()
{
    beginAddingSelectableDevicesFromEngine();
    finishAddingSelectableDevicesFromEngine();
}

base::core::SmartPtr<engine::IoDevice> WasapiAudioHostApi::createIoDevice()
{
    if (!isLoaded()) {
        throwApiNotLoaded();
    }
    // Reached only when the host API counts as loaded; the caller then gets null.
    return nullptr;
}

} // namespace kst::preferences
