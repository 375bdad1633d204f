/*
 * Wraps the CoreAudio HAL's property calls for device lists, channel counts and names, identifier
 * lookup, and changes of rate or buffer size. Most queries ask for the size first and then the
 * data, and a failed status usually goes through throwError, which logs before it throws. The
 * property changes work across two threads: performPatientPropertyChange installs listeners,
 * writes the value and blocks on a semaphore, while the HAL's notifications arrive in listenerProc
 * and strike entries off a pending list guarded by a mutex. The semaphore is signalled once that
 * list is empty. The wait and settle times are process-wide atomics.
 */
#include "engine/audio_io/CoreAudioUtilities.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace kst::preferences {

using namespace platform;

namespace CoreAudioUtilities {

namespace {

// Searched from the front by getErrorName, so the order matters only if a status is listed twice:
// the first entry then wins. The texts end up in the error stream and in exception messages.
constexpr std::pair<OSStatus, const char*> NAMES[] = {
    {-10879, "invalid AudioUnit property"},
    {-10878, "invalid AudioUnit parameter"},
    {-10877, "invalid AudioUnit element"},
    {-10876, "no connenction"},
    {-10875, "initialization failed"},
    {-10874, "too many frames to process"},
    {-10871, "invalid file"},
    {-10868, "format not supported"},
    {-10867, "AudioUnit is uninitialized"},
    {-10866, "inalid AudioUnit scope"},
    {-10865, "AudioUnit property not writable"},
    {-10863, "cannot do in current context"},
    {-10851, "invalid AudioUnit property value"},
    {-10850, "AudioUnit property not in use"},
    {-10849, "AudioUnit is initialized"},
    {-10848, "invalid offline render"},
    {-10847, "unauthorized operation"},
    {kAudioDeviceUnsupportedFormatError, "unsupported format"},
    {kAudioHardwareBadDeviceError, "bad device"},
    {kAudioDevicePermissionsError, "operation not permitted"},
    {kAudioHardwareBadObjectError, "bad object"},
    {kAudioHardwareBadPropertySizeError, "bad property size"},
    {kAudioHardwareBadStreamError, "bad stream"},
    {kAudioHardwareIllegalOperationError, "illegal operation"},
    {kAudioHardwareNotRunningError, "hardware not running"},
    {kAudioHardwareUnsupportedOperationError, "unsupported operation"},
    {kAudioHardwareUnknownPropertyError, "unknown property"},
    {kAudioHardwareUnspecifiedError, "unspecified error"},
};

// Millisecond counts, kept as plain integers so that they can be atomic; the setters and getters
// convert from and to std::chrono.
std::atomic<std::int64_t> patientWaitMs{10000};
std::atomic<std::int64_t> settleTimeMs{500};

constexpr AudioObjectPropertyAddress global(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

constexpr AudioObjectPropertyScope scopeOf(bool isInput)
{
    return isInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
}

/// The device's stream configuration in a direction; throwError on a failed read.
std::vector<std::uint8_t> streamConfiguration(AudioDeviceID device, bool isInput)
{
    const AudioObjectPropertyAddress layout{kAudioDevicePropertyStreamConfiguration, scopeOf(isInput),
                                            kAudioObjectPropertyElementMaster};
    std::uint32_t size = 0;
    if (const OSStatus status = AudioObjectGetPropertyDataSize(device, &layout, 0, nullptr, &size); status != 0) {
        throwError("CoreAudioUtilities::getAudioBufferList", status);
    }
    // At least one whole AudioBufferList, zero-filled: a device that answers with size 0 then
    // still yields a readable list whose mNumberBuffers is 0. The HAL is told only the size it
    // asked for, so it cannot write past the vector.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, sizeof(AudioBufferList)));
    if (const OSStatus status = AudioObjectGetPropertyData(device, &layout, 0, nullptr, &size, bytes.data());
        status != 0) {
        throwError("CoreAudioUtilities::getAudioBufferList", status);
    }
    return bytes;
}

/// The list's buffers that the bytes really hold: a HAL that answers fewer bytes than its count promises is
/// not read past its answer.
std::uint32_t bufferCount(const std::vector<std::uint8_t>& bytes)
{
    const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.data());
    // The subtraction cannot wrap, because streamConfiguration returns at least
    // sizeof(AudioBufferList) bytes. With 64-bit layouts the buffers start at byte 8 and take 16
    // bytes each, so 40 bytes have room for (40 - 8) / 16 = 2 buffers, even if the list claims 5.
    const std::size_t room = (bytes.size() - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer);
    return static_cast<std::uint32_t>(std::min<std::size_t>(list->mNumberBuffers, room));
}

/// The object that the system object's translation property selector gives for text; an error raises message,
/// reported at the caller's file and line.
AudioObjectID translateText(AudioObjectPropertySelector selector, const std::string& text, std::string_view message,
                            const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    AudioObjectID object = kAudioObjectUnknown;
    // The property's data is this struct, not the result itself: the HAL reads the string through
    // the first pointer and writes the object through the second. That is why size is the struct's
    // size and the answer is read from object.
    AudioValueTranslation translation{&string, sizeof(string), &object, sizeof(object)};
    std::uint32_t size = sizeof(translation);
    const AudioObjectPropertyAddress address = global(selector);
    const OSStatus status =
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &translation);
    // Released before the status is looked at, since throwError leaves the function and would leak
    // the string.
    CFRelease(string);
    if (status != 0) {
        throwError(message, status, file, line);
    }
    return object;
}

} // namespace

std::string systemInputIdentifier()
{
    return std::string(IDENTIFIER_PREFIX) + "system.input";
}

std::string systemOutputIdentifier()
{
    return std::string(IDENTIFIER_PREFIX) + "system.output";
}

// Looks the status up in NAMES and otherwise spells out its bytes, highest first, because many
// CoreAudio statuses are four-character codes: 0x61626364 gives "abcd". A small negative number
// that is not in the table gives four characters that are not readable text.
std::string getErrorName(OSStatus status)
{
    const auto* found = std::find_if(std::begin(NAMES), std::end(NAMES),
                                     [status](const auto& entry) { return entry.first == status; });
    if (found != std::end(NAMES)) {
        return found->second;
    }
    // Unsigned, so that the shifts bring in zeros rather than copies of the sign bit.
    const auto code = static_cast<std::uint32_t>(status);
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

void reportError(std::string_view message, OSStatus status, const char* file, int line)
{
    const std::string report = "\"" + std::string(message) + "\" returned error code: " + std::to_string(status) +
                               " (" + getErrorName(status) + ")\n in " + file + " : " +
                               std::to_string(line);
    base::core::System::getErrorStream()->println(base::core::String(report.c_str()));
}

// The message and the place go to the error stream only; the exception carries just the status
// name, so a handler that needs the context has to find it in the log.
void throwError(std::string_view message, OSStatus status, const char* file, int line)
{
    reportError(message, status, file, line);
    throw base::core::IOException(base::core::String(("CoreAudio error: " + getErrorName(status)).c_str()));
}

std::vector<AudioDeviceID> getDevices(bool isInput)
{
    const AudioObjectPropertyAddress list = global(kAudioHardwarePropertyDevices);
    std::uint32_t size = 0;
    if (const OSStatus status = AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &list, 0, nullptr, &size);
        status != 0) {
        throwError("Could not determine the number of available CoreAudio devices", status);
    }
    std::vector<AudioDeviceID> all(size / sizeof(AudioDeviceID));
    // An empty vector may have no storage to hand to the HAL, and there is nothing to fetch.
    if (!all.empty()) {
        if (const OSStatus status =
                AudioObjectGetPropertyData(kAudioObjectSystemObject, &list, 0, nullptr, &size, all.data());
            status != 0) {
            throwError("Could not get the list of CoreAudio devices", status);
        }
        // The list may have shrunk since its size was read. Cutting it to the bytes actually
        // written keeps leftover zero IDs from being queried as devices: 16 bytes announced and 12
        // delivered leave 3 devices, not 4.
        all.resize(size / sizeof(AudioDeviceID));
    }
    std::vector<AudioDeviceID> devices;
    // A device counts for a direction when its stream configuration there has a buffer, so one
    // with both inputs and outputs appears in both lists.
    std::copy_if(all.begin(), all.end(), std::back_inserter(devices),
                 [isInput](AudioDeviceID device) { return bufferCount(streamConfiguration(device, isInput)) > 0; });
    return devices;
}

std::uint32_t getTotalChannels(AudioDeviceID device, bool isInput)
{
    const std::vector<std::uint8_t> bytes = streamConfiguration(device, isInput);
    const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.data());
    // Summed in 64 bits so that bogus counts cannot wrap into a plausible total: 4294967295 + 2
    // would be 1 in 32 bits and pass the limit below. A device with buffers of 2 and 8 channels
    // gives 10.
    std::uint64_t channels = 0;
    for (std::uint32_t index = 0; index < bufferCount(bytes); ++index) {
        channels += list->mBuffers[index].mNumberChannels;
    }
    if (channels > MAX_CHANNELS) {
        throwError("CoreAudio device reports " + std::to_string(channels) + (isInput ? " input" : " output") +
                       " channels, more than " + std::to_string(MAX_CHANNELS),
                   kAudioHardwareBadDeviceError);
    }
    return static_cast<std::uint32_t>(channels);
}

double checkedNominalRate(double rate)
{
    // Written as a negated in-range test because comparisons with NaN are false: testing for below
    // the lowest or above the highest would let NaN through.
    if (!(rate >= LOWEST_SAMPLE_RATE && rate <= HIGHEST_SAMPLE_RATE)) {
        throwError("CoreAudio device reports the sample rate " + formatRate(rate) + ", outside " +
                       std::to_string(static_cast<int>(LOWEST_SAMPLE_RATE)) + " to " +
                       std::to_string(static_cast<int>(HIGHEST_SAMPLE_RATE)) + " Hz",
                   kAudioHardwareBadDeviceError);
    }
    return rate;
}

// Asks the device for its supported ranges and tests the rate against each, both ends included. A
// fixed rate is a range whose ends are equal, so 44100 to 44100 accepts 44100 alone. A failed read
// answers false here instead of throwing.
bool isValidNominalSampleRate(AudioDeviceID device, double rate)
{
    const AudioObjectPropertyAddress rates = global(kAudioDevicePropertyAvailableNominalSampleRates);
    std::uint32_t size = 0;
    if (AudioObjectGetPropertyDataSize(device, &rates, 0, nullptr, &size) != 0) {
        return false;
    }
    std::vector<AudioValueRange> ranges(size / sizeof(AudioValueRange));
    if (ranges.empty() || AudioObjectGetPropertyData(device, &rates, 0, nullptr, &size, ranges.data()) != 0) {
        return false;
    }
    // Drops the zeroed entries left when the second read delivers fewer ranges than announced; a 0
    // to 0 range would otherwise accept the rate 0.
    ranges.resize(size / sizeof(AudioValueRange));
    return std::any_of(ranges.begin(), ranges.end(), [rate](const AudioValueRange& range) {
        return range.mMinimum <= rate && rate <= range.mMaximum;
    });
}

std::string getChannelName(AudioDeviceID device, bool isInput, std::uint32_t index)
{
    // HAL elements count channels from 1, element 0 being the device as a whole, so index 0 asks
    // for element 1.
    const AudioObjectPropertyAddress element{kAudioObjectPropertyElementName, scopeOf(isInput), index + 1};
    CFStringRef name = nullptr;
    std::uint32_t size = sizeof(name);
    if (AudioObjectGetPropertyData(device, &element, 0, nullptr, &size, &name) == 0 && name != nullptr) {
        std::string text = cfStringText(name);
        // The HAL hands over a reference that the caller must release. An empty name is released
        // too, before falling through to the older C-string property.
        CFRelease(name);
        if (!text.empty()) {
            return text;
        }
    }
    const AudioObjectPropertyAddress channel{kAudioDevicePropertyChannelName, scopeOf(isInput), index + 1};
    char buffer[256] = {};
    // One byte is held back, so the zero-filled buffer still ends in a zero after an answer of
    // full length.
    size = sizeof(buffer) - 1;
    if (AudioObjectGetPropertyData(device, &channel, 0, nullptr, &size, buffer) == 0) {
        return std::string(buffer, strnlen(buffer, sizeof(buffer)));
    }
    return "";
}

// The two pseudo identifiers are resolved to the system's default device anew on each call, so the
// result can change between calls when the user picks another default. Any other text is looked up
// as a device UID.
AudioDeviceID getDeviceIdForIdentifier(const std::string& identifier)
{
    const bool systemInput = identifier == systemInputIdentifier();
    if (systemInput || identifier == systemOutputIdentifier()) {
        const AudioObjectPropertyAddress address = global(systemInput ? kAudioHardwarePropertyDefaultInputDevice
                                                                      : kAudioHardwarePropertyDefaultOutputDevice);
        AudioDeviceID device = kAudioObjectUnknown;
        std::uint32_t size = sizeof(device);
        if (const OSStatus status =
                AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device);
            status != 0) {
            throwError("Error while looking up the CoreAudio system device", status);
        }
        return device;
    }
    return translateText(kAudioHardwarePropertyDeviceForUID, identifier, "Error while looking up CoreAudio device ID");
}

AudioObjectID getPluginId()
{
    return translateText(kAudioHardwarePropertyPlugInForBundleID, "com.apple.audio.CoreAudio",
                         "CoreAudioUtilities::getPluginId");
}

void setPatientWait(std::chrono::milliseconds wait) noexcept
{
    // Relaxed: a setting read at the next change; it orders nothing else.
    patientWaitMs.store(wait.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds getPatientWait() noexcept
{
    return std::chrono::milliseconds(patientWaitMs.load(std::memory_order_relaxed));
}

void setSettleTime(std::chrono::milliseconds time) noexcept
{
    settleTimeMs.store(time.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds getSettleTime() noexcept
{
    return std::chrono::milliseconds(settleTimeMs.load(std::memory_order_relaxed));
}

std::string formatRate(double rate)
{
    char text[64];
    // %g keeps six significant digits: 44100 prints as "44100" and becomes "44100.0", 22050.5
    // stays as it is, and 44099.996 is rounded to "44100.0". Use the result for display, not to
    // recover the rate.
    std::snprintf(text, sizeof(text), "%g", rate);
    std::string result = text;
    return result.find('.') == std::string::npos ? result + ".0" : result;
}

} // namespace CoreAudioUtilities

using CoreAudioUtilities::throwError;

void PatientPropertyChange::propertiesChanged(std::uint32_t, const AudioObjectPropertyAddress*)
{
    confirm();
}

PatientDevicePropertyChange::PatientDevicePropertyChange(AudioDeviceID device,
                                                         const std::vector<AudioObjectPropertyAddress>& watched)
    : mDevice(device), mWatched(watched)
{
}

// Strikes at most one pending entry for each notified address, comparing selectors only and
// ignoring scope and element. With rate and buffer size both pending, a rate notification leaves
// the size entry; a second rate notification matches nothing; the size notification then empties
// the list and confirms.
void PatientDevicePropertyChange::propertiesChanged(std::uint32_t count, const AudioObjectPropertyAddress* addresses)
{
    const std::lock_guard lock(mPendingMutex);
    // Empty means either not yet armed by installListeners or already confirmed. Returning here
    // keeps late or repeated notifications from signalling the semaphore again.
    if (mPending.empty() || addresses == nullptr) {
        return;
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        const AudioObjectPropertySelector selector = addresses[index].mSelector;
        const auto match = std::find_if(mPending.begin(), mPending.end(), [selector](const auto& pending) {
            return pending.mSelector == selector || pending.mSelector == kAudioObjectPropertySelectorWildcard ||
                   selector == kAudioObjectPropertySelectorWildcard;
        });
        if (match != mPending.end()) {
            mPending.erase(match);
        }
    }
    if (mPending.empty()) {
        confirm();
    }
}

void PatientDevicePropertyChange::installListeners()
{
    for (const AudioObjectPropertyAddress& address : mWatched) {
        if (const OSStatus status = AudioObjectAddPropertyListener(mDevice, &address, listenerProc, this);
            status != 0) {
            throwError("Could not add property listener to CoreAudio device", status);
        }
    }
    // Filled last, under the lock that propertiesChanged takes. A notification that arrives while
    // the listeners are still being added finds the list empty and is ignored; it cannot stem from
    // this change, which is applied only afterwards.
    const std::lock_guard lock(mPendingMutex);
    mPending = mWatched;
}

void PatientDevicePropertyChange::removeListeners()
{
    // The HAL identifies a listener by object, address, procedure and client data together, so
    // these arguments must stay the same as in installListeners.
    for (const AudioObjectPropertyAddress& address : mWatched) {
        if (const OSStatus status = AudioObjectRemovePropertyListener(mDevice, &address, listenerProc, this);
            status != 0) {
            throwError("Could not remove property listener from CoreAudio device", status);
        }
    }
}

OSStatus PatientDevicePropertyChange::listenerProc(AudioObjectID, std::uint32_t count,
                                                   const AudioObjectPropertyAddress* addresses, void* clientData)
{
    // The client data is the this pointer registered in installListeners, so the object must
    // outlive its registration.
    if (clientData != nullptr) {
        static_cast<PatientDevicePropertyChange*>(clientData)->propertiesChanged(count, addresses);
    }
    return 0;
}

// A success status means only that the HAL took the request; the device may switch later, which is
// why the caller waits for a notification.
void PatientDevicePropertyChange::writeRate(double rate) const
{
    const std::string message = "Setting sample rate " + CoreAudioUtilities::formatRate(rate) +
                                " on selected CoreAudio device.";
    const AudioObjectPropertyAddress address = CoreAudioUtilities::global(kAudioDevicePropertyNominalSampleRate);
    if (const OSStatus status = AudioObjectSetPropertyData(mDevice, &address, 0, nullptr, sizeof(rate), &rate);
        status != 0) {
        throwError(message, status);
    }
}

void PatientDevicePropertyChange::writeBufferSize(std::uint32_t frames) const
{
    const std::string message = "Setting buffer size " + std::to_string(frames) + " on selected CoreAudio device.";
    const AudioObjectPropertyAddress address = CoreAudioUtilities::global(kAudioDevicePropertyBufferFrameSize);
    if (const OSStatus status = AudioObjectSetPropertyData(mDevice, &address, 0, nullptr, sizeof(frames), &frames);
        status != 0) {
        throwError(message, status);
    }
}

namespace {

// Wildcard scope and element, so that a listener hears the property wherever the device announces
// it, whereas the writes above address the global scope.
constexpr AudioObjectPropertyAddress anyOf(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeWildcard, kAudioObjectPropertyElementWildcard};
}

// Built during static initialization: a change constructed by a static initializer in another
// source file could find these lists not yet built.
const std::vector<AudioObjectPropertyAddress> RATE_WATCH = {anyOf(kAudioDevicePropertyNominalSampleRate)};
const std::vector<AudioObjectPropertyAddress> SIZE_WATCH = {anyOf(kAudioDevicePropertyBufferFrameSize)};
const std::vector<AudioObjectPropertyAddress> BOTH_WATCH = {anyOf(kAudioDevicePropertyNominalSampleRate),
                                                            anyOf(kAudioDevicePropertyBufferFrameSize)};

} // namespace

PatientSampleRateChange::PatientSampleRateChange(AudioDeviceID device, double rate)
    : PatientDevicePropertyChange(device, RATE_WATCH), mRate(rate)
{
}

PatientBufferSizeChange::PatientBufferSizeChange(AudioDeviceID device, std::uint32_t frames)
    : PatientDevicePropertyChange(device, SIZE_WATCH), mFrames(frames)
{
}

PatientSampleRateAndBufferSizeChange::PatientSampleRateAndBufferSizeChange(AudioDeviceID device, double rate,
                                                                           std::uint32_t frames)
    : PatientDevicePropertyChange(device, BOTH_WATCH), mRate(rate), mFrames(frames)
{
}

// The order is fixed: listeners first, so that the notification caused by apply() cannot be
// missed, then the write, the wait and the removal.
void performPatientPropertyChange(PatientPropertyChange& change)
{
    change.installListeners();
    try {
        change.apply();
    } catch (const base::core::Exception&) {
        // The listeners hold the change, which dies with the caller's frame: they must go first.
        change.removeListeners();
        throw;
    }
    const double seconds = static_cast<double>(CoreAudioUtilities::getPatientWait().count()) / 1000.0;
    // A time-out is only logged and the function returns normally, so a caller that depends on the
    // new value has to read it back from the device.
    if (!change.mConfirmed.wait(seconds)) {
        base::core::System::getErrorStream()->println(base::core::String(
            ("Request to set " + change.getDescription() +
             " on selected CoreAudio device does not seem to have succeeded within the expected time frame.")
                .c_str()));
    }
    change.removeListeners();
}

} // namespace kst::preferences
