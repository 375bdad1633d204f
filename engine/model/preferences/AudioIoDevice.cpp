#include "engine/model/preferences/AudioIoDevice.h"

#include "engine/audio_io/AudioHostApiIoDevice.h"
#include "engine/model/preferences/AudioBus.h"

#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipDefinition.h"

#include <vector>

namespace kst::preferences {

AudioIoDevice::~AudioIoDevice()
{
    attachEngineDevice(nullptr);
    mCueAndPreviewDestination = nullptr;
    mExplicitlyChosenCueAndPreviewDestination = nullptr;
}

void AudioIoDevice::attachEngineDevice(AudioHostApiIoDevice* device) noexcept
{
    if (mEngineDevice != nullptr) {
        mEngineDevice->setDeviceObjectLink(nullptr);
    }
    mEngineDevice = device;
    if (device != nullptr) {
        device->setDeviceObjectLink(&mEngineDevice);
    }
}

void AudioIoDevice::insertIntoUserDefinedAudioInputBuses(orrery::core::ModelObject* item, std::size_t index)
{
    AudioIoDeviceBase::insertIntoUserDefinedAudioInputBuses(item, index);
    tellEngineDevice(BusEdit::INPUT_ADDED, item);
}

void AudioIoDevice::removeFromUserDefinedAudioInputBuses(orrery::core::ModelObject* item, std::size_t index,
                                                         bool deleted)
{
    // The list may hold the last reference.
    const base::core::SmartPtr<orrery::core::ModelObject> bus(item);
    AudioIoDeviceBase::removeFromUserDefinedAudioInputBuses(item, index, deleted);
    forgetDestination(item);
    tellEngineDevice(BusEdit::INPUT_REMOVED, item);
}

void AudioIoDevice::clearUserDefinedAudioInputBuses()
{
    const auto buses = mUserDefinedAudioInputBuses;
    AudioIoDeviceBase::clearUserDefinedAudioInputBuses();
    busesLeft(buses, BusEdit::INPUT_REMOVED);
}

void AudioIoDevice::insertIntoUserDefinedAudioOutputBuses(orrery::core::ModelObject* item, std::size_t index)
{
    AudioIoDeviceBase::insertIntoUserDefinedAudioOutputBuses(item, index);
    tellEngineDevice(BusEdit::OUTPUT_ADDED, item);
}

void AudioIoDevice::removeFromUserDefinedAudioOutputBuses(orrery::core::ModelObject* item, std::size_t index,
                                                          bool deleted)
{
    const base::core::SmartPtr<orrery::core::ModelObject> bus(item);
    AudioIoDeviceBase::removeFromUserDefinedAudioOutputBuses(item, index, deleted);
    forgetDestination(item);
    tellEngineDevice(BusEdit::OUTPUT_REMOVED, item);
}

void AudioIoDevice::clearUserDefinedAudioOutputBuses()
{
    const auto buses = mUserDefinedAudioOutputBuses;
    AudioIoDeviceBase::clearUserDefinedAudioOutputBuses();
    busesLeft(buses, BusEdit::OUTPUT_REMOVED);
}

void AudioIoDevice::busesLeft(const std::vector<base::core::SmartPtr<orrery::core::ModelObject>>& buses,
                              BusEdit removed)
{
    for (const auto& bus : buses) {
        forgetDestination(bus.get());
        tellEngineDevice(removed, bus.get());
    }
}

void AudioIoDevice::busRenamed(AudioBus& bus)
{
    const orrery::core::Relationship* list = bus.getOwnerReference();
    const bool input = list != nullptr &&
        list->getRelationshipDefinition().getId() ==
            AudioIoDeviceClass::UserDefinedAudioInputBusesRelationshipDefinition::ID;
    tellEngineDevice(input ? BusEdit::INPUT_RENAMED : BusEdit::OUTPUT_RENAMED, &bus);
}

void AudioIoDevice::tellEngineDevice(BusEdit edit, orrery::core::ModelObject* item)
{
    auto* bus = dynamic_cast<AudioBus*>(item);
    if (mEngineDevice == nullptr || bus == nullptr) {
        return;
    }
    switch (edit) {
    case BusEdit::INPUT_ADDED:
        mEngineDevice->onUserDefinedInputBusAdded(*bus);
        break;
    case BusEdit::INPUT_REMOVED:
        mEngineDevice->onUserDefinedInputBusRemoved(*bus);
        break;
    case BusEdit::OUTPUT_ADDED:
        mEngineDevice->onUserDefinedOutputBusAdded(*bus);
        break;
    case BusEdit::OUTPUT_REMOVED:
        mEngineDevice->onUserDefinedOutputBusRemoved(*bus);
        break;
    case BusEdit::INPUT_RENAMED:
        mEngineDevice->onInputBusRenamed(*bus);
        break;
    case BusEdit::OUTPUT_RENAMED:
        mEngineDevice->onOutputBusRenamed(*bus);
        break;
    }
}

void AudioIoDevice::forgetDestination(const orrery::core::ModelObject* bus) noexcept
{
    if (mCueAndPreviewDestination == bus) {
        mCueAndPreviewDestination = nullptr;
    }
    if (mExplicitlyChosenCueAndPreviewDestination == bus) {
        mExplicitlyChosenCueAndPreviewDestination = nullptr;
    }
}

} // namespace kst::preferences
