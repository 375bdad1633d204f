/*
 * Has nothing to load and makes no device: createIoDevice reports an API that is not loaded,
 * otherwise returns null.
 */
#include "engine/audio_io/hosts/CoreAudioHostApi.h"

#include "engine/audio_io/hosts/NotLoaded.h"

#include "engine/device/IoDevice.h"

namespace kst::preferences {

void CoreAudioHostApi::loadApi() {}

base::core::SmartPtr<engine::IoDevice> CoreAudioHostApi::createIoDevice()
{
    if (!isLoaded()) {
        throwApiNotLoaded();
    }
    return nullptr;
}

} // namespace kst::preferences
