/*
 * Plays and records through one CoreAudio output unit. Opening picks the device to use, joining
 * separate input and output devices in the aggregate device, agrees on a rate and buffer size,
 * then adds listeners and sets up the unit. While it runs, the audio thread fetches the input,
 * hands the block to the engine and silences the output channels the engine did not write. The
 * HAL's notification thread watches for changes of rate, size or presence, and mutes or ends the
 * audio thread. Atomics such as mOpen, mSilenced and mCurrentOutput carry state between these
 * threads.
 */
#include "engine/audio_hosts/CoreAudioIoDevice.h"

#include "engine/audio_io/CoreAudioUtilities.h"
#include "engine/audio_hosts/CoreAudioActions.h"
#include "engine/audio_hosts/CoreAudioHostApi.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/model/preferences/AudioIoDevice.h"

#include "orrery/core/ObjectManager.h"

#include "platform/host_time/HostTime.h"
#include "platform/run_loop/CFRunLoop.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kst::preferences {

using namespace platform;
namespace utilities = CoreAudioUtilities;

namespace {

/// A failed HAL or unit call without a step of its own: open turns it into its own failure.
struct StatusFailure {
    OSStatus status;
};

void check(OSStatus status)
{
    if (status != 0) {
        throw StatusFailure{status};
    }
}

constexpr AudioObjectPropertyAddress global(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

constexpr AudioObjectPropertyAddress IS_ALIVE = global(kAudioDevicePropertyDeviceIsAlive);
constexpr AudioObjectPropertyAddress NOMINAL_RATE = global(kAudioDevicePropertyNominalSampleRate);
constexpr AudioObjectPropertyAddress BUFFER_SIZE = global(kAudioDevicePropertyBufferFrameSize);

// For values that opening cannot do without: a failure throws StatusFailure, so it belongs on the
// paths below open, which catches it.
template <typename T>
T read(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    T value{};
    std::uint32_t size = sizeof(value);
    check(AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value));
    return value;
}

// For places where a failure is an answer in itself, such as a device that is gone. It does not
// throw, so the listener can use it on the HAL's thread.
template <typename T>
bool tryRead(AudioObjectID object, const AudioObjectPropertyAddress& address, T& value)
{
    std::uint32_t size = sizeof(value);
    return AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value) == 0;
}

void printLine(const std::string& text)
{
    base::core::System::getOutputStream()->println(base::core::String(text.c_str()));
}

void printError(const std::string& text)
{
    base::core::System::getErrorStream()->println(base::core::String(text.c_str()));
}

// Packed 32-bit float with interleaved channels: for two channels a frame is 4 * 2 = 8 bytes, and
// each packet is one frame. The non-interleaved flag is left out, so all channels share one
// buffer, which render and renderInput rely on when they use the first buffer alone.
AudioStreamBasicDescription floatFormat(std::uint32_t sampleRate, std::uint32_t channels)
{
    return {static_cast<double>(sampleRate),
            kAudioFormatLinearPCM,
            kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
            4 * channels,
            1,
            4 * channels,
            channels,
            32,
            0};
}

// Lets the calling thread's run loop handle what is pending while a device settles. The false
// argument keeps it running after the first source has been handled. CFRunLoop takes seconds, so
// 250 ms becomes 0.25.
void runRunLoop(std::chrono::milliseconds time)
{
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, static_cast<double>(time.count()) / 1000.0, false);
}

// Made before any callback, so that the audio thread never builds a String.
const base::core::String BLOCK_SIZE_CHANGED("Block size changed");
const base::core::String BUFFER_SIZE_CHANGED("Buffer size changed");
const base::core::String SAMPLE_RATE_CHANGED("Sample rate changed");
const base::core::String NO_LONGER_ALIVE("Device is no longer alive");

// mWrittenOutputs holds one bit per output channel in words of this many bits: channel 70 is bit 6
// of word 1.
constexpr std::uint32_t BITS = 64;

/// The first channel in [from, end) whose written bit is written, else end. Channels past the set's words count
/// as unwritten.
std::uint32_t findChannel(const std::vector<std::uint64_t>& set, std::uint32_t from, std::uint32_t end, bool written)
{
    const auto tracked = static_cast<std::uint32_t>(std::min<std::size_t>(end, set.size() * BITS));
    for (std::uint32_t channel = from; channel < tracked;) {
        // Inverting the word turns a search for an unwritten channel into a search for a set bit,
        // and the shift drops the channels below the start. With channels 0 and 1 written, a
        // search from 0 for an unwritten one skips two zero bits and finds 2.
        const std::uint64_t word = (written ? set[channel / BITS] : ~set[channel / BITS]) >> (channel % BITS);
        if (word != 0) {
            const std::uint32_t found = channel + static_cast<std::uint32_t>(std::countr_zero(word));
            // The last word may have bits past the tracked channels, and inverted they look
            // unwritten. With 8 channels all written, the first such bit is 8, which is no
            // channel, so the limit is returned.
            return found < tracked ? found : (written ? end : tracked);
        }
        // Goes to the first bit of the next word, so a word without a match costs one step instead
        // of one for each channel.
        channel = (channel / BITS + 1) * BITS;
    }
    return written ? end : std::max(from, tracked);
}

} // namespace

// Finds the output unit's component and stores the ids, but opens nothing and changes no device.
// mObjectManager can be null, and propertyChanged checks it before posting.
CoreAudioIoDevice::CoreAudioIoDevice(CoreAudioHostApi& hostApi, AudioObjectID pluginId, AudioDeviceID outputId,
                                     AudioDeviceID inputId, std::uint32_t sampleRate, std::uint32_t bufferSize,
                                     AudioDeviceID aggregateId)
    : mHostApi(hostApi), mPluginId(pluginId), mAggregateId(aggregateId), mSampleRate(sampleRate),
      mBufferSize(bufferSize)
{
    const AudioComponentDescription wanted{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                           kAudioUnitManufacturer_Apple, 0, 0};
    mComponent = AudioComponentFindNext(nullptr, &wanted);
    if (mComponent != nullptr) {
        AudioComponentGetDescription(mComponent, &mDescription);
    }
    mObjectManager = orrery::core::ObjectManager::getObjectManager(&hostApi);
    mOutputDevice = outputId;
    mInputDevice = inputId;
}

CoreAudioIoDevice::~CoreAudioIoDevice()
{
    // An open device goes through the full close, which reports its failures. The rest is for a
    // device whose open failed midway, or which was closed before.
    if (mOpen.load(std::memory_order_acquire)) {
        close();
        return;
    }
    // What a failed open made, if anything: a listener that was never added answers an error, which says nothing.
    if (mOutputUnit != nullptr) {
        AudioComponentInstanceDispose(mOutputUnit);
    }
    for (const AudioObjectPropertyAddress& address : {IS_ALIVE, NOMINAL_RATE, BUFFER_SIZE}) {
        AudioObjectRemovePropertyListener(mOutputDevice, &address, devicePropertyListener, this);
    }
    if (mInputDevice != mOutputDevice) {
        AudioObjectRemovePropertyListener(mInputDevice, &IS_ALIVE, devicePropertyListener, this);
    }
}

void CoreAudioIoDevice::open()
{
    printLine("Opening CoreAudio device ...");
    mOutputLatencyNs = 0;
    // The latency in nanoseconds is worked out in the first callback after each open, because it
    // needs the rate scalar of a real time stamp.
    mFirstCallback = true;
    try {
        openDevice();
    } catch (const StatusFailure& failure) {
        printError("Error opening CoreAudio device" + std::to_string(failure.status));
        throw base::core::IOException("Error opening CoreAudio device");
    }
    // Set last, so that the listener, which loads it with acquire, ignores notifications until the
    // device is fully set up. That includes changes which opening itself caused.
    mOpen.store(true, std::memory_order_release);
}

// The steps depend on each other. The channel counts and the used device come first; agreeFormat
// may change mSampleRate and mBufferSize, which then size the unit's buffers and formats and enter
// the latencies. It also runs before the listeners are added, so the device's own setup is not
// taken for an outside change.
void CoreAudioIoDevice::openDevice()
{
    mOutputChannels = utilities::getTotalChannels(mOutputDevice, false);
    mInputChannels = mInputDevice != kAudioObjectUnknown ? utilities::getTotalChannels(mInputDevice, true) : 0;
    // An input device without input channels counts as no input, so the unit's input side stays
    // off.
    mHasInput = mInputChannels > 0;
    chooseUsedDevice();
    agreeFormat();
    addListeners();
    openOutputUnit();
    recordLatencies();
}

// mInputDevice decides between three cases: unknown means output only, the same id as the output
// means one device for both, and a different id means joining the two in the aggregate device.
void CoreAudioIoDevice::chooseUsedDevice()
{
    if (mInputDevice == kAudioObjectUnknown) {
        mUsedDevice = mOutputDevice;
        printLine("Using single CoreAudio device for audio output ...");
    } else if (mInputDevice == mOutputDevice) {
        mUsedDevice = mOutputDevice;
        printLine("Using single CoreAudio device for audio input and output ...");
    } else {
        joinDevices();
        mUsedDevice = mAggregateId;
        printLine("Using separate CoreAudio devices for audio input and output ...");
    }
}

// Brings both devices to the same rate and buffer size as far as each allows, before they become
// parts of one device. The waits give the HAL time to apply each change before the next step
// builds on it.
void CoreAudioIoDevice::joinDevices()
{
    const double rate = mSampleRate;
    const std::uint32_t frames = mBufferSize.load(std::memory_order_relaxed);
    for (const AudioDeviceID device : {mOutputDevice, mInputDevice}) {
        // A rate the device does not support is not forced on it; agreeFormat later settles the
        // rate on the joined device.
        if (utilities::isValidNominalSampleRate(device, rate)) {
            check(AudioObjectSetPropertyData(device, &NOMINAL_RATE, 0, nullptr, sizeof(rate), &rate));
        }
        bool settable = false;
        check(AudioObjectIsPropertySettable(device, &BUFFER_SIZE, &settable));
        if (settable) {
            check(AudioObjectSetPropertyData(device, &BUFFER_SIZE, 0, nullptr, sizeof(frames), &frames));
        }
    }
    runRunLoop(utilities::getSettleTime());
    const AudioObjectPropertyAddress uidAddress = global(kAudioDevicePropertyDeviceUID);
    // The output comes first and the input second. The channel map in openOutputUnit counts on
    // this order.
    CFStringRef uids[2] = {read<CFStringRef>(mOutputDevice, uidAddress), nullptr};
    OSStatus status = kAudioHardwareNoError;
    if (!tryRead(mInputDevice, uidAddress, uids[1])) {
        // The check below throws, so the first string has to be released before it.
        CFRelease(uids[0]);
        check(kAudioHardwareBadDeviceError);
    }
    const AudioObjectPropertyAddress subDevices = global(kAudioAggregateDevicePropertyFullSubDeviceList);
    status = AudioObjectSetPropertyData(mAggregateId, &subDevices, 0, nullptr, sizeof(uids), uids);
    CFRelease(uids[0]);
    CFRelease(uids[1]);
    if (status != 0) {
        utilities::throwError("Could not initialize CoreAudio aggregate device", status);
    }
    runRunLoop(utilities::getSettleTime());
}

// Aims for the requested rate and buffer size, and writes back to mSampleRate or mBufferSize what
// the device will use instead. Later steps must read the members, not the values asked for.
void CoreAudioIoDevice::agreeFormat()
{
    const double requested = mSampleRate;
    const std::uint32_t frames = mBufferSize.load(std::memory_order_relaxed);
    bool settable = false;
    check(AudioObjectIsPropertySettable(mUsedDevice, &BUFFER_SIZE, &settable));
    const auto current = read<std::uint32_t>(mUsedDevice, BUFFER_SIZE);
    const double nominal = utilities::checkedNominalRate(read<double>(mUsedDevice, NOMINAL_RATE));
    const bool rateAvailable = utilities::isValidNominalSampleRate(mUsedDevice, requested);
    if (settable && current != frames) {
        printLine("CoreAudio device supports buffer size configuration");
        // Both values are changed in one go when both differ and the device supports the rate.
        if (rateAvailable && nominal != requested) {
            PatientSampleRateAndBufferSizeChange change(mUsedDevice, requested, frames);
            performPatientPropertyChange(change);
        } else {
            // The device keeps its rate and the engine adapts: asked for 96000 on a device that
            // runs at 48000 and does not offer 96000, mSampleRate becomes 48000, and only the
            // buffer size is changed.
            mSampleRate = static_cast<std::uint32_t>(nominal);
            PatientBufferSizeChange change(mUsedDevice, frames);
            performPatientPropertyChange(change);
        }
        return;
    }
    if (nominal == requested) {
        return;
    }
    mBufferSize.store(current, std::memory_order_relaxed);
    printLine("CoreAudio device does not support buffer size configuration, using device buffer size " +
              std::to_string(current));
    if (rateAvailable) {
        PatientSampleRateChange change(mUsedDevice, requested);
        performPatientPropertyChange(change);
    } else {
        // The rate is not available on this device, so its current one is adopted.
        mSampleRate = static_cast<std::uint32_t>(nominal);
    }
}

// The listeners sit on the real devices and not on the aggregate one. Rate and size are watched on
// the output; a separate input is watched for vanishing alone. If one addition fails, the
// destructor takes away those made before it.
void CoreAudioIoDevice::addListeners()
{
    for (const AudioObjectPropertyAddress& address : {IS_ALIVE, NOMINAL_RATE, BUFFER_SIZE}) {
        check(AudioObjectAddPropertyListener(mOutputDevice, &address, devicePropertyListener, this));
    }
    if (mInputDevice != kAudioObjectUnknown && mInputDevice != mOutputDevice) {
        check(AudioObjectAddPropertyListener(mInputDevice, &IS_ALIVE, devicePropertyListener, this));
    }
}

void CoreAudioIoDevice::setUnitProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                        const void* data, std::uint32_t size, const char* message)
{
    if (const OSStatus status = AudioUnitSetProperty(mOutputUnit, property, scope, element, data, size);
        status != 0) {
        utilities::throwError(message, status);
    }
}

// Configures the unit completely before initialising it. Element 1 is its input side, coming from
// the hardware, and element 0 its output side. IO is switched on or off before the device is
// bound, as the unit expects. If a step throws, the unit stays in mOutputUnit for the destructor
// to dispose of.
void CoreAudioIoDevice::openOutputUnit()
{
    if (const OSStatus status = AudioComponentInstanceNew(mComponent, &mOutputUnit); status != 0) {
        // Makes sure that the destructor does not dispose of a unit that was not created.
        mOutputUnit = nullptr;
        utilities::throwError("Could not open AUHAL", status);
    }
    const std::uint32_t frames = mBufferSize.load(std::memory_order_relaxed);
    const std::uint32_t enableInput = mHasInput ? 1 : 0;
    const std::uint32_t enableOutput = 1;
    setUnitProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &enableInput, 4,
                    "Could not open AUHAL");
    setUnitProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &enableOutput, 4,
                    "Could not enable IO on AUHAL");
    AudioDeviceID bound = 0;
    std::uint32_t size = sizeof(bound);
    if (const OSStatus status = AudioUnitGetProperty(mOutputUnit, kAudioOutputUnitProperty_CurrentDevice,
                                                     kAudioUnitScope_Global, 0, &bound, &size);
        status != 0) {
        utilities::throwError("Could not get AUHAL device", status);
    }
    setUnitProperty(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &mUsedDevice, 4,
                    "Could not set AUHAL device");
    setUnitProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, 4,
                    "Could not set output's maximum frames per slice");
    if (mHasInput) {
        setUnitProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 1, &frames, 4,
                        "Could not set input's maximum frames per slice");
        // Allocated here so that the audio thread need not do it: 256 frames of two channels take
        // 512 floats. renderInput holds itself to this size.
        mInputSamples.assign(static_cast<std::size_t>(frames) * mInputChannels, 0.0f);
        // On the input side it is the output scope that delivers samples to this program, so the
        // format wanted goes there.
        const AudioStreamBasicDescription format = floatFormat(mSampleRate, mInputChannels);
        setUnitProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &format, sizeof(format),
                        "Could not set AUHAL output stream format");
        if (mInputDevice != mOutputDevice) {
            // The aggregate device lists the output device's input channels first.
            const std::uint32_t first = utilities::getTotalChannels(mOutputDevice, true);
            std::vector<std::int32_t> map(mInputChannels);
            for (std::uint32_t index = 0; index < mInputChannels; ++index) {
                // Skips the input channels that belong to the output device: if that device has 2
                // and the input device has 4, the map is 2, 3, 4, 5.
                map[index] = static_cast<std::int32_t>(first + index);
            }
            setUnitProperty(kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 1, map.data(),
                            static_cast<std::uint32_t>(map.size() * sizeof(std::int32_t)),
                            "Could not set AUHAL output channel map");
        }
    }
    const AudioStreamBasicDescription format = floatFormat(mSampleRate, mOutputChannels);
    setUnitProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof(format),
                    "Could not set AUHAL input stream format");
    // Rounds up to whole words: 2 channels need one word and 65 need two. There is one even for
    // zero channels, so the set is not empty.
    mWrittenOutputs.assign(std::max<std::size_t>(1, (mOutputChannels + BITS - 1) / BITS), 0);
    const AURenderCallbackStruct callback{renderCallback, this};
    const bool inputOnly = mHasInput && mOutputChannels == 0;
    AudioUnitSetProperty(mOutputUnit, kAudioUnitProperty_SetRenderCallback,
                         inputOnly ? kAudioUnitScope_Output : kAudioUnitScope_Input, inputOnly ? 1 : 0, &callback,
                         sizeof(callback));
    // Initialising comes last, since formats and the maximum slice size are to be set on an
    // uninitialised unit, and the buffers above must exist before the first callback.
    if (const OSStatus status = AudioUnitInitialize(mOutputUnit); status != 0) {
        utilities::throwError("Could not initialize CoreAudio device", status);
    }
}

// Adds up the device's latency, its safety offset and the latency of its first stream, in frames:
// 24 + 50 + 12 gives 86. The buffer is not part of it; recordLatencies adds that.
std::uint32_t CoreAudioIoDevice::getDeviceLatency(bool isInput) const
{
    if (mUsedDevice == kAudioObjectUnknown) {
        return 0;
    }
    const AudioObjectPropertyScope scope = isInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
    std::uint32_t latency = read<std::uint32_t>(mUsedDevice, {kAudioDevicePropertyLatency, scope, 0}) +
                            read<std::uint32_t>(mUsedDevice, {kAudioDevicePropertySafetyOffset, scope, 0});
    const AudioObjectPropertyAddress streams{kAudioDevicePropertyStreams, scope, 0};
    std::uint32_t size = 0;
    check(AudioObjectGetPropertyDataSize(mUsedDevice, &streams, 0, nullptr, &size));
    // A direction without streams yields size 0, and reading ids[0] would then run past the empty
    // vector.
    if (size >= sizeof(AudioStreamID)) {
        std::vector<AudioStreamID> ids(size / sizeof(AudioStreamID));
        check(AudioObjectGetPropertyData(mUsedDevice, &streams, 0, nullptr, &size, ids.data()));
        std::uint32_t streamLatency = 0;
        const AudioObjectPropertyAddress address = global(kAudioStreamPropertyLatency);
        std::uint32_t latencySize = sizeof(streamLatency);
        if (const OSStatus status =
                AudioObjectGetPropertyData(ids[0], &address, 0, nullptr, &latencySize, &streamLatency);
            status != 0) {
            utilities::reportError("Could not calculate CoreAudio latency", status);
            // A missing stream latency makes the result less exact but does not stop the opening,
            // unlike the reads above, which throw.
            streamLatency = 0;
        }
        latency += streamLatency;
    }
    return latency;
}

base::core::String CoreAudioIoDevice::getDeviceIdentifier() const
{
    // Answers from the host API's current selection, not from mOutputDevice, so it follows a
    // change of selection and also works after close has cleared the ids.
    const auto* output = dynamic_cast<const AudioIoDevice*>(mHostApi.getSelectedAudioOutputDevice());
    return output != nullptr ? output->getIdentifier() : base::core::String();
}

base::core::String CoreAudioIoDevice::getDeviceName() const
{
    const auto* output = dynamic_cast<const AudioIoDevice*>(mHostApi.getSelectedAudioOutputDevice());
    return output != nullptr ? output->getName() : base::core::String();
}

void CoreAudioIoDevice::recordLatencies()
{
    const std::uint32_t frames = mBufferSize.load(std::memory_order_relaxed);
    mOutputLatency = getDeviceLatency(false);
    // The total adds one buffer: 86 frames of device latency and a buffer of 256 make 342. The
    // model gets the total, while render uses mOutputLatency without the buffer for its time
    // stamps.
    mOutputLatencyTotal = mOutputLatency + frames;
    if (auto* output = dynamic_cast<AudioIoDevice*>(mHostApi.getSelectedAudioOutputDevice())) {
        output->changeActiveOutputLatency(static_cast<std::int32_t>(mOutputLatencyTotal));
    }
    // Without a selected input the input latencies are left as they are.
    if (auto* input = dynamic_cast<AudioIoDevice*>(mHostApi.getSelectedAudioInputDevice())) {
        mInputLatency = getDeviceLatency(true);
        mInputLatencyTotal = mInputLatency + frames;
        input->changeActiveInputLatency(static_cast<std::int32_t>(mInputLatencyTotal));
    }
}

// Does nothing on a device that is not open, so it can be called twice. Failures are reported and
// not thrown, so each later step still runs.
void CoreAudioIoDevice::close()
{
    if (!mOpen.load(std::memory_order_acquire)) {
        return;
    }
    printLine("Closing CoreAudio device ...");
    // The listener returns at once from here on; removing it below waits for a call in flight.
    mOpen.store(false, std::memory_order_release);
    if (mOutputUnit != nullptr) {
        if (const OSStatus status = AudioUnitUninitialize(mOutputUnit); status != 0) {
            utilities::reportError("Could not uninitialize CoreAudio device", status);
        }
        // Freed after the unit has been uninitialised, because renderInput lets the unit write
        // into this memory.
        mInputSamples = {};
        if (const OSStatus status = AudioComponentInstanceDispose(mOutputUnit); status != 0) {
            printError("Error closing AUHAL. " + std::to_string(status));
        }
        mOutputUnit = nullptr;
    }
    removeListeners();
    // Cleared after removeListeners, which needs the ids to know where the listeners sit.
    mUsedDevice = kAudioObjectUnknown;
    mInputDevice = kAudioObjectUnknown;
    mOutputDevice = kAudioObjectUnknown;
    mInputChannels = 0;
    mOutputChannels = 0;
}

void CoreAudioIoDevice::removeListeners()
{
    std::uint32_t alive = 0;
    // The read serves as a probe: a device that no longer answers has gone, and there is nothing
    // left to remove a listener from. The value itself does not matter.
    if (mOutputDevice != kAudioObjectUnknown && tryRead(mOutputDevice, IS_ALIVE, alive)) {
        const std::pair<AudioObjectPropertyAddress, const char*> listeners[] = {
            {IS_ALIVE, "Could not remove is-alive listener on CoreAudio output device"},
            {NOMINAL_RATE, "Could not remove sample rate listener on CoreAudio output device"},
            {BUFFER_SIZE, "Could not remove buffer size listener on CoreAudio output device"}};
        for (const auto& [address, message] : listeners) {
            if (const OSStatus status =
                    AudioObjectRemovePropertyListener(mOutputDevice, &address, devicePropertyListener, this);
                status != 0) {
                utilities::reportError(message, status);
            }
        }
    }
    // The test against the output device mirrors addListeners: when both are one device, no
    // separate input listener was added.
    if (mInputDevice != kAudioObjectUnknown && mInputDevice != mOutputDevice && tryRead(mInputDevice, IS_ALIVE, alive)) {
        if (const OSStatus status =
                AudioObjectRemovePropertyListener(mInputDevice, &IS_ALIVE, devicePropertyListener, this);
            status != 0) {
            utilities::reportError("Could not remove is-alive listener on CoreAudio input device", status);
        }
    }
}

void CoreAudioIoDevice::doStartProcessing()
{
    if (const OSStatus status = AudioOutputUnitStart(mOutputUnit); status != 0) {
        utilities::throwError("Error while starting audio IO processing", status);
    }
    // Set only after the unit has started. Until then propertyChanged does not treat a vanished
    // device as the death of the audio thread.
    mProcessingStarted.store(true, std::memory_order_relaxed);
}

void CoreAudioIoDevice::doStopProcessing()
{
    // Cleared before the unit stops, so that a device which vanishes during the stop is not
    // reported as a death.
    mProcessingStarted.store(false, std::memory_order_relaxed);
    // A closed device has no unit left to stop.
    if (mOutputUnit == nullptr) {
        return;
    }
    if (const OSStatus status = AudioOutputUnitStop(mOutputUnit); status != 0) {
        utilities::throwError("Error while stopping audio IO processing", status);
    }
    mCurrentOutput.store(nullptr, std::memory_order_release);
}

void CoreAudioIoDevice::stopProcessingAndClose()
{
    // The stop needs the unit, which close disposes of and sets to null.
    doStopProcessing();
    close();
}

// Touches no samples: it forgets which channels were written, and silenceUnwritten then clears
// those channels at the end of the callback.
void CoreAudioIoDevice::silenceOutputs()
{
    std::fill(mWrittenOutputs.begin(), mWrittenOutputs.end(), 0);
}

OSStatus CoreAudioIoDevice::renderCallback(void* refCon, AudioUnitRenderActionFlags*,
                                           const AudioTimeStamp* timeStamp, std::uint32_t, std::uint32_t frameCount,
                                           AudioBufferList* data)
{
    return static_cast<CoreAudioIoDevice*>(refCon)->render(timeStamp, frameCount, data);
}

// Runs on the audio thread once per block. It clears the written marks, fetches the input, refuses
// blocks it cannot process, hands the output buffer to the engine for the time of beginCallback
// and finally silences what was left unwritten.
OSStatus CoreAudioIoDevice::render(const AudioTimeStamp* timeStamp, std::uint32_t frames, AudioBufferList* data)
{
    AudioBuffer* buffer = data != nullptr && data->mNumberBuffers > 0 ? &data->mBuffers[0] : nullptr;
    auto* samples = buffer != nullptr ? static_cast<float*>(buffer->mData) : nullptr;
    const std::uint32_t channels = buffer != nullptr ? buffer->mNumberChannels : 0;
    // Counts floats, not bytes: 2048 bytes hold 512, which is 256 frames of two channels. A buffer
    // without data has room 0, so the fill below touches nothing.
    const std::size_t room = samples != nullptr ? buffer->mDataByteSize / sizeof(float) : 0;
    const std::size_t needed = static_cast<std::size_t>(frames) * channels;
    silenceOutputs();
    if (mHasInput) {
        renderInput(frames);
    }
    if (room < needed) {
        // A buffer that cannot hold the block: silence what it has, and run no block into it.
        std::fill_n(samples, room, 0.0f);
        return 0;
    }
    // propertyChanged sets this when the device's rate or size no longer matches. The block is
    // muted and the engine is not run.
    if (mSilenced.load(std::memory_order_relaxed)) {
        std::fill_n(samples, needed, 0.0f);
        return 0;
    }
    const std::uint32_t bufferSize = mBufferSize.load(std::memory_order_relaxed);
    // The engine is run with whole blocks of the agreed size, so a block of another length ends
    // the audio thread instead of being processed in part.
    if (frames != bufferSize) {
        audioThreadDied(BLOCK_SIZE_CHANGED, true, CLOSE_NORMALLY);
        return frames > bufferSize ? kAudioUnitErr_TooManyFramesToProcess : kAudioUnitErr_CannotDoInCurrentContext;
    }
    if (mFirstCallback) {
        const bool scalarValid = timeStamp != nullptr && (timeStamp->mFlags & kAudioTimeStampRateScalarValid) != 0;
        const double scalar = scalarValid ? timeStamp->mRateScalar : 1.0;
        // Turns frames into nanoseconds: 480 frames at 48000 with a scalar of 1.0 give 10000000,
        // or 10 ms. The scalar corrects for a device clock that runs faster or slower than its
        // nominal rate.
        mOutputLatencyNs = static_cast<std::uint64_t>(scalar * mOutputLatency * 1.0e9 / getSampleRate());
        mFirstCallback = false;
    }
    // writeOutputs checks its ranges against these two, so they are set before the buffer is
    // handed over.
    mCurrentChannels = channels;
    mCurrentFrames = frames;
    mCurrentOutput.store(data, std::memory_order_relaxed);
    const std::uint64_t hostNs = timeStamp != nullptr ? AudioConvertHostTimeToNanos(timeStamp->mHostTime) : 0;
    if (!hasAudioThreadDied() && isOpen() && isProcessing()) {
        // The time passed on is the block's host time plus the output latency, both in
        // nanoseconds.
        beginCallback(bufferSize, static_cast<std::int64_t>(hostNs + mOutputLatencyNs));
        if (hasAudioThreadDied()) {
            // The device died during the callback. Dropping the marks silences the whole block, so
            // that a partly written one is not played.
            silenceOutputs();
        }
    } else {
        silenceOutputs();
    }
    // Only this thread reads the hand-over (writeOutputs on the dummy thread returns early): the release is for
    // the stop, which clears it from the document thread.
    mCurrentOutput.store(nullptr, std::memory_order_release);
    silenceUnwritten(samples, channels, bufferSize);
    return 0;
}

void CoreAudioIoDevice::silenceUnwritten(float* samples, std::uint32_t channels, std::uint32_t frames) const
{
    const std::uint32_t firstSilent = findChannel(mWrittenOutputs, 0, channels, false);
    // Nothing was written, so the whole block is cleared with one fill instead of row by row. This
    // is also the path after silenceOutputs.
    if (firstSilent == 0 && findChannel(mWrittenOutputs, 0, channels, true) == channels) {
        std::fill_n(samples, static_cast<std::size_t>(frames) * channels, 0.0f);
        return;
    }
    // Each run of unwritten channels is found once, from the set's words, and cleared down the frames.
    for (std::uint32_t start = firstSilent; start < channels;) {
        const std::uint32_t end = findChannel(mWrittenOutputs, start, channels, true);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            // Samples are interleaved, so a run of neighbouring channels is contiguous only within
            // one frame.
            float* const row = samples + static_cast<std::size_t>(frame) * channels;
            std::fill(row + start, row + end, 0.0f);
        }
        start = findChannel(mWrittenOutputs, end, channels, false);
    }
}

void CoreAudioIoDevice::renderInput(std::uint32_t frames)
{
    // Holds the buffer size given to the unit to what mInputSamples has room for: 512 floats at
    // two channels fit 256 frames. The max avoids a division by zero when there are no input
    // channels.
    const std::uint32_t fitting = std::min<std::uint32_t>(
        frames, static_cast<std::uint32_t>(mInputSamples.size() / std::max<std::uint32_t>(1, mInputChannels)));
    AudioBufferList input{1, {{mInputChannels, static_cast<std::uint32_t>(fitting * mInputChannels * sizeof(float)),
                               mInputSamples.data()}}};
    AudioUnitRenderActionFlags flags = 0;
    if (AudioUnitRender(mOutputUnit, &flags, nullptr, 1, frames, &input) != 0) {
        // Zeroed so that readInputs delivers silence and not the samples of the block before.
        std::fill(mInputSamples.begin(), mInputSamples.end(), 0.0f);
        printError("Failed to render audio input");
    }
}

void CoreAudioIoDevice::readInputs(engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t,
                                   std::uint32_t frames, std::uint32_t frameOffset)
{
    // After a death the dummy audio thread runs the engine: the buffers belong to the render thread.
    const std::size_t end = (static_cast<std::size_t>(frameOffset) + frames) * mInputChannels;
    if (hasAudioThreadDied() || mInputChannels == 0 || end > mInputSamples.size()) {
        return;
    }
    buffer.fromChannelArray(mInputSamples.data() + static_cast<std::size_t>(frameOffset) * mInputChannels, frames,
                            mInputChannels, channelMap);
}

// Copies a piece of the engine's block into the device's buffer and marks its channels as written.
// It works only inside beginCallback, since mCurrentOutput is null at other times.
void CoreAudioIoDevice::writeOutputs(const engine::AudioBuffer& buffer, const std::int32_t* channelMap,
                                     std::uint32_t channelCount, std::uint32_t frames, std::uint32_t frameOffset)
{
    if (hasAudioThreadDied()) {
        return;
    }
    AudioBufferList* list = mCurrentOutput.load(std::memory_order_relaxed);
    // The sum is made in 64 bits, because a large offset could wrap around in 32 bits and pass the
    // test.
    if (list == nullptr || list->mNumberBuffers == 0 || list->mBuffers[0].mData == nullptr ||
        static_cast<std::uint64_t>(frameOffset) + frames > mCurrentFrames) {
        return;
    }
    // Moves ahead by whole frames: offset 128 at two channels starts at float 256.
    auto* target = static_cast<float*>(list->mBuffers[0].mData) + static_cast<std::size_t>(frameOffset) * mCurrentChannels;
    buffer.toChannelArray(target, frames, mCurrentChannels, channelMap, true);
    const std::uint32_t tracked = std::min<std::uint32_t>(
        mCurrentChannels, static_cast<std::uint32_t>(mWrittenOutputs.size()) * BITS);
    for (std::uint32_t index = 0; index < channelCount; ++index) {
        const std::int32_t channel = channelMap[index];
        // A negative entry in the map stands for no device channel and is passed over, and so is
        // one beyond the tracked channels. The mark counts for the whole block, not for the frames
        // of this piece, so a block written in pieces has to cover all its frames.
        if (channel >= 0 && static_cast<std::uint32_t>(channel) < tracked) {
            mWrittenOutputs[static_cast<std::uint32_t>(channel) / BITS] |= std::uint64_t{1} << (channel % BITS);
        }
    }
}

OSStatus CoreAudioIoDevice::devicePropertyListener(AudioObjectID object, std::uint32_t count,
                                                   const AudioObjectPropertyAddress* addresses, void* clientData)
{
    auto* device = static_cast<CoreAudioIoDevice*>(clientData);
    NotificationHolds holds;
    for (std::uint32_t index = 0; device != nullptr && addresses != nullptr && index < count; ++index) {
        // Checked again for each address, because close may run on another thread while this loop
        // is under way.
        if (device->mOpen.load(std::memory_order_acquire)) {
            device->propertyChanged(object, addresses[index], holds);
        }
    }
    return 0;
}

// Runs on the HAL's notification thread. The model is not changed here: new values travel in
// posted actions, while the audio thread is told directly through mSilenced and audioThreadDied.
void CoreAudioIoDevice::propertyChanged(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                        NotificationHolds& holds)
{
    switch (address.mSelector) {
    case kAudioDevicePropertyBufferFrameSize: {
        std::uint32_t frames = 0;
        const std::uint32_t current = mBufferSize.load(std::memory_order_relaxed);
        if (tryRead(object, BUFFER_SIZE, frames) && frames != current) {
            printLine("CoreAudio: buffer size changed from " + std::to_string(current) + " to " +
                      std::to_string(frames));
            // Muted before the action is posted, so the audio thread goes silent without waiting
            // for the document thread.
            mSilenced.store(true, std::memory_order_relaxed);
            if (mObjectManager != nullptr) {
                holds.post(mHostApi, *mObjectManager,
                           new UpdateBufferSizeAction(mHostApi, static_cast<std::int32_t>(frames)));
            }
        }
        audioThreadDied(BUFFER_SIZE_CHANGED, true, CLOSE_NORMALLY);
        return;
    }
    case kAudioDevicePropertyNominalSampleRate: {
        double rate = 0.0;
        if (tryRead(object, NOMINAL_RATE, rate) && rate != mSampleRate) {
            printLine("CoreAudio: sample rate changed from " + std::to_string(mSampleRate) + " to " +
                      utilities::formatRate(rate));
            mSilenced.store(true, std::memory_order_relaxed);
            if (mObjectManager != nullptr) {
                // A rate beyond int32 is no rate the model can hold: the largest it can.
                const double hertz = std::clamp(std::round(rate), 0.0, 2147483647.0);
                holds.post(mHostApi, *mObjectManager,
                           new UpdateSampleRateAction(mHostApi, static_cast<std::int32_t>(hertz)));
            }
        }
        audioThreadDied(SAMPLE_RATE_CHANGED, true, CLOSE_NORMALLY);
        return;
    }
    case kAudioDevicePropertyDeviceIsAlive: {
        std::uint32_t alive = 0;
        // A device that no longer answers counts as gone.
        if (mProcessingStarted.load(std::memory_order_relaxed) && (!tryRead(object, IS_ALIVE, alive) || alive == 0)) {
            audioThreadDied(NO_LONGER_ALIVE, false, CLOSE_NORMALLY);
        }
        return;
    }
    default:
        return;
    }
}

} // namespace kst::preferences
