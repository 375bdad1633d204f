// platform/coreaudio/CoreAudio.h — the target's audio hardware layer and its output unit, as the engine calls
// them: HAL objects (the system object, the HAL plug-in, devices, streams, aggregate devices) with properties
// addressed by selector, scope and element, property listeners, and the output unit that binds to a device and
// pulls audio through a render callback. On Linux a simulated HAL stands behind these calls; its devices come
// from a JSON description (SimulatedCoreAudio.h) and its listeners run on the layer's own notifier thread.
#pragma once

#include "platform/core_foundation/CFString.h"

#include <cstdint>

namespace platform {

using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;
using AudioDeviceID = AudioObjectID;
using AudioStreamID = AudioObjectID;
using AudioClassID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

/// The 32-bit code of four characters, most significant byte first.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) noexcept
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectSystemObject = 1;

constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCharCode("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCharCode("outp");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = fourCharCode("****");
constexpr AudioObjectPropertySelector kAudioObjectPropertySelectorWildcard = fourCharCode("****");
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMaster = 0;
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFF;

// The system object.
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCharCode("dev#");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice = fourCharCode("dIn ");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = fourCharCode("dOut");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyRunLoop = fourCharCode("rnlp");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDeviceForUID = fourCharCode("duid");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyPlugInForBundleID = fourCharCode("pibi");
// The HAL plug-in.
constexpr AudioObjectPropertySelector kAudioPlugInCreateAggregateDevice = fourCharCode("cagg");
constexpr AudioObjectPropertySelector kAudioPlugInDestroyAggregateDevice = fourCharCode("dagg");
// Aggregate devices.
constexpr AudioObjectPropertySelector kAudioAggregateDevicePropertyFullSubDeviceList = fourCharCode("grup");
// Objects and devices.
constexpr AudioObjectPropertySelector kAudioObjectPropertyClass = fourCharCode("clas");
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCharCode("lnam");
constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer = fourCharCode("lmak");
constexpr AudioObjectPropertySelector kAudioObjectPropertyElementName = fourCharCode("lchn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCharCode("uid ");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCharCode("livn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyIsHidden = fourCharCode("hidn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = fourCharCode("slay");
constexpr AudioObjectPropertySelector kAudioDevicePropertyChannelName = fourCharCode("chnm");
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourCharCode("nsrt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = fourCharCode("nsr#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = fourCharCode("fsiz");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSizeRange = fourCharCode("fsz#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = fourCharCode("ltnc");
constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = fourCharCode("saft");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCharCode("stm#");
constexpr AudioObjectPropertySelector kAudioStreamPropertyLatency = fourCharCode("ltnc");

constexpr AudioClassID kAudioDeviceClassID = fourCharCode("adev");
constexpr AudioClassID kAudioAggregateDeviceClassID = fourCharCode("aagg");
constexpr AudioClassID kAudioPlugInClassID = fourCharCode("plug");
constexpr AudioClassID kAudioStreamClassID = fourCharCode("astr");
constexpr AudioClassID kAudioSystemObjectClassID = fourCharCode("asys");

constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(fourCharCode("stop"));
constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(fourCharCode("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(fourCharCode("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(fourCharCode("!siz"));
constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(fourCharCode("nope"));
constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(fourCharCode("!obj"));
constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(fourCharCode("!dev"));
constexpr OSStatus kAudioHardwareBadStreamError = static_cast<OSStatus>(fourCharCode("!str"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = static_cast<OSStatus>(fourCharCode("unop"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = static_cast<OSStatus>(fourCharCode("!dat"));
constexpr OSStatus kAudioDevicePermissionsError = static_cast<OSStatus>(fourCharCode("!hog"));

struct AudioValueRange {
    double mMinimum;
    double mMaximum;
};

/// A lookup from an input value to an output value ('duid': a CFStringRef UID to an AudioDeviceID; 'pibi': a
/// CFStringRef bundle id to an AudioObjectID).
struct AudioValueTranslation {
    void* mInputData;
    std::uint32_t mInputDataSize;
    void* mOutputData;
    std::uint32_t mOutputDataSize;
};

struct AudioBuffer {
    std::uint32_t mNumberChannels;
    std::uint32_t mDataByteSize;
    void* mData;
};

/// mNumberBuffers buffers follow one another; the struct declares the first.
struct AudioBufferList {
    std::uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};

/// The bytes of an AudioBufferList of count buffers.
constexpr std::uint32_t audioBufferListSize(std::uint32_t count) noexcept
{
    return static_cast<std::uint32_t>(sizeof(AudioBufferList) + (count > 0 ? count - 1 : 0) * sizeof(AudioBuffer));
}

/// The qualifier of 'cagg': the new aggregate device's name, UID and whether only this process sees it. The
/// target passes a dictionary with the keys "name", "uid" and "private"; this layer has no dictionaries.
struct AudioAggregateDeviceDescription {
    CFStringRef name;
    CFStringRef uid;
    std::int32_t isPrivate;
};

/// Called on the layer's notifier thread with the addresses that changed on one object.
using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID objectId, std::uint32_t addressCount,
                                                     const AudioObjectPropertyAddress* addresses, void* clientData);

// The HAL calls. All are thread-safe. A listener proc may call them; removing a listener waits until a call of
// it on the notifier thread has returned, unless the notifier thread itself removes it.

bool AudioObjectHasProperty(AudioObjectID objectId, const AudioObjectPropertyAddress* address);
OSStatus AudioObjectIsPropertySettable(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                       bool* settable);
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                        std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* size);
/// ioSize: the room in data on entry, the bytes written on return. Strings ('uid ', 'lnam', 'lmak', 'lchn')
/// come as new CFStringRefs that the caller releases.
OSStatus AudioObjectGetPropertyData(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* ioSize,
                                    void* data);
OSStatus AudioObjectSetPropertyData(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t size,
                                    const void* data);
OSStatus AudioObjectAddPropertyListener(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* clientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID objectId, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* clientData);

// The output unit.

using AudioUnitPropertyID = std::uint32_t;
using AudioUnitScope = std::uint32_t;
using AudioUnitElement = std::uint32_t;
using AudioUnitRenderActionFlags = std::uint32_t;

struct AudioComponentDescription {
    std::uint32_t componentType;
    std::uint32_t componentSubType;
    std::uint32_t componentManufacturer;
    std::uint32_t componentFlags;
    std::uint32_t componentFlagsMask;
};

struct OpaqueAudioComponent;
using AudioComponent = OpaqueAudioComponent*;
struct OpaqueAudioComponentInstance;
using AudioComponentInstance = OpaqueAudioComponentInstance*;
using AudioUnit = AudioComponentInstance;

constexpr std::uint32_t kAudioUnitType_Output = fourCharCode("auou");
constexpr std::uint32_t kAudioUnitSubType_HALOutput = fourCharCode("ahal");
constexpr std::uint32_t kAudioUnitManufacturer_Apple = fourCharCode("appl");

constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;

constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;
constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = 2000;
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_ChannelMap = 2002;
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;

constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
constexpr OSStatus kAudioUnitErr_InvalidFile = -10871;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
constexpr OSStatus kAudioUnitErr_PropertyNotInUse = -10850;
constexpr OSStatus kAudioUnitErr_Initialized = -10849;
constexpr OSStatus kAudioUnitErr_InvalidOfflineRender = -10848;
constexpr OSStatus kAudioUnitErr_Unauthorized = -10847;

constexpr std::uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr std::uint32_t kAudioFormatFlagIsFloat = 1;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 8;

struct AudioStreamBasicDescription {
    double mSampleRate;
    std::uint32_t mFormatID;
    std::uint32_t mFormatFlags;
    std::uint32_t mBytesPerPacket;
    std::uint32_t mFramesPerPacket;
    std::uint32_t mBytesPerFrame;
    std::uint32_t mChannelsPerFrame;
    std::uint32_t mBitsPerChannel;
    std::uint32_t mReserved;
};

constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1;
constexpr std::uint32_t kAudioTimeStampHostTimeValid = 2;
constexpr std::uint32_t kAudioTimeStampRateScalarValid = 4;

struct AudioTimeStamp {
    double mSampleTime;
    std::uint64_t mHostTime;
    double mRateScalar;
    std::uint64_t mWordClockTime;
    std::uint32_t mFlags;
    std::uint32_t mReserved;
};

using AURenderCallback = OSStatus (*)(void* refCon, AudioUnitRenderActionFlags* actionFlags,
                                      const AudioTimeStamp* timeStamp, std::uint32_t busNumber,
                                      std::uint32_t frameCount, AudioBufferList* data);

struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};

/// The component after previous (null: the first) that matches description; null when none does.
AudioComponent AudioComponentFindNext(AudioComponent previous, const AudioComponentDescription* description);
OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* description);
OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* instance);
/// Stops the unit's render thread (waiting for its current cycle) and frees the unit.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance);
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, std::uint32_t size);
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, void* data, std::uint32_t* ioSize);
OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
/// Starts the render thread on the bound device's clock (unless the description turns it off).
OSStatus AudioOutputUnitStart(AudioUnit unit);
/// Stops the render thread, waiting for its current cycle unless called from inside it.
OSStatus AudioOutputUnitStop(AudioUnit unit);
/// Bus 1: fills the list's first buffer with frameCount frames of the bound device's scripted input.
/// Realtime-safe: yes.
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timeStamp,
                         std::uint32_t busNumber, std::uint32_t frameCount, AudioBufferList* data);

} // namespace platform
