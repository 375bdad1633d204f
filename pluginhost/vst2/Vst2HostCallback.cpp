/*
 * Answers the calls a VST 2 plug-in makes back into the host. A call without an instance gets
 * fixed or host-wide answers; one with an instance is tried against the common answers first and
 * then acts on that instance. The calling thread decides how: edits, event complaints and window
 * sizes from the audio thread are left in atomics and a ring, and takeAudioThreadReports() later
 * drains them and carries them out. MIDI events are the exception, written straight into the
 * current block's output, and accepted from the audio thread alone.
 */
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/PluginWindow.h"
#include "pluginhost/vst2/Vst2Plugin.h"
#include "pluginhost/vst2/Vst2PluginInstance.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>

namespace pluginhost {

namespace {

constexpr vst2::VstIntPtr VST_VERSION = 2400;
constexpr vst2::VstIntPtr VENDOR_VERSION = 3311;
constexpr vst2::VstIntPtr LANGUAGE_ENGLISH = 1;
constexpr char HOST_NAME[] = "Zelkova";

const char* const CAPABILITIES[] = {"sendVstEvents",      "sendVstMidiEvent",     "sendVstSysexEvent",
                                    "sendVstTimeInfo",    "receiveVstEvents",     "receiveVstMidiEvent",
                                    "receiveVstSysexEvent", "startStopProcess",   "sizeWindow",
                                    "supportShell",       "shellCategory"};

bool canDo(const void* text) noexcept
{
    if (text == nullptr) {
        return false;
    }
    // The longest capability and its NUL bound the bytes read from the plug-in's text.
    const auto* capability = static_cast<const char*>(text);
    // Reads at most 64 bytes, so text without a NUL in that range gets length 64 and matches no
    // entry.
    const std::size_t length = strnlen(capability, 64);
    for (const char* known : CAPABILITIES) {
        // Lengths are compared first, so a prefix does not match ("sendVst" has 7 characters,
        // "sendVstEvents" 13) and memcmp stays within the text that was measured.
        if (length == std::strlen(known) && std::memcmp(capability, known, length) == 0) {
            return true;
        }
    }
    return false;
}

vst2::VstIntPtr writeHostName(void* target) noexcept
{
    if (target != nullptr) {
        // sizeof counts the terminating NUL, so the plug-in's buffer needs room for 8 bytes: 7
        // letters and the NUL.
        std::memcpy(target, HOST_NAME, sizeof HOST_NAME);
    }
    return 1;
}

vst2::VstIntPtr hostSampleRate() noexcept
{
    const PluginHost* host = PluginHost::get();
    // 0 tells the plug-in that no host exists yet or any more.
    return host != nullptr ? host->getSampleRate() : 0;
}

vst2::VstIntPtr hostBlockSize() noexcept
{
    const PluginHost* host = PluginHost::get();
    return host != nullptr ? host->getBlockSize() : 0;
}

bool onHostMainThread() noexcept
{
    const PluginHost* host = PluginHost::get();
    return host != nullptr && host->isMainThread();
}

/// The answers every plug-in gets, with or without an instance; -1 for opcodes that need the instance.
vst2::VstIntPtr commonAnswer(vst2::VstInt32 opcode, void* ptr) noexcept
{
    switch (opcode) {
    case vst2::audioMasterVersion:
        return VST_VERSION;
    case vst2::audioMasterCurrentId:
        return getCurrentVst2ShellPluginId();
    case vst2::audioMasterGetSampleRate:
        return hostSampleRate();
    case vst2::audioMasterGetVendorString:
    case vst2::audioMasterGetProductString:
        return writeHostName(ptr);
    case vst2::audioMasterGetVendorVersion:
        return VENDOR_VERSION;
    case vst2::audioMasterCanDo:
        return canDo(ptr) ? 1 : 0;
    case vst2::audioMasterGetLanguage:
        return LANGUAGE_ENGLISH;
    default:
        // Callers take -1 as "not answered here", so a new case in this switch must not use it as
        // a real answer.
        return -1;
    }
}

vst2::VstIntPtr answerWithoutInstance(vst2::VstInt32 opcode, void* ptr) noexcept
{
    const vst2::VstIntPtr common = commonAnswer(opcode, ptr);
    if (common != -1) {
        return common;
    }
    switch (opcode) {
    case vst2::audioMasterIOChanged:
    case vst2::audioMasterSizeWindow:
    case vst2::audioMasterUpdateDisplay:
    case vst2::audioMasterBeginEdit:
    case vst2::audioMasterEndEdit:
        // Acknowledged though nothing is done, as there is no instance to act on. Opcodes that
        // fall to the default, such as audioMasterGetTime, get 0, which for that one reads as a
        // null pointer.
        return 1;
    case vst2::audioMasterGetBlockSize:
        return hostBlockSize();
    case vst2::audioMasterGetCurrentProcessLevel:
        return onHostMainThread() ? vst2::kVstProcessLevelUser : vst2::kVstProcessLevelUnknown;
    default:
        return 0;
    }
}

} // namespace

// The plug-in may call on any thread, before its instance exists (inside the entry point) and while the host
// tears it down. Nothing here throws, locks, or, on the audio thread, allocates or makes text: whatever needs
// the main thread is kept in the instance for its next idle step or posted there.
vst2::VstIntPtr Vst2PluginInstance::vst2HostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode,
                                                     vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                                                     float opt)
{
    // resvd1 carries the instance's address. While it is still 0, the call is treated like one
    // with no effect at all.
    auto* instance = effect != nullptr ? reinterpret_cast<Vst2PluginInstance*>(effect->resvd1) : nullptr;
    if (instance == nullptr) {
        return answerWithoutInstance(opcode, ptr);
    }
    // Tested ahead of the common answers, so during destruction every opcode gets 0, even
    // audioMasterVersion.
    if (instance->isBeingDestroyed()) {
        return 0;
    }
    const vst2::VstIntPtr common = commonAnswer(opcode, ptr);
    if (common != -1) {
        return common;
    }
    try {
        switch (opcode) {
        case vst2::audioMasterAutomate:
        case vst2::audioMasterBeginEdit:
        case vst2::audioMasterEndEdit:
            instance->pluginEdit(opcode, index, static_cast<double>(opt));
            return opcode == vst2::audioMasterAutomate ? 0 : 1;
        case vst2::audioMasterGetTime:
            // The plug-in gets the address of the instance's own record, not a copy, so it is
            // valid no longer than the instance.
            return reinterpret_cast<vst2::VstIntPtr>(&instance->mTimeInfo);
        case vst2::audioMasterProcessEvents:
            instance->receiveEventsFromPlugin(static_cast<const vst2::VstEvents*>(ptr));
            return 1;
        case vst2::audioMasterIOChanged:
            instance->ioChanged();
            return 1;
        case vst2::audioMasterNeedIdle:
            instance->setNeedsIdle();
            return 0;
        case vst2::audioMasterSizeWindow:
            // The height arrives as a 64-bit value and is clamped before narrowing: 4294967896
            // (2^32 + 600) becomes INT32_MAX instead of wrapping round to a believable 600. The
            // answer is 1 even if the size is then refused.
            instance->requestWindowResize(index, static_cast<std::int32_t>(
                                                     std::clamp<vst2::VstIntPtr>(value, INT32_MIN, INT32_MAX)));
            return 1;
        case vst2::audioMasterGetBlockSize:
            // Until the instance has a block size of its own, the host's is given.
            return instance->mBlockSize > 0 ? instance->mBlockSize : hostBlockSize();
        case vst2::audioMasterGetInputLatency:
            return instance->getInputLatency();
        case vst2::audioMasterGetOutputLatency:
            return instance->getOutputLatency();
        case vst2::audioMasterGetCurrentProcessLevel:
            return instance->processLevel();
        case vst2::audioMasterUpdateDisplay:
            // A display update that arrives during a host operation is acknowledged but marks
            // nothing.
            if (!instance->isHostOperationInProgress()) {
                instance->markParameterValuesChanged();
            }
            return 1;
        default:
            return 0;
        }
    } catch (...) {
        // Posting to the main thread can fail for want of memory; the plug-in gets "not done".
        return 0;
    }
}

bool Vst2PluginInstance::isAudioCaller() const noexcept
{
    return getAudioCaller() == std::this_thread::get_id();
}

void Vst2PluginInstance::pluginEdit(vst2::VstInt32 opcode, std::int32_t index, double value)
{
    // Off the audio thread the edit is passed on at once. On it, the edit goes into a ring, and
    // takeAudioThreadReports() calls this method again from its own thread, which then takes this
    // direct path.
    if (!isAudioCaller()) {
        const auto id = static_cast<std::uint32_t>(index);
        if (opcode == vst2::audioMasterAutomate) {
            pluginChangedNormalizedValue(index, id, value);
        } else if (opcode == vst2::audioMasterBeginEdit) {
            pluginBeginEditParameter(index, id);
        } else {
            pluginEndEditParameter(index, id);
        }
        return;
    }
    // One audio thread at a time calls into the instance, so the ring has one producer.
    const std::uint32_t write = mAudioEditWrite.load(std::memory_order_relaxed);
    // The counters run freely and wrap, and the unsigned difference is still the fill level: write
    // 2 and read 4294967294 give 4. Slots continue correctly across the wrap only if the capacity
    // divides 2^32. The acquire pairs with the reader's release, so a slot is reused only after it
    // has been copied out. When the ring is full, the newest edit is dropped and counted.
    if (write - mAudioEditRead.load(std::memory_order_acquire) >= AUDIO_EDIT_CAPACITY) {
        mDroppedAudioEdits.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    mAudioEdits[write % AUDIO_EDIT_CAPACITY] = AudioEdit{opcode, index, value};
    // Published after the slot is filled: the release pairs with the reader's acquire, which
    // therefore sees a complete edit.
    mAudioEditWrite.store(write + 1, std::memory_order_release);
}

void Vst2PluginInstance::receiveEventsFromPlugin(const vst2::VstEvents* events) noexcept
{
    // Sets a flag for takeAudioThreadReports() instead of building the message here, and leaves it
    // alone once the complaint is marked as reported.
    const auto keepReport = [](std::atomic<bool>& reported, std::atomic<bool>& pending) {
        if (!reported.load(std::memory_order_relaxed)) {
            pending.store(true, std::memory_order_relaxed);
        }
    };
    if (!isAudioCaller()) {
        keepReport(mReportedWrongThread, mWrongThreadPending);
        return;
    }
    PluginAudioContext* const context = getCurrentAudioContext();
    if (!mIsProcessing || context == nullptr || context->getNoteOutputCount() == nullptr || events == nullptr) {
        // Only a block without room for note output earns a complaint; a null list or a call
        // outside processing is ignored silently.
        if (mIsProcessing && context != nullptr && context->getNoteOutputCapacity() <= 0) {
            keepReport(mReportedNoEventOutput, mNoEventOutputPending);
        }
        return;
    }
    const std::int32_t capacity = context->getNoteOutputCapacity();
    std::int32_t& count = *context->getNoteOutputCount();
    PluginMidiEvent* const outgoing = context->getNoteOutputEvents();
    // A count the plug-in got wrong is bounded by what the block can take at all.
    const std::int32_t listed = std::clamp(events->numEvents, 0, capacity);
    // Offsets are kept inside the block: with 256 frames, a deltaFrames of 300 becomes 255 and -5
    // becomes 0. With no frames, every offset is 0.
    const std::int32_t lastFrame = std::max(mCurrentFrames - 1, 0);
    // The list runs on past its two declared entries.
    const vst2::VstEvent* const* const entries = events->events;
    for (std::int32_t i = 0; i < listed && count < capacity; ++i) {
        const vst2::VstEvent* event = entries[i];
        if (event == nullptr || event->type != vst2::kVstMidiType) {
            continue;
        }
        const auto* midi = reinterpret_cast<const vst2::VstMidiEvent*>(event);
        // A negative count is treated as an empty list: -1 writes to slot 0 and leaves the count
        // at 1.
        PluginMidiEvent& record = outgoing[std::max(count, 0)];
        record.kind = PluginMidiEvent::MIDI_MESSAGE;
        record.sampleOffset = static_cast<std::int16_t>(std::clamp(midi->deltaFrames, 0, lastFrame));
        std::memcpy(record.data, midi->midiData, 3);
        count = std::max(count, 0) + 1;
    }
}

void Vst2PluginInstance::ioChanged() noexcept
{
    if (areIOChangesIgnored()) {
        return;
    }
    markIOBusesChanged();
    // With this quirk, an unchanged latency is not marked: if 512 was reported and it is still
    // 512, only the buses count as changed. Other plug-ins get both marks each time.
    if (hasLatencyCheckQuirk() && hasReportedLatency() && getReportedLatency() == getLatency()) {
        return;
    }
    markLatencyChanged();
}

vst2::VstIntPtr Vst2PluginInstance::processLevel() const noexcept
{
    // Comes before the main-thread tests, so a main thread that is itself making the audio call is
    // told realtime or offline, not user.
    if (isAudioCaller()) {
        return mIsRealtime ? vst2::kVstProcessLevelRealtime : vst2::kVstProcessLevelOffline;
    }
    if (mHost != nullptr && mHost->isMainThread()) {
        return vst2::kVstProcessLevelUser;
    }
    return onHostMainThread() ? vst2::kVstProcessLevelUser : vst2::kVstProcessLevelUnknown;
}

void Vst2PluginInstance::requestWindowResize(std::int32_t width, std::int32_t height)
{
    const auto plausible = [](std::int32_t length) {
        return length >= MIN_WINDOW_SIZE && length <= MAX_WINDOW_SIZE;
    };
    if (!plausible(width) || !plausible(height)) {
        return;
    }
    if (mHost != nullptr && mHost->isMainThread()) {
        resizeWindowNow(width, height);
        return;
    }
    if (isAudioCaller()) {
        // Posting would allocate: the next idle step resizes.
        mPendingWindowSize.store(static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(height),
                                 std::memory_order_relaxed);
        return;
    }
    // The reference keeps the instance alive until the task runs. It may have been closed by then,
    // hence the state test inside.
    const base::core::SmartPtr<Vst2PluginInstance> self(this);
    runOnPluginHostMainThread(std::function<void()>([self, width, height] {
        if (self->getProcessingState() != CLOSED) {
            self->resizeWindowNow(width, height);
        }
    }));
}

void Vst2PluginInstance::resizeWindowNow(std::int32_t width, std::int32_t height)
{
    if (!mWindow) {
        return;
    }
    // Raised around the call so that code running inside setContentSize can tell that the host
    // started this resize.
    mHostResizingWindow = true;
    mWindow->setContentSize(PluginEditorSize{width, height});
    mHostResizingWindow = false;
}

void Vst2PluginInstance::takeAudioThreadReports()
{
    // exchange reads and clears in one step, so a flag raised just afterwards is kept for the next
    // call.
    if (mWrongThreadPending.exchange(false)) {
        reportMisbehaving(&mReportedWrongThread,
                          "Plug-in tried to send events on a thread other than the audio processing thread", false);
    }
    if (mNoEventOutputPending.exchange(false)) {
        reportMisbehaving(&mReportedNoEventOutput,
                          "Plug-in tried to send events but reported that it does not have an event output", false);
    }
    // The end is fixed once, so edits arriving during the loop wait for the next call and a busy
    // audio thread cannot hold it here.
    const std::uint32_t write = mAudioEditWrite.load(std::memory_order_acquire);
    for (std::uint32_t read = mAudioEditRead.load(std::memory_order_relaxed); read != write; ++read) {
        const AudioEdit edit = mAudioEdits[read % AUDIO_EDIT_CAPACITY];
        // The slot is released once copied and before the edit is handled, so the audio thread
        // regains room even if handling is slow.
        mAudioEditRead.store(read + 1, std::memory_order_release);
        pluginEdit(edit.opcode, edit.index, edit.value);
    }
    if (const std::uint32_t dropped = mDroppedAudioEdits.exchange(0)) {
        base::core::System::getErrorStream()->println(getVendorNameText() + " " + getProductNameText() + ": dropped " +
                   base::core::String::valueOf(static_cast<std::int32_t>(dropped)) +
                   " parameter changes sent from the audio thread");
    }
    // Width is in the upper half and height in the lower: 800 by 600 is stored as 800 * 2^32 +
    // 600. 0 means no request, and a later request overwrites an earlier one, so just the last
    // size is applied.
    if (const std::uint64_t size = mPendingWindowSize.exchange(0)) {
        resizeWindowNow(static_cast<std::int32_t>(size >> 32), static_cast<std::int32_t>(size & 0xFFFFFFFFU));
    }
}

} // namespace pluginhost
