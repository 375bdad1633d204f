/*
 * Answers the HAL property calls from one shared HalState. A public call checks its pointers,
 * takes the state's lock and, except in the plain existence test, lets takeFailure end it early
 * with a status. Reads then branch on the kind of object and on the selector, and copy the value
 * into the caller's room. Size, existence and settable queries run the same read into a scratch
 * buffer, so a size matches what a read would deliver. Writes and listener changes go to the
 * state. The helpers take no lock themselves and rely on the caller holding it.
 */
#include "platform/coreaudio/CoreAudio.h"

#include "platform/coreaudio/SimulatedCoreAudio.h"
#include "platform/coreaudio/internal/HalState.h"

#include "platform/host_time/HostTime.h"

#include <algorithm>
#include <cstring>

namespace platform {

using coreaudio_internal::Device;
using coreaudio_internal::HalState;
using coreaudio_internal::INPUT;
using coreaudio_internal::OUTPUT;
using coreaudio_internal::PLUGIN_ID;
using Call = SimulatedCoreAudio::Call;

namespace {

// The one bundle id that the 'pibi' lookup resolves to the plug-in; another id yields object 0
// with a success status.
const char* const PLUGIN_BUNDLE = "com.apple.audio.CoreAudio";

/// The direction of a device scope; -1 for any other scope.
int directionOf(AudioObjectPropertyScope scope)
{
    // The result indexes the per-direction arrays of a Device, so a caller has to rule out -1
    // first. Global and wildcard scopes both end up as -1.
    if (scope == kAudioObjectPropertyScopeInput) {
        return INPUT;
    }
    return scope == kAudioObjectPropertyScopeOutput ? OUTPUT : -1;
}

/// Writes a plain value into the caller's room.
template <typename T>
OSStatus answer(const T& value, std::uint32_t* ioSize, void* data)
{
    // Null data is refused here, so a size can't be asked for by passing null; sizeOf hands in a
    // real buffer instead. A room larger than the value is fine, and *ioSize then shrinks to the
    // bytes written.
    if (ioSize == nullptr || data == nullptr || *ioSize < sizeof(T)) {
        return kAudioHardwareBadPropertySizeError;
    }
    std::memcpy(data, &value, sizeof(T));
    *ioSize = sizeof(T);
    return kAudioHardwareNoError;
}

// Copies the whole list or nothing: three 4-byte ids need 12 bytes, and a room of 8 gives '!siz'
// with *ioSize left as it was.
template <typename T>
OSStatus answerArray(const std::vector<T>& values, std::uint32_t* ioSize, void* data)
{
    const auto bytes = static_cast<std::uint32_t>(values.size() * sizeof(T));
    // An empty list needs no room, so null data passes here and the answer is success with a size
    // of 0.
    if (ioSize == nullptr || (data == nullptr && bytes > 0) || *ioSize < bytes) {
        return kAudioHardwareBadPropertySizeError;
    }
    // The pointers may be null when the list is empty, and memcpy must not get a null pointer even
    // for zero bytes.
    if (bytes > 0) {
        std::memcpy(data, values.data(), bytes);
    }
    *ioSize = bytes;
    return kAudioHardwareNoError;
}

// What lands in the room is the reference, not the characters, so the size is sizeof(CFStringRef)
// however long the text is. The new string's one reference passes to whoever reads the value, who
// must release it.
OSStatus answerString(const std::string& text, std::uint32_t* ioSize, void* data)
{
    return answer(CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8), ioSize,
                  data);
}

/// The value of an address that a device answers, or the status why not; data null asks for the size only.
/// Under the state's lock.
OSStatus readDevice(HalState& state, const Device& device, const AudioObjectPropertyAddress& address,
                    std::uint32_t* ioSize, void* data)
{
    // Only the selectors that go through scoped look at the direction. The others answer alike in
    // any scope, so the UID can be read with the input scope too.
    const int direction = directionOf(address.mScope);
    // Takes the read as a callable so that it runs only after the scope has been checked; with the
    // global scope the direction is -1 and would index before the start of the per-direction
    // arrays.
    const auto scoped = [&](auto read) { return direction < 0 ? kAudioHardwareUnknownPropertyError : read(); };
    switch (address.mSelector) {
    case kAudioObjectPropertyClass:
        return answer(device.classId, ioSize, data);
    case kAudioDevicePropertyDeviceUID:
        // A description without this value makes the property unknown, which differs from a
        // present but empty string: that one is answered as a string.
        return device.uid ? answerString(*device.uid, ioSize, data) : kAudioHardwareUnknownPropertyError;
    case kAudioObjectPropertyName:
        return device.name ? answerString(*device.name, ioSize, data) : kAudioHardwareUnknownPropertyError;
    case kAudioObjectPropertyManufacturer:
        return device.manufacturer ? answerString(*device.manufacturer, ioSize, data)
                                   : kAudioHardwareUnknownPropertyError;
    case kAudioDevicePropertyDeviceIsAlive:
        return answer<std::uint32_t>(device.alive ? 1 : 0, ioSize, data);
    case kAudioDevicePropertyIsHidden:
        return answer<std::uint32_t>(device.hidden ? 1 : 0, ioSize, data);
    case kAudioDevicePropertyNominalSampleRate:
        return answer(device.sampleRate, ioSize, data);
    case kAudioDevicePropertyAvailableNominalSampleRates:
        // A missing list means the property is unknown; a present but empty one succeeds with 0
        // bytes.
        return device.sampleRates ? answerArray(*device.sampleRates, ioSize, data)
                                  : kAudioHardwareUnknownPropertyError;
    case kAudioDevicePropertyBufferFrameSize:
        return answer(device.bufferSize, ioSize, data);
    case kAudioDevicePropertyBufferFrameSizeRange:
        return answer(device.bufferSizeRange, ioSize, data);
    case kAudioDevicePropertyStreamConfiguration:
        return scoped([&] { return state.answerStreamConfiguration(device, direction, ioSize, data); });
    case kAudioObjectPropertyElementName:
        return scoped([&] {
            const auto& names = device.elementNames[direction];
            if (!names) {
                return kAudioHardwareUnknownPropertyError;
            }
            // Elements count from 1, so element 2 reads names[1]. Element 0 wraps to the largest
            // 32-bit value here, and the test for at least 1 below keeps it from being used.
            const std::size_t index = address.mElement - 1;
            // Once the direction has a name list, an element outside it still succeeds, with an
            // empty string: with two names, element 3 gives "". Channel names treat the same case
            // as an unknown property.
            return answerString(address.mElement >= 1 && index < names->size() ? (*names)[index] : "", ioSize,
                                data);
        });
    case kAudioDevicePropertyChannelName:
        return scoped([&] {
            const auto& names = device.channelNames[direction];
            const std::size_t index = address.mElement - 1;
            if (!names || address.mElement < 1 || index >= names->size()) {
                return kAudioHardwareUnknownPropertyError;
            }
            const std::string& name = (*names)[index];
            // This name goes out as characters with a closing zero, not as a CFStringRef: "Left"
            // takes 5 bytes. The caller has nothing to release, and sizeOf must not count this
            // selector among its strings.
            std::vector<char> text(name.begin(), name.end());
            text.push_back('\0');
            return answerArray(text, ioSize, data);
        });
    case kAudioDevicePropertyLatency:
        return scoped([&] { return answer(device.latency[direction], ioSize, data); });
    case kAudioDevicePropertySafetyOffset:
        return scoped([&] { return answer(device.safetyOffset[direction], ioSize, data); });
    case kAudioDevicePropertyStreams:
        return scoped([&] { return answerArray(device.streamIds[direction], ioSize, data); });
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

/// Fills an AudioValueTranslation whose input is a CFStringRef and whose output is an AudioObjectID.
template <typename Find>
OSStatus translate(std::uint32_t* ioSize, void* data, Find find)
{
    if (ioSize == nullptr || data == nullptr || *ioSize < sizeof(AudioValueTranslation)) {
        return kAudioHardwareBadPropertySizeError;
    }
    auto* translation = static_cast<AudioValueTranslation*>(data);
    // Both inner sizes must match exactly, unlike the outer room, which may be larger than needed.
    if (translation->mInputData == nullptr || translation->mInputDataSize != sizeof(CFStringRef) ||
        translation->mOutputData == nullptr || translation->mOutputDataSize != sizeof(AudioObjectID)) {
        return kAudioHardwareBadPropertySizeError;
    }
    CFStringRef key = nullptr;
    std::memcpy(&key, translation->mInputData, sizeof(key));
    // A null key isn't searched for; it gives the unknown object with a success status. Callers
    // therefore have to check the id as well as the status.
    const AudioObjectID id = key == nullptr ? kAudioObjectUnknown : find(cfStringText(key));
    std::memcpy(translation->mOutputData, &id, sizeof(id));
    return kAudioHardwareNoError;
}

// Selectors without a case, such as 'rnlp', can't be read and give 'who?'. Scope and element play
// no part for this object.
OSStatus readSystem(HalState& state, const AudioObjectPropertyAddress& address, std::uint32_t* ioSize, void* data)
{
    switch (address.mSelector) {
    case kAudioObjectPropertyClass:
        return answer(kAudioSystemObjectClassID, ioSize, data);
    case kAudioHardwarePropertyDevices:
        return answerArray(state.listedDevices(), ioSize, data);
    case kAudioHardwarePropertyDefaultInputDevice:
        return answer(state.defaultDevice(INPUT), ioSize, data);
    case kAudioHardwarePropertyDefaultOutputDevice:
        return answer(state.defaultDevice(OUTPUT), ioSize, data);
    case kAudioHardwarePropertyDeviceForUID:
        return translate(ioSize, data, [&](const std::string& uid) { return state.listedDeviceWithUid(uid); });
    case kAudioHardwarePropertyPlugInForBundleID:
        return translate(ioSize, data,
                         [](const std::string& bundle) { return bundle == PLUGIN_BUNDLE ? PLUGIN_ID : 0u; });
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

// Reading can change the state here: creating and destroying an aggregate device are both done
// through a property read. That is why sizeOf answers these two selectors without coming here.
OSStatus readPlugin(HalState& state, const AudioObjectPropertyAddress& address, std::uint32_t qualifierSize,
                    const void* qualifier, std::uint32_t* ioSize, void* data)
{
    switch (address.mSelector) {
    case kAudioObjectPropertyClass:
        return answer(kAudioPlugInClassID, ioSize, data);
    case kAudioPlugInCreateAggregateDevice: {
        if (qualifier == nullptr || qualifierSize != sizeof(AudioAggregateDeviceDescription)) {
            return kAudioHardwareIllegalOperationError;
        }
        const auto& description = *static_cast<const AudioAggregateDeviceDescription*>(qualifier);
        if (description.uid == nullptr || cfStringText(description.uid).empty()) {
            return kAudioHardwareIllegalOperationError;
        }
        // Checked before the device is made. Otherwise a room too small for the id would leave a
        // new device behind whose id the caller never got.
        if (ioSize == nullptr || *ioSize < sizeof(AudioObjectID)) {
            return kAudioHardwareBadPropertySizeError;
        }
        return answer(state.createAggregate(cfStringText(description.name), cfStringText(description.uid)),
                      ioSize, data);
    }
    case kAudioPlugInDestroyAggregateDevice: {
        if (ioSize == nullptr || *ioSize < sizeof(AudioObjectID)) {
            return kAudioHardwareBadPropertySizeError;
        }
        // For this selector the data carries the id in rather than out, and neither it nor *ioSize
        // is changed.
        AudioObjectID aggregate = 0;
        std::memcpy(&aggregate, data, sizeof(aggregate));
        return state.destroyAggregate(aggregate) ? kAudioHardwareNoError : kAudioHardwareBadDeviceError;
    }
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

// 'ltnc' is the latency code for devices and streams alike; the object id decides which of the two
// values is answered.
OSStatus readStream(const coreaudio_internal::Stream& stream, const AudioObjectPropertyAddress& address,
                    std::uint32_t* ioSize, void* data)
{
    switch (address.mSelector) {
    case kAudioObjectPropertyClass:
        return answer(kAudioStreamClassID, ioSize, data);
    case kAudioStreamPropertyLatency:
        return answer(stream.latency, ioSize, data);
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

// The system object and the plug-in have fixed ids and are matched first; other ids are looked up
// as a device, then as a stream. An id that matches none gives '!obj', while a known object
// without the property gives 'who?'.
OSStatus read(HalState& state, AudioObjectID objectId, const AudioObjectPropertyAddress& address,
              std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* ioSize, void* data)
{
    if (objectId == kAudioObjectSystemObject) {
        return readSystem(state, address, ioSize, data);
    }
    if (objectId == PLUGIN_ID) {
        return readPlugin(state, address, qualifierSize, qualifier, ioSize, data);
    }
    if (const Device* device = state.findDevice(objectId)) {
        return readDevice(state, *device, address, ioSize, data);
    }
    if (const auto* stream = state.findStream(objectId)) {
        return readStream(*stream, address, ioSize, data);
    }
    return kAudioHardwareBadObjectError;
}

/// The size the caller would need: the value read into enough room.
OSStatus sizeOf(HalState& state, AudioObjectID objectId, const AudioObjectPropertyAddress& address,
                std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* size)
{
    // Size queries that create or destroy something must not run them: the answer is one object id.
    if (objectId == PLUGIN_ID && (address.mSelector == kAudioPlugInCreateAggregateDevice ||
                                  address.mSelector == kAudioPlugInDestroyAggregateDevice)) {
        *size = sizeof(AudioObjectID);
        return kAudioHardwareNoError;
    }
    // A translation needs pointers filled in by the caller. The zeroed scratch room below has
    // none, so translate would refuse it with '!siz'.
    if (objectId == kAudioObjectSystemObject && (address.mSelector == kAudioHardwarePropertyDeviceForUID ||
                                                 address.mSelector == kAudioHardwarePropertyPlugInForBundleID)) {
        *size = sizeof(AudioValueTranslation);
        return kAudioHardwareNoError;
    }
    // 64 KiB of zeroed scratch, allocated per query; the read lowers roomSize from 65536 to the
    // bytes it wrote.
    std::vector<std::uint8_t> room(64 * 1024);
    std::uint32_t roomSize = static_cast<std::uint32_t>(room.size());
    const OSStatus status = read(state, objectId, address, qualifierSize, qualifier, &roomSize, room.data());
    if (status == kAudioHardwareNoError) {
        *size = roomSize;
        const bool isString = address.mSelector == kAudioDevicePropertyDeviceUID ||
                              address.mSelector == kAudioObjectPropertyName ||
                              address.mSelector == kAudioObjectPropertyManufacturer ||
                              address.mSelector == kAudioObjectPropertyElementName;
        // The read made a new string whose reference now sits in the scratch room. Nobody else
        // will see it, so it is released here; a new selector that answers a CFStringRef has to
        // join this list or each size query leaks one.
        if (isString) {
            CFStringRef made = nullptr;
            std::memcpy(&made, room.data(), sizeof(made));
            CFRelease(made);
        }
    }
    return status;
}

} // namespace

// Doesn't ask takeFailure, so an existence test can't use up a failure meant for another call. The
// two aggregate selectors of the plug-in count as present without being run.
bool AudioObjectHasProperty(AudioObjectID objectId, const AudioObjectPropertyAddress* address)
{
    if (address == nullptr) {
        return false;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    std::uint32_t size = 0;
    return sizeOf(state, objectId, *address, 0, nullptr, &size) == kAudioHardwareNoError;
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                       bool* settable)
{
    if (address == nullptr || settable == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    // Comes before the object is looked at, so a failure set for this call wins even when the
    // object or property doesn't exist.
    if (const auto failed = state.takeFailure(Call::IS_SETTABLE, *address)) {
        return *failed;
    }
    // Only the status matters: an unknown object or property returns its error and leaves
    // *settable untouched, rather than reporting false.
    std::uint32_t size = 0;
    const OSStatus status = sizeOf(state, objectId, *address, 0, nullptr, &size);
    if (status != kAudioHardwareNoError) {
        return status;
    }
    *settable = state.isSettable(objectId, *address);
    return kAudioHardwareNoError;
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                        std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* size)
{
    if (address == nullptr || size == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = state.takeFailure(Call::GET_SIZE, *address)) {
        return *failed;
    }
    // The qualifier is passed on to the read, and *size is written only on success.
    return sizeOf(state, objectId, *address, qualifierSize, qualifier, size);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* ioSize,
                                    void* data)
{
    // Null pointers give 'nope' here; a room that is there but too small gives '!siz' further
    // down.
    if (address == nullptr || ioSize == nullptr || data == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = state.takeFailure(Call::GET_DATA, *address)) {
        return *failed;
    }
    return read(state, objectId, *address, qualifierSize, qualifier, ioSize, data);
}

// The qualifier is ignored. Size and data aren't checked here but go to the state's write as they
// came.
OSStatus AudioObjectSetPropertyData(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                    std::uint32_t, const void*, std::uint32_t size, const void* data)
{
    if (address == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = state.takeFailure(Call::SET_DATA, *address)) {
        return *failed;
    }
    return state.write(objectId, *address, size, data);
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* clientData)
{
    if (address == nullptr || listener == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = state.takeFailure(Call::ADD_LISTENER, *address)) {
        return *failed;
    }
    // The object id isn't checked here; the state decides on the registration and its status.
    return state.addListener(objectId, *address, listener, clientData);
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* clientData)
{
    if (address == nullptr || listener == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = state.takeFailure(Call::REMOVE_LISTENER, *address)) {
        return *failed;
    }
    // The lock goes along because removal waits for a running call of the listener, and that
    // listener may itself call these functions, which need the same lock. Waiting with it held
    // would deadlock.
    return state.removeListener(lock, objectId, *address, listener, clientData);
}

} // namespace platform
