/*
 * Gives a host API's device its defaults: bus and connection edits do nothing, transport requests
 * go straight back to the transport that made them, and destruction unhooks the device from its
 * device object.
 */
#include "engine/audio_io/AudioHostApiIoDevice.h"

namespace kst::preferences {

AudioHostApiIoDevice::~AudioHostApiIoDevice()
{
    // The slot is dereferenced here, so it must outlive this device or be unset with null first. A
    // slot that already names another device keeps its value.
    if (mDeviceObjectLink != nullptr && *mDeviceObjectLink == this) {
        *mDeviceObjectLink = nullptr;
    }
}

void AudioHostApiIoDevice::onUserDefinedOutputBusAdded(AudioBus&) {}
void AudioHostApiIoDevice::onUserDefinedOutputBusRemoved(AudioBus&) {}
void AudioHostApiIoDevice::onUserDefinedInputBusAdded(AudioBus&) {}
void AudioHostApiIoDevice::onUserDefinedInputBusRemoved(AudioBus&) {}
void AudioHostApiIoDevice::onOutputConnectionAdded(AudioIoDeviceConnection&) {}
void AudioHostApiIoDevice::onOutputConnectionRemoved(AudioIoDeviceConnection&) {}
void AudioHostApiIoDevice::onInputConnectionAdded(AudioIoDeviceConnection&) {}
void AudioHostApiIoDevice::onInputConnectionRemoved(AudioIoDeviceConnection&) {}
void AudioHostApiIoDevice::onInputBusRenamed(AudioBus&) {}
void AudioHostApiIoDevice::onOutputBusRenamed(AudioBus&) {}
void AudioHostApiIoDevice::requestTransportStart(DeviceTransportObject& transport)
{
    transport.transportStarting();
}

void AudioHostApiIoDevice::startTransport(DeviceTransport& transport)
{
    // True means the transport is left waiting, so playing it here as well would start it ahead of
    // the session's start point.
    if (!transport.waitForLinkStart()) {
        transport.play();
    }
}

void AudioHostApiIoDevice::stopTransport(DeviceTransport& transport)
{
    transport.stop();
}

} // namespace kst::preferences
