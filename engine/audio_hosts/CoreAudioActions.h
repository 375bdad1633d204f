// engine/audio_hosts/CoreAudioActions.h — what the CoreAudio notification thread hands to the document thread:
// a device's new buffer size or sample rate for the selected output device's model, a changed device list, and
// a device that appeared or vanished. The notification thread only posts them; they run as actions of the host
// API's object manager.
#pragma once

#include "orrery/core/ObjectManagerAction.h"

#include "platform/coreaudio/CoreAudio.h"

#include "base/core/Object.h"

#include <cstdint>

namespace kst::preferences {

class CoreAudioHostApi;

/// Holds the host API until the action is deleted.
class CoreAudioHostApiAction : public orrery::core::ObjectManagerAction {
public:
    explicit CoreAudioHostApiAction(CoreAudioHostApi& hostApi);
    ~CoreAudioHostApiAction() override;

protected:
    CoreAudioHostApi& getHostApi() const noexcept { return *mHostApi; }

private:
    base::core::SmartPtr<CoreAudioHostApi> mHostApi;
};

/// Posts the actions of one HAL notification and keeps, from the first post to the end of the notification, what
/// they hold: the ended loop of a going session deletes a posted action at once, and its references to the host
/// API and the manager (and through the manager the document) may be the last ones, while the notification's
/// later addresses still use them.
class NotificationHolds {
public:
    NotificationHolds();
    ~NotificationHolds();
    NotificationHolds(const NotificationHolds&) = delete;
    NotificationHolds& operator=(const NotificationHolds&) = delete;

    /// Queues action (taking it) with manager.
    void post(CoreAudioHostApi& hostApi, orrery::core::ObjectManager& manager, CoreAudioHostApiAction* action);

private:
    base::core::SmartPtr<orrery::core::ObjectManager> mManager;
    base::core::SmartPtr<CoreAudioHostApi> mHostApi;
};

/// Writes "CoreAudio: updating buffer size setting to N" and stores N as the selected output device's
/// "selected_block_size"; nothing without a selected output device.
class UpdateBufferSizeAction final : public CoreAudioHostApiAction {
public:
    UpdateBufferSizeAction(CoreAudioHostApi& hostApi, std::int32_t bufferSize);
    void execute(orrery::core::ObjectManager& manager) override;

private:
    const std::int32_t mBufferSize;
};

/// The same for the sample rate ("selected_sample_rate", in whole hertz).
class UpdateSampleRateAction final : public CoreAudioHostApiAction {
public:
    UpdateSampleRateAction(CoreAudioHostApi& hostApi, std::int32_t sampleRate);
    void execute(orrery::core::ObjectManager& manager) override;

private:
    const std::int32_t mSampleRate;
};

/// Scans the devices again.
class UpdateDeviceListAction final : public CoreAudioHostApiAction {
public:
    using CoreAudioHostApiAction::CoreAudioHostApiAction;
    void execute(orrery::core::ObjectManager& manager) override;
};

/// Analyses again, while the host API is loaded, each configured device that resolves to the changed device or
/// to none.
class UpdateDeviceStateAction final : public CoreAudioHostApiAction {
public:
    UpdateDeviceStateAction(CoreAudioHostApi& hostApi, platform::AudioDeviceID device);
    void execute(orrery::core::ObjectManager& manager) override;

private:
    const platform::AudioDeviceID mDevice;
};

} // namespace kst::preferences
