/*
 * Supplies the behaviour of a host API without hardware: loading only sets a flag, while scanning,
 * selection and device creation do nothing or answer null.
 */
#include "engine/model/preferences/AudioHostApi.h"

#include "engine/io_device/IoDevice.h"

namespace kst::preferences {

void AudioHostApi::updateDeviceMetadata(AudioIoDevice*) {}

void AudioHostApi::scanDevices() {}

void AudioHostApi::scanDevicesIfLoaded()
{
    // scanDevices is virtual, so a concrete host API's own scan runs here.
    if (mLoaded) {
        scanDevices();
    }
}

void AudioHostApi::loadApi()
{
    mLoaded = true;
}

void AudioHostApi::unloadApi()
{
    mLoaded = false;
}

AudioIoDevice* AudioHostApi::getSelectedDevice()
{
    return nullptr;
}

base::core::SmartPtr<engine::IoDevice> AudioHostApi::createIoDevice()
{
    return nullptr;
}

} // namespace kst::preferences
