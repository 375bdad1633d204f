/*
 * Connects the engine's audio preferences to the CoreAudio HAL. Loading finds the plug-in, listens
 * for device-list changes and creates a private aggregate device; unloading undoes this. A scan
 * hands the devices found to the base class and puts an alive listener on each, while an analysis
 * resolves one configured device by its UID and copies its channels, rates and block sizes into
 * the model. HAL notifications come in through a static callback that posts actions instead of
 * doing the work itself. Creating an IO device needs a loaded API and a selected output that still
 * resolves to a HAL id.
 */
#include "engine/audio_hosts/CoreAudioHostApi.h"

#include "engine/audio_io/CoreAudioUtilities.h"
#include "engine/audio_hosts/CoreAudioActions.h"
#include "engine/audio_hosts/CoreAudioIoDevice.h"
#include "engine/audio_hosts/NotLoaded.h"
#include "engine/model/preferences/AudioIoDevice.h"

#include "orrery/core/ObjectManager.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace kst::preferences {

using namespace platform;
namespace utilities = CoreAudioUtilities;

namespace {

// Listing pauses between its five attempts, so it waits at most 400 ms. The lookup by UID pauses
// after each failed try, so three misses cost 300 ms on the calling thread.
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(100);
constexpr int LISTING_ATTEMPTS = 5;
constexpr int LOOKUP_ATTEMPTS = 3;
// Candidates that updateDeviceMetadata tests against a device. A rate outside this table, such as
// 32000, is not offered even if the device supports it.
constexpr double RATES[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr std::int32_t PREFERRED_BLOCK_SIZE = 256;

constexpr AudioObjectPropertyAddress global(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

// Wildcard scope and element let one listener hear the property on whichever scope or element it
// changes. For reading a value, use global() instead, which names one exact property.
constexpr AudioObjectPropertyAddress anyOf(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeWildcard, kAudioObjectPropertyElementWildcard};
}

// The HAL matches a removal by address, procedure and client data, so adding and removing must use
// this same constant.
constexpr AudioObjectPropertyAddress DEVICE_LIST = anyOf(kAudioHardwarePropertyDevices);
constexpr AudioObjectPropertyAddress ANY_ALIVE = anyOf(kAudioDevicePropertyDeviceIsAlive);

void print(const std::string& text)
{
    base::core::System::getOutputStream()->print(text.c_str());
    base::core::System::getOutputStream()->flush();
}

void printLine(const std::string& text)
{
    base::core::System::getOutputStream()->println(base::core::String(text.c_str()));
}

base::core::String string(const std::string& text)
{
    return base::core::String(text.c_str());
}

// The one place that builds the UID. createAggregateDevice registers the device under it and
// scanDevices looks it up again to leave that device out, so both must get the same text.
std::string aggregateUid()
{
    return std::string(utilities::IDENTIFIER_PREFIX) + "core-audio";
}

/// A read that the analysis needs; a failure is the caller's.
template <typename T>
T readForAnalysis(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    T value{};
    std::uint32_t size = sizeof(value);
    // A throw here leaves updateDeviceMetadata before it marks the device ACTIVE, so a half-read
    // device is not announced as usable.
    if (const OSStatus status = AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value);
        status != 0) {
        utilities::throwError("CoreAudioHostApi::updateDeviceMetadata()", status);
    }
    return value;
}

/// What the scan reads of one device; a failed read leaves the rest unread.
struct Listing {
    std::string uid;
    std::string name;
    std::string manufacturer;
    // These flags tell a value that was read from one that was not: text can be empty in both
    // cases.
    bool hasUid = false;
    bool hasName = false;
    bool alive = false;
};

/// A string property into text; false, with status set, when the read fails.
bool readString(AudioObjectID device, AudioObjectPropertySelector selector, std::string& text, OSStatus& status)
{
    const AudioObjectPropertyAddress address = global(selector);
    CFStringRef value = nullptr;
    std::uint32_t size = sizeof(value);
    status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value);
    if (status != 0) {
        return false;
    }
    text = cfStringText(value);
    // The caller owns a CFString that the HAL returns, so it is released once its text is copied.
    // CFRelease must not be given null, which a successful read may still leave here.
    if (value != nullptr) {
        CFRelease(value);
    }
    return true;
}

Listing readListing(AudioObjectID device, const char* step)
{
    Listing listing;
    OSStatus status = 0;
    const AudioObjectPropertyAddress name = global(kAudioObjectPropertyName);
    const AudioObjectPropertyAddress maker = global(kAudioObjectPropertyManufacturer);
    const AudioObjectPropertyAddress alive = global(kAudioDevicePropertyDeviceIsAlive);
    std::uint32_t isAlive = 0;
    std::uint32_t size = sizeof(isAlive);
    // The chain stops at the first failed read, with its status kept for the report. A device that
    // lacks the name or manufacturer property passes that step, so a missing name is no failure; a
    // failed read of an existing name is one, and then neither manufacturer nor alive state is
    // read.
    const bool complete =
        (listing.hasUid = readString(device, kAudioDevicePropertyDeviceUID, listing.uid, status)) &&
        (!AudioObjectHasProperty(device, &name) ||
         (listing.hasName = readString(device, kAudioObjectPropertyName, listing.name, status))) &&
        (!AudioObjectHasProperty(device, &maker) ||
         readString(device, kAudioObjectPropertyManufacturer, listing.manufacturer, status)) &&
        (status = AudioObjectGetPropertyData(device, &alive, 0, nullptr, &size, &isAlive)) == 0;
    // A device counts as alive only when every step before the alive read went through as well.
    listing.alive = complete && isAlive != 0;
    if (!complete && status != 0) {
        utilities::reportError(step, status);
    }
    return listing;
}

} // namespace

CoreAudioHostApi::~CoreAudioHostApi()
{
    // Inside a destructor this call reaches this class's own unloadApi, not an override in a
    // subclass. It has to run while the members it uses still exist.
    if (isLoaded()) {
        unloadApi();
    }
}

void CoreAudioHostApi::loadApi()
{
    void* const noRunLoop = nullptr;
    const AudioObjectPropertyAddress runLoop = global(kAudioHardwarePropertyRunLoop);
    // The property's value is itself a pointer, so the HAL gets the address of a null pointer and
    // the size of a pointer, not a null data argument.
    if (const OSStatus status = AudioObjectSetPropertyData(kAudioObjectSystemObject, &runLoop, 0, nullptr,
                                                           sizeof(noRunLoop), &noRunLoop);
        status != 0) {
        utilities::throwError("CoreAudioHostApi::loadApi()", status);
    }
    mPluginId = utilities::getPluginId();
    if (mPluginId == 0) {
        throw base::core::IOException("Could not determine ID of CoreAudio abstraction layer.");
    }
    // A second load keeps the listener of the first: the HAL would call a second one as well.
    if (!isLoaded()) {
        if (const OSStatus status = AudioObjectAddPropertyListener(kAudioObjectSystemObject, &DEVICE_LIST,
                                                                   hardwarePropertyListener, this);
            status != 0) {
            utilities::throwError("CoreAudioHostApi::loadApi()", status);
        }
    }
    // The cast gives null when nothing is selected, and the step is skipped. A failed read in the
    // analysis throws out of the load before the base class is told that it succeeded.
    if (auto* input = dynamic_cast<AudioIoDevice*>(getSelectedAudioInputDevice())) {
        updateDeviceMetadata(input);
    }
    if (auto* output = dynamic_cast<AudioIoDevice*>(getSelectedAudioOutputDevice())) {
        updateDeviceMetadata(output);
    }
    // A second load finds the id set and keeps the existing device instead of asking for another
    // with the same UID.
    if (mAggregateDeviceId == 0) {
        createAggregateDevice();
    }
    // Comes last, so that a throw from an earlier step leaves the loaded flag clear.
    AudioHostApi::loadApi();
}

// Asks the HAL plug-in for the device by reading a property: the description goes in as the
// qualifier and the new device's id comes back as the data. CoreAudioIoDevice later fills the
// device when input and output are separate.
void CoreAudioHostApi::createAggregateDevice()
{
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "Zelkova (CoreAudio)", kCFStringEncodingUTF8);
    CFStringRef uid = CFStringCreateWithCString(kCFAllocatorDefault, aggregateUid().c_str(), kCFStringEncodingUTF8);
    const AudioAggregateDeviceDescription description{name, uid, 1};
    const AudioObjectPropertyAddress create = global(kAudioPlugInCreateAggregateDevice);
    AudioObjectID aggregate = 0;
    std::uint32_t size = sizeof(aggregate);
    const OSStatus status =
        AudioObjectGetPropertyData(mPluginId, &create, sizeof(description), &description, &size, &aggregate);
    // Both strings must outlive the call above, since the description refers to them. Releasing
    // them before the status check covers the failing path too.
    CFRelease(name);
    CFRelease(uid);
    if (status != 0) {
        utilities::throwError("CoreAudioHostApi::initializeAggregateDevice()#kAudioPlugInCreateAggregateDevice",
                              status);
    }
    // Set only on success. After a failure the id stays 0, and a later load tries again.
    mAggregateDeviceId = aggregate;
}

void CoreAudioHostApi::unloadApi()
{
    // Failures in this method are reported, not thrown, so that one device that has already gone
    // does not stop the rest of the teardown.
    for (const AudioDeviceID device : mMonitoredDevices) {
        if (const OSStatus status =
                AudioObjectRemovePropertyListener(device, &ANY_ALIVE, hardwarePropertyListener, this);
            status != 0) {
            utilities::reportError("CoreAudioHostApi::uninstallDeviceListeners()", status);
        }
    }
    mMonitoredDevices.clear();
    if (const OSStatus status =
            AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &DEVICE_LIST, hardwarePropertyListener, this);
        status != 0) {
        utilities::reportError("CoreAudioHostApi::unloadApi()", status);
    }
    if (mAggregateDeviceId != 0) {
        // Destroying also works by reading a property: here the data buffer carries the id of the
        // device to destroy into the call.
        const AudioObjectPropertyAddress destroy = global(kAudioPlugInDestroyAggregateDevice);
        AudioObjectID aggregate = mAggregateDeviceId;
        std::uint32_t size = sizeof(aggregate);
        if (const OSStatus status = AudioObjectGetPropertyData(mPluginId, &destroy, 0, nullptr, &size, &aggregate);
            status != 0) {
            utilities::reportError("CoreAudioHostApi::unloadApi()", status);
        }
        // Zero makes the next load create a new aggregate device, and keeps a second unload from
        // destroying this one twice.
        mAggregateDeviceId = 0;
    }
    AudioHostApi::unloadApi();
}

void CoreAudioHostApi::listDevices(std::vector<AudioDeviceID>& inputs, std::vector<AudioDeviceID>& outputs)
{
    for (int attempt = 1; attempt <= LISTING_ATTEMPTS; ++attempt) {
        try {
            inputs = utilities::getDevices(true);
            outputs = utilities::getDevices(false);
            return;
        } catch (const base::core::IOException&) {
            // One of the two calls may have succeeded. Clearing both lists keeps a half listing
            // from reaching the scan. Exceptions of other types are not caught and leave the
            // method.
            inputs.clear();
            outputs.clear();
            if (attempt < LISTING_ATTEMPTS) {
                printLine("Error while listing CoreAudio devices. Trying again ...");
                std::this_thread::sleep_for(RETRY_PAUSE);
            }
        }
    }
}

void CoreAudioHostApi::scanDevices()
{
    printLine("Scanning available CoreAudio devices ...");
    std::vector<AudioDeviceID> inputs;
    std::vector<AudioDeviceID> outputs;
    listDevices(inputs, outputs);
    // Returns before the begin call, so neither half of the begin and finish pair runs when
    // nothing was found.
    if (inputs.empty() && outputs.empty()) {
        printLine("Could not find any CoreAudio device.");
        return;
    }
    beginAddingSelectableDevicesFromEngine();
    // Looked up by UID instead of taken from mAggregateDeviceId, so a device with that UID is left
    // out even when this object did not create it.
    const AudioDeviceID aggregate = utilities::getDeviceIdForIdentifier(aggregateUid());
    addSelectableDevices(inputs, true, aggregate);
    addSelectableDevices(outputs, false, aggregate);
    finishAddingSelectableDevicesFromEngine();
}

void CoreAudioHostApi::addSelectableDevices(const std::vector<AudioDeviceID>& devices, bool isInput,
                                            AudioDeviceID skipped)
{
    const base::core::String none;
    for (const AudioDeviceID device : devices) {
        // The second test matters when the UID resolved to nothing: kAudioObjectUnknown then means
        // that there is no device to skip.
        if (device == skipped && skipped != kAudioObjectUnknown) {
            continue;
        }
        const Listing listing = readListing(device, isInput ? "CoreAudioHostApi::getSelectableInputDevices#getUID"
                                                            : "CoreAudioHostApi::getSelectableOutputDevices#getUID");
        // Without a UID the device could not be found again by updateDeviceMetadata, so it is not
        // offered. It is still monitored below.
        if (!listing.hasUid) {
            base::core::System::getErrorStream()->println(string(
                isInput ? "Error: could not read UID from input device." : "Error: could not read UID from output device."));
        } else {
            // alive is also false when a read failed midway, so a device that answers only in part
            // is listed as DISABLED.
            const SelectableAudioDeviceState* state =
                listing.alive ? &SelectableAudioDeviceState::ACTIVE : &SelectableAudioDeviceState::DISABLED;
            if (isInput) {
                addSelectableInputDeviceFromEngine(string(listing.name), string(listing.uid), state, none, none,
                                                   string(listing.manufacturer));
            } else {
                // An output without a name of its own is listed under its UID.
                addSelectableOutputDeviceFromEngine(string(listing.hasName ? listing.name : listing.uid),
                                                    string(listing.uid), state, none, none,
                                                    string(listing.manufacturer));
            }
            printLine((isInput ? "Found input device with identifier " : "Found output device with identifier ") +
                      listing.uid);
        }
        monitor(device);
    }
}

void CoreAudioHostApi::monitor(AudioDeviceID device)
{
    // A device with both inputs and outputs comes by twice in one scan, and again in each later
    // scan. A second listener would make the HAL call back twice for one change.
    if (std::find(mMonitoredDevices.begin(), mMonitoredDevices.end(), device) != mMonitoredDevices.end()) {
        return;
    }
    if (const OSStatus status = AudioObjectAddPropertyListener(device, &ANY_ALIVE, hardwarePropertyListener, this);
        status != 0) {
        utilities::reportError("CoreAudioHostApi::installDeviceListeners()", status);
        return;
    }
    // Recorded only after the listener was added: unloadApi removes exactly what is in this list,
    // and a device that failed is tried again at the next scan.
    mMonitoredDevices.push_back(device);
}

// Resolves the device by its UID, then reads and copies its properties in turn. A device that is
// missing or not alive becomes NOT_PRESENT and keeps the channels, rates and sizes the model
// already has; a failed read of a present device throws instead.
void CoreAudioHostApi::updateDeviceMetadata(AudioIoDevice* audioIoDevice)
{
    if (audioIoDevice == nullptr) {
        return;
    }
    AudioIoDevice& device = *audioIoDevice;
    const std::string identifier = device.getIdentifier().toUtf8();
    print("Analyzing CoreAudio device with ID " + identifier + " ... ");
    AudioDeviceID id = kAudioObjectUnknown;
    for (int attempt = 0; attempt < LOOKUP_ATTEMPTS && id == kAudioObjectUnknown; ++attempt) {
        id = utilities::getDeviceIdForIdentifier(identifier);
        if (id == kAudioObjectUnknown) {
            std::this_thread::sleep_for(RETRY_PAUSE);
        }
    }
    // The order of the tests matters: with no id there is no object to ask whether it is alive,
    // and the read would throw instead of reporting the device as absent.
    if (id == kAudioObjectUnknown ||
        readForAnalysis<std::uint32_t>(id, global(kAudioDevicePropertyDeviceIsAlive)) == 0) {
        updateDeviceState(device.getIdentifier(), &SelectableAudioDeviceState::NOT_PRESENT);
        print("NOT AVAILABLE\n");
        return;
    }
    const std::uint32_t inputs = utilities::getTotalChannels(id, true);
    const std::uint32_t outputs = utilities::getTotalChannels(id, false);
    device.changeInputCount(static_cast<std::int32_t>(inputs));
    device.changeOutputCount(static_cast<std::int32_t>(outputs));
    for (const bool isInput : {true, false}) {
        std::vector<base::core::String> names;
        for (std::uint32_t channel = 0; channel < (isInput ? inputs : outputs); ++channel) {
            names.push_back(string(utilities::getChannelName(id, isInput, channel)));
        }
        isInput ? device.changeInputNames(names) : device.changeOutputNames(names);
    }
    std::vector<double> rates;
    // Keeps the table's ascending order. A device that accepts 44100, 48000 and 96000 ends up with
    // exactly those three.
    std::copy_if(std::begin(RATES), std::end(RATES), std::back_inserter(rates),
                 [id](double rate) { return utilities::isValidNominalSampleRate(id, rate); });
    device.setSupportedSampleRates(rates);
    reportBlockSizes(device, id);
    // Comes after the reads above, each of which can still throw. By now the model holds the
    // device's current values.
    updateDeviceState(device.getIdentifier(), &SelectableAudioDeviceState::ACTIVE);
    // The aggregate flag belongs to the selected output alone, so analysing an input or another
    // configured output must not change it.
    if (&device == getSelectedAudioOutputDevice()) {
        changeOutputIsAggregateDevice(classOf(id) == kAudioAggregateDeviceClassID);
    }
    print("OK\n");
}

// A settable buffer size gives the model a range with a preferred value in it; a fixed one gives a
// single choice, the current size.
void CoreAudioHostApi::reportBlockSizes(AudioIoDevice& device, AudioDeviceID id)
{
    const AudioObjectPropertyAddress bufferSize = global(kAudioDevicePropertyBufferFrameSize);
    bool settable = false;
    if (const OSStatus status = AudioObjectIsPropertySettable(id, &bufferSize, &settable); status != 0) {
        utilities::throwError("CoreAudioHostApi::updateDeviceMetadata()", status);
    }
    if (settable) {
        const auto range = readForAnalysis<AudioValueRange>(id, global(kAudioDevicePropertyBufferFrameSizeRange));
        // A range beyond int32 is held to it; a NaN bound counts as 0.
        const auto bound = [](double value) {
            // Converting a double outside int32 to an integer is undefined, so the value is
            // clamped before the cast. 14.9 becomes 14 and -3 becomes 0.
            return static_cast<std::int32_t>(std::isnan(value) ? 0.0 : std::clamp(std::trunc(value), 0.0, 2147483647.0));
        };
        const std::int32_t minimum = bound(range.mMinimum);
        const std::int32_t maximum = bound(range.mMaximum);
        // Holds 256 to the device's range: 32 to 4096 gives 256, 14 to 128 gives 128, and 512 to
        // 4096 gives 512.
        const std::int32_t preferred = std::max(std::min(PREFERRED_BLOCK_SIZE, maximum), minimum);
        device.setBlockSizeRange(preferred, minimum, maximum, 1, true);
    } else {
        const auto size = static_cast<std::int32_t>(readForAnalysis<std::uint32_t>(id, bufferSize));
        device.setSupportedBlockSizes(size, {size});
    }
}

std::uint32_t CoreAudioHostApi::classOf(AudioDeviceID device)
{
    const AudioObjectPropertyAddress address = global(kAudioObjectPropertyClass);
    std::uint32_t value = 0;
    std::uint32_t size = sizeof(value);
    if (!AudioObjectHasProperty(device, &address) ||
        AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &value) != 0) {
        // A failed read also gives 0, so callers that compare with the aggregate class treat the
        // device as an ordinary one.
        return 0;
    }
    return value;
}

// Resolves the selection into HAL ids and numbers at the moment of the call. The result holds a
// reference to this host API and the id of its aggregate device, so it must not outlive them.
base::core::SmartPtr<engine::IoDevice> CoreAudioHostApi::createIoDevice()
{
    if (!isLoaded()) {
        throwApiNotLoaded();
    }
    const auto* output = dynamic_cast<const AudioIoDevice*>(getSelectedAudioOutputDevice());
    if (output == nullptr) {
        throw base::core::IOException("No output device selected.");
    }
    const AudioDeviceID outputId = utilities::getDeviceIdForIdentifier(output->getIdentifier().toUtf8());
    if (outputId == kAudioObjectUnknown) {
        throw base::core::IOException("Selected output device not available.");
    }
    AudioDeviceID inputId = kAudioObjectUnknown;
    if (const auto* input = dynamic_cast<const AudioIoDevice*>(getSelectedAudioInputDevice())) {
        // An output that is itself an aggregate device serves as the input too. Passing the same
        // id twice makes CoreAudioIoDevice use it directly instead of joining it with another
        // device. Otherwise an input that no longer resolves stays kAudioObjectUnknown, which
        // means output only.
        inputId = classOf(outputId) == kAudioAggregateDeviceClassID
                      ? outputId
                      : utilities::getDeviceIdForIdentifier(input->getIdentifier().toUtf8());
    }
    // Rates and sizes out of range of the device's own fields count as unset.
    const double selectedRate = std::trunc(output->getSelectedSampleRate());
    // 44100.7 is cut to 44100 and used. 0, a negative rate or NaN fails the comparison and falls
    // back to the automatic rate; if that fails too, the rate is 0.
    const bool rateSet = selectedRate >= 1.0 && selectedRate <= 4294967295.0;
    const double automaticRate = std::trunc(getAutomaticSampleRate());
    const auto rate = static_cast<std::uint32_t>(
        rateSet ? selectedRate : (automaticRate >= 1.0 && automaticRate <= 4294967295.0 ? automaticRate : 0.0));
    const std::int32_t selectedSize = output->getSelectedBlockSize();
    const std::int32_t size = selectedSize != 0 ? selectedSize : getAutomaticBlockSize();
    // A negative block size becomes 0 here; cast directly it would wrap to a number of about four
    // billion.
    return base::core::SmartPtr<engine::IoDevice>(new CoreAudioIoDevice(
        *this, mPluginId, outputId, inputId, rate, static_cast<std::uint32_t>(std::max(size, 0)), mAggregateDeviceId));
}

void CoreAudioHostApi::deviceStateChanged(AudioDeviceID changed)
{
    // The change is handled later than it was noticed, and the API may have been unloaded in
    // between.
    if (!isLoaded()) {
        return;
    }
    // Collects inputs and outputs first, so that the analysis, which changes the model, does not
    // run while the lists are being walked.
    std::vector<AudioIoDevice*> devices;
    for (std::size_t index = 0; index < getConfiguredAudioInputDevicesCount(); ++index) {
        devices.push_back(dynamic_cast<AudioIoDevice*>(getConfiguredAudioInputDevicesAt(index)));
    }
    for (std::size_t index = 0; index < getConfiguredAudioOutputDevicesCount(); ++index) {
        devices.push_back(dynamic_cast<AudioIoDevice*>(getConfiguredAudioOutputDevicesAt(index)));
    }
    for (AudioIoDevice* device : devices) {
        if (device == nullptr) {
            continue;
        }
        const AudioDeviceID id = utilities::getDeviceIdForIdentifier(device->getIdentifier().toUtf8());
        // A device that has vanished no longer resolves to the id it had, so comparing with
        // changed alone would miss it. Devices that resolve to another id are left alone.
        if (id == kAudioObjectUnknown || id == changed) {
            updateDeviceMetadata(device);
        }
    }
}

OSStatus CoreAudioHostApi::hardwarePropertyListener(AudioObjectID object, std::uint32_t count,
                                                    const AudioObjectPropertyAddress* addresses, void* clientData)
{
    auto* hostApi = static_cast<CoreAudioHostApi*>(clientData);
    // clientData is the object given at registration. Without an object manager the changes are
    // still logged, but no action can be posted.
    orrery::core::ObjectManager* manager =
        hostApi != nullptr ? orrery::core::ObjectManager::getObjectManager(hostApi) : nullptr;
    NotificationHolds holds;
    // One call may report several changed properties, so each address is handled by itself. For a
    // device property, object is the device that changed and travels with the action.
    for (std::uint32_t index = 0; hostApi != nullptr && addresses != nullptr && index < count; ++index) {
        switch (addresses[index].mSelector) {
        case kAudioHardwarePropertyDevices:
            printLine("The list of available CoreAudio devices has changed");
            if (manager != nullptr) {
                holds.post(*hostApi, *manager, new UpdateDeviceListAction(*hostApi));
            }
            break;
        case kAudioDevicePropertyDeviceIsAlive:
        case kAudioDevicePropertyIsHidden:
            printLine("A monitored CoreAudio device became available or disappeared");
            if (manager != nullptr) {
                holds.post(*hostApi, *manager, new UpdateDeviceStateAction(*hostApi, object));
            }
            break;
        default:
            base::core::System::getErrorStream()->println(string("Detected unexpected CoreAudio change"));
            break;
        }
    }
    return 0;
}

} // namespace kst::preferences
