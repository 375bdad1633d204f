// The output unit: one component (the HAL output unit), instances that keep what they were told, and a render
// thread per started instance that calls the render callback on the bound device's clock.
#include "platform/coreaudio/CoreAudio.h"

#include "platform/coreaudio/SimulatedCoreAudio.h"
#include "platform/coreaudio/internal/HalState.h"

#include "platform/host_time/HostTime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace platform {

struct OpaqueAudioComponent {
    AudioComponentDescription description;
};

// The fields fall into two groups. The first is read and written under the state's lock by the
// property, start and stop calls. The second is filled by AudioOutputUnitStart so that
// AudioUnitRender can work without taking that lock.
struct OpaqueAudioComponentInstance {
    // Under the state's lock.
    std::uint32_t inputEnabled = 0;
    // Playback is on and capture is off until EnableIO says otherwise.
    std::uint32_t outputEnabled = 1;
    // AudioUnitInitialize refuses the unit while this is still kAudioObjectUnknown.
    AudioDeviceID device = kAudioObjectUnknown;
    // The render loop takes this as its cycle length only when the bound device cannot be found;
    // otherwise the device's buffer size counts.
    std::uint32_t maximumFrames = 512;
    /// The format the callback's output has (input scope, element 0) and the one bus 1 renders (output scope,
    /// element 1).
    AudioStreamBasicDescription outputFormat{};
    // Zero channels until a StreamFormat write. AudioOutputUnitStart copies the channel count, so
    // a format written later reaches AudioUnitRender only at the next start.
    AudioStreamBasicDescription inputFormat{};
    std::vector<std::int32_t> channelMap;
    // inputProc stays null until SetRenderCallback; the render thread then produces silence.
    AURenderCallbackStruct callback{};
    bool initialised = false;
    bool started = false;
    std::thread renderThread;

    // Set by AudioOutputUnitStart before the render thread exists; read only by the rendering thread.
    std::vector<float> inputSignal;
    std::uint32_t inputChannels = 0;
    // Counts samples, not frames. Starting does not reset it, so a restarted unit goes on in the
    // signal from where it was.
    std::uint64_t inputPosition = 0;
    // The render loop's stop flag, atomic because the loop tests it without the state's lock.
    std::atomic<bool> running{false};
};

using coreaudio_internal::HalState;
using Call = SimulatedCoreAudio::Call;

namespace {

// The address of this object is the component handle: the component functions compare against it
// before they read through the pointer.
OpaqueAudioComponent halOutput{
    {kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0}};

// Failures of AudioUnitRender, which the audio thread calls: kept apart from the locked list.
std::atomic<int> renderFailures{0};
// What AudioUnitRender answers while renderFailures is not zero.
std::atomic<OSStatus> renderFailureStatus{0};

/// The capture keeps about ten seconds of 48 kHz stereo.
constexpr std::size_t CAPTURE_LIMIT = 10 * 48000 * 2;

// Looks up a scripted failure for a unit call, with property, scope and element in the places of
// an object address, so that units and HAL objects share one failure list. Calls without a
// property look up zeros. The caller holds the state's lock; an empty result means the call goes
// ahead.
std::optional<OSStatus> takeUnitFailure(HalState& state, Call call, AudioUnitPropertyID property = 0,
                                        AudioUnitScope scope = 0, AudioUnitElement element = 0)
{
    return state.takeFailure(call, {property, scope, element});
}

// Takes a value only when the size matches its type exactly, and leaves the target unchanged
// otherwise. The copy by memcpy puts no alignment demand on the caller's pointer.
template <typename T>
OSStatus readValue(const void* data, std::uint32_t size, T& value)
{
    if (data == nullptr || size != sizeof(T)) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    std::memcpy(&value, data, sizeof(T));
    return 0;
}

// The flags are compared as a whole, so a format with any further flag, such as non-interleaved,
// is refused. That keeps the samples in one interleaved buffer, as renderInto and AudioUnitRender
// lay them out. Stereo, for example, must have 4 * 2 = 8 bytes per frame.
bool isFloatPacked(const AudioStreamBasicDescription& format)
{
    return format.mFormatID == kAudioFormatLinearPCM &&
           format.mFormatFlags == (kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked) &&
           format.mBitsPerChannel == 32 &&
           format.mBytesPerFrame == 4 * format.mChannelsPerFrame;
}

// Runs under the state's lock, held by AudioUnitSetProperty, which logs the write when this
// returns 0. A refused value leaves the unit as it was.
OSStatus setProperty(HalState& state, AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                     AudioUnitElement element, const void* data, std::uint32_t size)
{
    switch (property) {
    case kAudioOutputUnitProperty_EnableIO: {
        // Element 1 is the capture side and element 0 the playback side. Here each is addressed by
        // the scope that faces the device; StreamFormat below uses the opposite scopes, which face
        // the client.
        const bool input = scope == kAudioUnitScope_Input && element == 1;
        const bool output = scope == kAudioUnitScope_Output && element == 0;
        if (!input && !output) {
            return kAudioUnitErr_InvalidElement;
        }
        // Input and output can be switched only before AudioUnitInitialize or after
        // AudioUnitUninitialize.
        if (unit->initialised) {
            return kAudioUnitErr_Initialized;
        }
        return readValue(data, size, input ? unit->inputEnabled : unit->outputEnabled);
    }
    case kAudioOutputUnitProperty_CurrentDevice: {
        AudioDeviceID device = 0;
        if (const OSStatus status = readValue(data, size, device); status != 0) {
            return status;
        }
        // The device must exist and be alive when it is bound. It can still vanish later, which is
        // why the render loop looks it up again in each cycle.
        const coreaudio_internal::Device* found = state.findDevice(device);
        if (found == nullptr || !found->alive) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        unit->device = device;
        return 0;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return readValue(data, size, unit->maximumFrames);
    case kAudioUnitProperty_StreamFormat: {
        const bool ofOutput = scope == kAudioUnitScope_Input && element == 0;
        const bool ofInput = scope == kAudioUnitScope_Output && element == 1;
        if (!ofOutput && !ofInput) {
            return kAudioUnitErr_InvalidElement;
        }
        AudioStreamBasicDescription format{};
        if (const OSStatus status = readValue(data, size, format); status != 0) {
            return status;
        }
        if (!isFloatPacked(format)) {
            return kAudioUnitErr_FormatNotSupported;
        }
        (ofOutput ? unit->outputFormat : unit->inputFormat) = format;
        return 0;
    }
    case kAudioOutputUnitProperty_ChannelMap:
        // The map is whole 32-bit entries: 8 bytes give two, 6 bytes are refused. A size of 0 with
        // a non-null pointer empties the map.
        if (data == nullptr || size % sizeof(std::int32_t) != 0) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        unit->channelMap.resize(size / sizeof(std::int32_t));
        std::memcpy(unit->channelMap.data(), data, size);
        return 0;
    // The render loop copies the callback once per cycle, so a new one takes effect from the next
    // cycle.
    case kAudioUnitProperty_SetRenderCallback:
        return readValue(data, size, unit->callback);
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// The caller holds the state's lock.
void appendCapture(HalState& state, const std::vector<float>& output)
{
    state.capturedOutput.insert(state.capturedOutput.end(), output.begin(), output.end());
    // The limit is 960000 samples. With 959000 held and 1024 added there are 960024, and the
    // oldest 24 are dropped.
    if (state.capturedOutput.size() > CAPTURE_LIMIT) {
        state.capturedOutput.erase(state.capturedOutput.begin(),
                                   state.capturedOutput.end() - static_cast<std::ptrdiff_t>(CAPTURE_LIMIT));
    }
}

/// Calls the callback with frames frames into buffer (resized to samples; no data when withData is false).
OSStatus renderInto(const AURenderCallbackStruct& callback, std::uint32_t channels, std::uint32_t frames,
                    double sampleTime, double rateScalar, std::vector<float>& buffer, bool withData)
{
    // One interleaved buffer. Its byte size is announced even when the data pointer is null: 512
    // stereo frames are 1024 samples, so 4096 bytes.
    AudioBufferList list{1, {{channels, static_cast<std::uint32_t>(buffer.size() * sizeof(float)),
                              withData ? buffer.data() : nullptr}}};
    // Sample time, host time and rate scalar are flagged as valid; the fields left at 0 are not
    // flagged.
    const AudioTimeStamp timeStamp{sampleTime, AudioGetCurrentHostTime(), rateScalar, 0,
                                   kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid |
                                       kAudioTimeStampRateScalarValid,
                                   0};
    // Local to this call, so flags that the callback sets are not passed on.
    AudioUnitRenderActionFlags flags = 0;
    return callback.inputProc(callback.inputProcRefCon, &flags, &timeStamp, 0, frames, &list);
}

// One cycle copies what it needs under the lock, calls the callback without it, logs the result
// under the lock again and sleeps until the next deadline.
void runRenderThread(AudioUnit unit)
{
    HalState& state = HalState::get();
    std::vector<float> buffer;
    double sampleTime = 0.0;
    // Deadlines are absolute and build on each other, so late wake-ups do not add up to drift.
    auto next = std::chrono::steady_clock::now();
    while (unit->running.load(std::memory_order_acquire)) {
        std::uint32_t frames = 0;
        double rate = 0.0;
        double rateScalar = 1.0;
        std::uint32_t channels = 0;
        AURenderCallbackStruct callback{};
        {
            // The lock ends with this block, before the callback runs. The mutex is not recursive,
            // so a callback that called a unit function taking the lock would otherwise block
            // itself.
            auto lock = state.lock();
            const coreaudio_internal::Device* device = state.findDevice(unit->device);
            // Read afresh in each cycle, so a changed buffer size applies from the next one.
            frames = device != nullptr ? device->bufferSize : unit->maximumFrames;
            // A scripted count replaces the device's size for one cycle and is then used up.
            if (!state.frameCounts.empty()) {
                frames = state.frameCounts.front();
                state.frameCounts.pop_front();
            }
            // The rate is a divisor below, so a missing device or a rate under 1 Hz falls back to
            // 48 kHz.
            rate = device != nullptr && device->sampleRate >= 1.0 ? device->sampleRate : 48000.0;
            rateScalar = device != nullptr ? device->rateScalar : 1.0;
            channels = unit->outputFormat.mChannelsPerFrame;
            callback = unit->callback;
        }
        // Zeroed in each cycle, so whatever the callback leaves unwritten, or a missing callback,
        // is captured as silence and not as the previous cycle's samples.
        buffer.assign(static_cast<std::size_t>(frames) * channels, 0.0f);
        if (callback.inputProc != nullptr) {
            renderInto(callback, channels, frames, sampleTime, rateScalar, buffer, true);
        }
        {
            auto lock = state.lock();
            appendCapture(state, buffer);
            ++state.renderCycles;
        }
        // Advances by the frames asked for, with or without a callback, so the sample time has no
        // gaps.
        sampleTime += frames;
        // 512 frames at 48000 Hz move the deadline by 10666666 ns. After an overlong cycle the
        // deadline may already be past; the sleep then returns at once and the loop catches up.
        next += std::chrono::nanoseconds(static_cast<std::int64_t>(1.0e9 * frames / rate));
        std::this_thread::sleep_until(next);
    }
}

} // namespace

// A zero field in the description matches anything. There is a single component, so a search that
// continues from a previous one finds nothing.
AudioComponent AudioComponentFindNext(AudioComponent previous, const AudioComponentDescription* description)
{
    if (previous != nullptr || description == nullptr) {
        return nullptr;
    }
    const AudioComponentDescription& own = halOutput.description;
    const bool found = (description->componentType == 0 || description->componentType == own.componentType) &&
                       (description->componentSubType == 0 || description->componentSubType == own.componentSubType) &&
                       (description->componentManufacturer == 0 ||
                        description->componentManufacturer == own.componentManufacturer);
    return found ? &halOutput : nullptr;
}

OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* description)
{
    if (component != &halOutput || description == nullptr) {
        return kAudioUnitErr_InvalidParameter;
    }
    *description = component->description;
    return 0;
}

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* instance)
{
    if (component != &halOutput || instance == nullptr) {
        return kAudioUnitErr_InvalidParameter;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    // Checked before the allocation, so a scripted failure creates nothing and leaves the caller's
    // pointer untouched.
    if (const auto failed = takeUnitFailure(state, Call::UNIT_NEW)) {
        return *failed;
    }
    *instance = new OpaqueAudioComponentInstance();
    return 0;
}

// After a scripted failure the instance still exists and still belongs to the caller.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance)
{
    if (instance == nullptr) {
        return kAudioUnitErr_InvalidParameter;
    }
    {
        // The block releases the lock before AudioOutputUnitStop, which takes the same
        // non-recursive mutex.
        HalState& state = HalState::get();
        auto lock = state.lock();
        if (const auto failed = takeUnitFailure(state, Call::UNIT_DISPOSE)) {
            return *failed;
        }
    }
    AudioOutputUnitStop(instance);
    delete instance;
    return 0;
}

// A scripted failure comes first, so it changes nothing and is not logged; neither are values that
// setProperty refuses.
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, std::uint32_t size)
{
    if (unit == nullptr) {
        return kAudioUnitErr_InvalidParameter;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = takeUnitFailure(state, Call::UNIT_SET_PROPERTY, property, scope, element)) {
        return *failed;
    }
    const OSStatus status = setProperty(state, unit, property, scope, element, data, size);
    if (status == 0) {
        // Each path of setProperty that returns 0 has already refused null data, so the bytes can
        // be read. They are copied, so the log does not depend on the caller's buffer.
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        state.unitWrites.push_back({property, scope, element, std::vector<std::uint8_t>(bytes, bytes + size)});
    }
    return status;
}

// Answers only properties that fit 32 bits. The caller's size must be at least 4 and comes back as
// 4.
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                              AudioUnitElement element, void* data, std::uint32_t* ioSize)
{
    if (unit == nullptr || data == nullptr || ioSize == nullptr || *ioSize < sizeof(std::uint32_t)) {
        return kAudioUnitErr_InvalidParameter;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = takeUnitFailure(state, Call::UNIT_GET_PROPERTY, property, scope, element)) {
        return *failed;
    }
    std::uint32_t value = 0;
    switch (property) {
    case kAudioOutputUnitProperty_CurrentDevice:
        value = unit->device;
        break;
    case kAudioUnitProperty_MaximumFramesPerSlice:
        value = unit->maximumFrames;
        break;
    case kAudioOutputUnitProperty_EnableIO:
        // Only the scope chooses the flag: anything but the input scope reads the output's.
        value = scope == kAudioUnitScope_Input ? unit->inputEnabled : unit->outputEnabled;
        break;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
    std::memcpy(data, &value, sizeof(value));
    *ioSize = sizeof(value);
    return 0;
}

OSStatus AudioUnitInitialize(AudioUnit unit)
{
    if (unit == nullptr) {
        return kAudioUnitErr_InvalidParameter;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = takeUnitFailure(state, Call::UNIT_INITIALIZE)) {
        return *failed;
    }
    // A bound device is the only condition; formats and callback may still be missing.
    if (unit->device == kAudioObjectUnknown) {
        return kAudioUnitErr_FailedInitialization;
    }
    unit->initialised = true;
    return 0;
}

OSStatus AudioUnitUninitialize(AudioUnit unit)
{
    if (unit == nullptr) {
        return kAudioUnitErr_InvalidParameter;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = takeUnitFailure(state, Call::UNIT_UNINITIALIZE)) {
        return *failed;
    }
    // Unlocks EnableIO again and makes the next AudioOutputUnitStart fail until the unit is
    // initialised anew.
    unit->initialised = false;
    return 0;
}

OSStatus AudioOutputUnitStart(AudioUnit unit)
{
    if (unit == nullptr) {
        return kAudioUnitErr_InvalidParameter;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (const auto failed = takeUnitFailure(state, Call::UNIT_START)) {
        return *failed;
    }
    if (!unit->initialised) {
        return kAudioUnitErr_Uninitialized;
    }
    // Starting twice succeeds without a second thread. Assigning a new std::thread over one that
    // is still joinable would end the process.
    if (unit->started) {
        return 0;
    }
    unit->started = true;
    // A private copy, so AudioUnitRender can read it without the lock. A later setInputSignal
    // reaches this unit only at its next start.
    unit->inputSignal = state.inputSignal;
    unit->inputChannels = unit->inputFormat.mChannelsPerFrame;
    // The unit that renderOnce and renderThreadId work on; starting another unit takes this place
    // over.
    state.startedUnit = unit;
    // With the render thread turned off in the description the unit still counts as started, and
    // renderOnce drives its callback.
    if (state.renderThreadEnabled()) {
        // Set before the thread exists, or the loop could see false and end without a single
        // cycle. The first cycle then waits for the lock held here.
        unit->running.store(true, std::memory_order_release);
        unit->renderThread = std::thread(runRenderThread, unit);
    }
    return 0;
}

// Stopping a unit that is not started succeeds. Called from a thread other than the render thread,
// it waits for the cycle in progress before it returns.
OSStatus AudioOutputUnitStop(AudioUnit unit)
{
    if (unit == nullptr) {
        return kAudioUnitErr_InvalidParameter;
    }
    // Declared outside the locked block so that the join happens after unlocking: the render loop
    // needs the lock to finish its cycle, and joining under it would deadlock.
    std::thread renderThread;
    {
        HalState& state = HalState::get();
        auto lock = state.lock();
        if (const auto failed = takeUnitFailure(state, Call::UNIT_STOP)) {
            return *failed;
        }
        unit->started = false;
        // Another unit may have started since; its entry must stay.
        if (state.startedUnit == unit) {
            state.startedUnit = nullptr;
        }
        // Pairs with the acquire load in the render loop, which ends after its current cycle.
        unit->running.store(false, std::memory_order_release);
        // A callback may stop its own unit, and a thread cannot join itself. Moving the handle out
        // under the lock lets just one caller join it.
        if (unit->renderThread.joinable() && unit->renderThread.get_id() != std::this_thread::get_id()) {
            renderThread = std::move(unit->renderThread);
        }
    }
    if (renderThread.joinable()) {
        renderThread.join();
    }
    return 0;
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags*, const AudioTimeStamp*, std::uint32_t busNumber,
                         std::uint32_t frameCount, AudioBufferList* data)
{
    // Relaxed: a test sets the failure before it renders; only the count's own atomicity matters.
    int failures = renderFailures.load(std::memory_order_relaxed);
    // Uses up one scripted failure atomically. With a count of 1 the exchange stores 0 while the
    // local value stays 1, so this call fails and the next one goes on. A negative count is stored
    // back unchanged and never runs out. When the exchange fails, the local value is reloaded and
    // tried again.
    while (failures != 0 &&
           !renderFailures.compare_exchange_weak(failures, failures < 0 ? failures : failures - 1,
                                                 std::memory_order_relaxed)) {
    }
    // Comes before the argument checks, so even a call with a null unit uses up a scripted
    // failure.
    if (failures != 0) {
        return renderFailureStatus.load(std::memory_order_relaxed);
    }
    if (unit == nullptr || data == nullptr || data->mNumberBuffers < 1) {
        return kAudioUnitErr_InvalidParameter;
    }
    // Only element 1 delivers input. The channel count is 0 when the unit has not started or had
    // no input format when it did.
    if (busNumber != 1 || unit->inputEnabled == 0 || unit->inputChannels == 0) {
        return kAudioUnitErr_NoConnection;
    }
    AudioBuffer& buffer = data->mBuffers[0];
    // 512 frames of stereo need 1024 samples, so 4096 bytes. A larger buffer is accepted; a
    // smaller one is refused with nothing written and the position unchanged.
    const std::size_t samples = static_cast<std::size_t>(frameCount) * unit->inputChannels;
    if (buffer.mData == nullptr || buffer.mDataByteSize < samples * sizeof(float)) {
        return kAudioUnitErr_TooManyFramesToProcess;
    }
    auto* out = static_cast<float*>(buffer.mData);
    const std::vector<float>& signal = unit->inputSignal;
    for (std::size_t index = 0; index < samples; ++index) {
        // The signal repeats: with 6 samples and position 4, the next four come from indices 4, 5,
        // 0 and 1. The test for an empty signal also avoids a remainder by zero.
        out[index] = signal.empty() ? 0.0f : signal[(unit->inputPosition + index) % signal.size()];
    }
    unit->inputPosition += samples;
    return 0;
}

std::uint32_t SimulatedCoreAudio::UnitWrite::uint32() const
{
    std::uint32_t value = 0;
    if (data.size() >= sizeof(value)) {
        std::memcpy(&value, data.data(), sizeof(value));
    }
    return value;
}

// Bytes beyond the last whole entry are ignored.
std::vector<std::int32_t> SimulatedCoreAudio::UnitWrite::int32s() const
{
    std::vector<std::int32_t> values(data.size() / sizeof(std::int32_t));
    std::memcpy(values.data(), data.data(), values.size() * sizeof(std::int32_t));
    return values;
}

AudioStreamBasicDescription SimulatedCoreAudio::UnitWrite::format() const
{
    AudioStreamBasicDescription value{};
    if (data.size() >= sizeof(value)) {
        std::memcpy(&value, data.data(), sizeof(value));
    }
    return value;
}

void SimulatedCoreAudio::fail(const Failure& failure)
{
    // Render failures go to the atomics because AudioUnitRender does not take the lock. A new one
    // replaces the old one instead of queueing behind it, and its selector, scope and element play
    // no part.
    if (failure.call == Call::UNIT_RENDER) {
        renderFailureStatus.store(failure.status, std::memory_order_relaxed);
        renderFailures.store(failure.count, std::memory_order_relaxed);
        return;
    }
    HalState& state = HalState::get();
    auto lock = state.lock();
    state.addFailure(failure);
}

std::vector<SimulatedCoreAudio::UnitWrite> SimulatedCoreAudio::unitWrites()
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    return state.unitWrites;
}

void SimulatedCoreAudio::setInputSignal(const std::vector<float>& samples)
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    state.inputSignal = samples;
}

void SimulatedCoreAudio::setFrameCounts(const std::vector<std::uint32_t>& frames)
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    // Replaces counts that are still waiting; it does not add to them.
    state.frameCounts.assign(frames.begin(), frames.end());
}

std::vector<float> SimulatedCoreAudio::capturedOutput()
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    return state.capturedOutput;
}

std::uint64_t SimulatedCoreAudio::renderCycles()
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    return state.renderCycles;
}

std::thread::id SimulatedCoreAudio::renderThreadId()
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    // AudioOutputUnitStart creates the thread under this same lock, so a started unit is never
    // seen here before its thread is in place.
    return state.startedUnit != nullptr ? state.startedUnit->renderThread.get_id() : std::thread::id();
}

// Nothing from this call goes into the captured output or the cycle count, and the callback sees
// sample time 0 each time.
SimulatedCoreAudio::RenderResult SimulatedCoreAudio::renderOnce(std::uint32_t frames, std::int64_t bufferSamples,
                                                                bool withData)
{
    HalState& state = HalState::get();
    AURenderCallbackStruct callback{};
    std::uint32_t channels = 0;
    double rateScalar = 1.0;
    {
        // As in the render loop, the callback is copied under the lock and called after it is
        // released.
        auto lock = state.lock();
        // A started unit without a callback gets the same answer as no started unit.
        if (state.startedUnit == nullptr || state.startedUnit->callback.inputProc == nullptr) {
            return {kAudioUnitErr_Uninitialized, {}};
        }
        callback = state.startedUnit->callback;
        channels = state.startedUnit->outputFormat.mChannelsPerFrame;
        if (const coreaudio_internal::Device* device = state.findDevice(state.startedUnit->device)) {
            rateScalar = device->rateScalar;
        }
    }
    // Filled with 0.5, so samples the callback did not write differ from silence it wrote. The
    // size may disagree with the frames on purpose: 256 stereo frames with bufferSamples 100
    // announce 400 bytes where 2048 are needed.
    std::vector<float> buffer(bufferSamples < 0 ? static_cast<std::size_t>(frames) * channels
                                                : static_cast<std::size_t>(bufferSamples),
                              0.5f);
    const OSStatus status = renderInto(callback, channels, frames, 0.0, rateScalar, buffer, withData);
    return {status, buffer};
}

} // namespace platform
