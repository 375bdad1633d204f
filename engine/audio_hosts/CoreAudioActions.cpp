/*
 * Turns CoreAudio notifications into changes of the preferences model. Each action captures its
 * new value or device id when it is built, is queued through NotificationHolds::post, and does its
 * work when the object manager executes it. The target is looked up only then, so a size or rate
 * goes to the output device selected at that moment, not at the time of the notification. List and
 * state changes go to the host API itself.
 */
#include "engine/audio_hosts/CoreAudioActions.h"

#include "engine/audio_hosts/CoreAudioHostApi.h"
#include "engine/model/preferences/AudioIoDevice.h"

#include "orrery/core/ObjectManager.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <string>

namespace kst::preferences {

namespace {

AudioIoDevice* selectedOutputDevice(CoreAudioHostApi& hostApi)
{
    // Null both when nothing is selected and when the selection is not an AudioIoDevice; the
    // callers test for it and then neither print nor store.
    return dynamic_cast<AudioIoDevice*>(hostApi.getSelectedAudioOutputDevice());
}

void printLine(const std::string& text)
{
    base::core::System::getOutputStream()->println(base::core::String(text.c_str()));
}

} // namespace

CoreAudioHostApiAction::CoreAudioHostApiAction(CoreAudioHostApi& hostApi) : mHostApi(&hostApi) {}

CoreAudioHostApiAction::~CoreAudioHostApiAction() = default;

NotificationHolds::NotificationHolds() = default;

NotificationHolds::~NotificationHolds() = default;

void NotificationHolds::post(CoreAudioHostApi& hostApi, orrery::core::ObjectManager& manager,
                             CoreAudioHostApiAction* action)
{
    // Both references must be taken before queueing, because the action may be deleted inside
    // queueAction, and its own references could be the last.
    mManager = &manager;
    mHostApi = &hostApi;
    manager.queueAction(action);
}

UpdateBufferSizeAction::UpdateBufferSizeAction(CoreAudioHostApi& hostApi, std::int32_t bufferSize)
    : CoreAudioHostApiAction(hostApi), mBufferSize(bufferSize)
{
}

void UpdateBufferSizeAction::execute(orrery::core::ObjectManager&)
{
    if (AudioIoDevice* device = selectedOutputDevice(getHostApi())) {
        printLine("CoreAudio: updating buffer size setting to " + std::to_string(mBufferSize));
        device->changeSelectedBlockSize(mBufferSize);
    }
}

UpdateSampleRateAction::UpdateSampleRateAction(CoreAudioHostApi& hostApi, std::int32_t sampleRate)
    : CoreAudioHostApiAction(hostApi), mSampleRate(sampleRate)
{
}

void UpdateSampleRateAction::execute(orrery::core::ObjectManager&)
{
    if (AudioIoDevice* device = selectedOutputDevice(getHostApi())) {
        printLine("CoreAudio: updating sample rate setting to " + std::to_string(mSampleRate));
        device->changeSelectedSampleRate(static_cast<double>(mSampleRate));
    }
}

void UpdateDeviceListAction::execute(orrery::core::ObjectManager&)
{
    getHostApi().scanDevices();
}

UpdateDeviceStateAction::UpdateDeviceStateAction(CoreAudioHostApi& hostApi, platform::AudioDeviceID device)
    : CoreAudioHostApiAction(hostApi), mDevice(device)
{
}

void UpdateDeviceStateAction::execute(orrery::core::ObjectManager&)
{
    getHostApi().deviceStateChanged(mDevice);
}

} // namespace kst::preferences
