/*
 * Narrows the reported sample rates and block sizes to those the engine supports, and keeps an
 * attached engine device in step with the user-defined buses. Bus edits go through the base class
 * first and are then passed on by tellEngineDevice, which does nothing while no engine device is
 * attached. Removals also clear the cue and preview links to the bus in between.
 * attachEngineDevice sets both ends of the link between this object and its engine device, and the
 * destructor detaches it.
 */
#include "engine/model/preferences/AudioIoDevice.h"

#include "engine/audio_io/AudioHostApiIoDevice.h"
#include "engine/model/preferences/AudioBus.h"

#include "engine/io_device/IoDevice.h"

#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipDefinition.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace kst::preferences {

namespace {

constexpr std::int64_t RATE_FAMILIES[] = {44100, 48000};
constexpr std::int32_t LARGEST_BLOCK_SIZE = 2048;
constexpr std::int32_t SMALLEST_PREFERRED_SIZE = 256;

bool isSupportedSampleRate(double rate) noexcept
{
    const double wholeHz = std::trunc(rate);
    // Written as a negated range so that NaN fails too, and tested before the cast, which is
    // undefined for a value that does not fit.
    if (!(wholeHz >= 1.0 && wholeHz <= std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    const auto hz = static_cast<std::int64_t>(wholeHz);
    // Only whole multiples of a family pass: 96000 = 2 * 48000 does, 32000 and 22050 do not.
    return std::any_of(std::begin(RATE_FAMILIES), std::end(RATE_FAMILIES),
                       [hz](std::int64_t family) { return hz % family == 0; });
}

bool isSupportedBlockSize(std::int32_t size) noexcept
{
    return size >= engine::IoDevice::MIN_INTERNAL_BLOCK_SIZE && size <= LARGEST_BLOCK_SIZE &&
           (size <= engine::IoDevice::MAX_INTERNAL_BLOCK_SIZE || engine::IoDevice::findInternalBufferSize(size) != 0);
}

} // namespace

std::vector<double> supportedSampleRates(const std::vector<double>& rates)
{
    std::vector<double> kept;
    std::copy_if(rates.begin(), rates.end(), std::back_inserter(kept), isSupportedSampleRate);
    return kept;
}

SupportedBlockSizes supportedBlockSizes(std::int32_t preferred, const std::vector<std::int32_t>& sizes)
{
    SupportedBlockSizes supported{preferred, {}};
    std::copy_if(sizes.begin(), sizes.end(), std::back_inserter(supported.sizes), isSupportedBlockSize);
    // A supported preferred size is kept even when the list does not contain it.
    if (isSupportedBlockSize(preferred)) {
        return supported;
    }
    // With no usable size to choose from, the preferred size falls back to 256 and the list stays
    // empty.
    if (supported.sizes.empty()) {
        supported.preferred = SMALLEST_PREFERRED_SIZE;
        return supported;
    }
    // Steps down from the last entry while the one before it is still at least 256. For an
    // ascending list this finds the smallest size from 256 up, or the largest one if all are
    // below: {64, 128, 256, 512} gives 256 and {64, 128} gives 128.
    std::size_t index = supported.sizes.size() - 1;
    while (index > 0 && supported.sizes[index - 1] >= SMALLEST_PREFERRED_SIZE) {
        --index;
    }
    supported.preferred = supported.sizes[index];
    return supported;
}

AudioIoDevice::~AudioIoDevice()
{
    // Without this the engine device would keep the address of a member of a destroyed object.
    attachEngineDevice(nullptr);
}

void AudioIoDevice::attachEngineDevice(AudioHostApiIoDevice* device) noexcept
{
    // The old device is unlinked before the new one is linked, so attaching the same device again
    // still ends with its link set.
    if (mEngineDevice != nullptr) {
        mEngineDevice->setDeviceObjectLink(nullptr);
    }
    mEngineDevice = device;
    if (device != nullptr) {
        // The device receives the address of mEngineDevice, not a copy of its value, so this
        // object must stay in place while attached.
        device->setDeviceObjectLink(&mEngineDevice);
    }
}

void AudioIoDevice::setSupportedSampleRates(const std::vector<double>& sampleRates)
{
    AudioIoDeviceBase::setSupportedSampleRates(supportedSampleRates(sampleRates));
}

void AudioIoDevice::setSupportedBlockSizes(std::int32_t preferredSize, const std::vector<std::int32_t>& blockSizes)
{
    const SupportedBlockSizes supported = supportedBlockSizes(preferredSize, blockSizes);
    AudioIoDeviceBase::setSupportedBlockSizes(supported.preferred, supported.sizes);
}

void AudioIoDevice::insertIntoUserDefinedAudioInputBuses(orrery::core::ModelObject* item, std::size_t index)
{
    AudioIoDeviceBase::insertIntoUserDefinedAudioInputBuses(item, index);
    // Told after the insertion, when the bus is already in the list.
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
    // A copy, because the base empties the list; its references keep the buses alive until
    // busesLeft has dealt with them.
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
    // Keeps the bus alive past the base's removal, since the two calls after it still use the bus.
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
    // Input and output buses share one class, so the id of the list that holds the bus tells them
    // apart; a bus in no list is treated as an output.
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

void AudioIoDevice::forgetDestination(const orrery::core::ModelObject* bus)
{
    // Through the generated setters, which record nothing for the front end and keep the bus's record of the links
    // that name it.
    if (getCueAndPreviewDestination() == bus) {
        setCueAndPreviewDestination(nullptr);
    }
    // Tested separately from the link above, since either one may name the bus without the other.
    if (getExplicitlyChosenCueAndPreviewDestination() == bus) {
        setExplicitlyChosenCueAndPreviewDestination(nullptr);
    }
}

} // namespace kst::preferences
