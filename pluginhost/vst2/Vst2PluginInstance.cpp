/*
 * Runs one VST 2 effect for the host: it creates or adopts the effect, feeds it audio blocks, and
 * answers questions about names, programs, parameters, buses and the editor. Most requests go
 * through dispatch, which answers 0 when there is no effect. The order is create, open,
 * startProcessing, then process for each block; close ends the effect and clears mEffect. open
 * allocates the event memory that process fills on the audio path. Within a block, time, parameter
 * changes and events are passed on before the audio call, and the result tells whether sound may
 * still follow.
 */
#include "pluginhost/vst2/Vst2PluginInstance.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/PluginWindow.h"
#include "pluginhost/vst2/Vst2Plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace pluginhost {

namespace {

/// Plug-ins write past the documented lengths of names and labels; every buffer handed to one has this much
/// zeroed room, far more than is ever decoded.
constexpr std::size_t TEXT_ROOM = 1024;
// Limits on how much of a returned text is decoded, kept well below TEXT_ROOM so that overlong
// writes land in memory that is not read.
constexpr std::size_t NAME_LENGTH = 128;
constexpr std::size_t TEXT_LENGTH = 256;
// Both editor limits are inclusive and apply to width and height alike in getPluginSize.
constexpr std::int32_t MIN_EDITOR_SIZE = 10;
constexpr std::int32_t MAX_EDITOR_SIZE = 16000;

/// A record handed to the plug-in, with zeroed room behind it for plug-ins that write more than its size.
template <typename Record>
struct Padded {
    // The record has to stay the first member: a write past its end then falls into the room
    // behind it instead of the stack.
    Record record;
    char room[TEXT_ROOM];
};

// Indexed by the effect's category number, so the order is fixed and there must be an entry for
// each value below kPlugCategMaxCount.
const char* const CATEGORY_NAMES[] = {"Unknown",        "Effect",    "Synth",       "Analysis", "Mastering",
                                      "Spacializer",    "Delay / Reverb", "Surround", "Restoration", "Offline",
                                      "Shell",          "Generator"};

// VstEvents declares a short array at its end, so the size is taken from where that array starts
// plus EVENT_CAPACITY pointers. sizeof(VstEvents) would leave room for the declared entries alone.
std::size_t eventsSize()
{
    return offsetof(vst2::VstEvents, events) + sizeof(vst2::VstEvent*) * Vst2PluginInstance::EVENT_CAPACITY;
}

base::core::String decimal(std::int32_t value)
{
    return base::core::String::valueOf(value);
}

} // namespace

Vst2PluginInstance::Vst2PluginInstance(PluginHost* host, std::int32_t instanceId, Vst2Plugin* plugin,
                                       std::int32_t shellPluginId)
    : PluginInstance(host, instanceId, plugin), mShellPluginId(shellPluginId)
{
    // Parameters are known by their index here; readParameterList uses the index as the second
    // number of each parameter too.
    mMapsParametersById = false;
}

Vst2PluginInstance::~Vst2PluginInstance()
{
    // After close the pointer is null and the effect is not closed twice. Otherwise it is closed
    // now, with exceptions held back because a destructor must not throw.
    if (mEffect != nullptr) {
        try {
            dispatch(vst2::effClose);
        } catch (...) {
        }
        mEffect = nullptr;
    }
    // Comes after effClose, as the effect may keep pointers to the last event list until it is
    // gone.
    freeEvents();
}

// Takes over the effect the listing made, or calls the entry point for a new one. If this throws,
// mEffect has not been set, so the destructor has no effect to close.
void Vst2PluginInstance::create(vst2::AEffect* cachedEffect)
{
    // Must come before the entry point runs, because a shell asks the host during that call which
    // sub-plug-in to build. A plain plug-in stores 0, which also wipes the id left by an earlier
    // shell.
    setCurrentVst2ShellPluginId(mShellPluginId);
    vst2::AEffect* effect = cachedEffect;
    if (effect == nullptr) {
        const vst2::VstPluginMainProc entry = static_cast<Vst2Plugin*>(getPlugin())->getEntryPoint();
        effect = entry != nullptr ? entry(&vst2HostCallback) : nullptr;
        // A cached effect skips this test because getSubPluginIds made the same one before parking
        // it.
        if (effect == nullptr || effect->magic != vst2::kEffectMagic) {
            throw PluginException("createAEffectInstance returned NULL.");
        }
    }
    mEffect = effect;
    dispatch(vst2::effGetVstVersion);
    // resvd1 is a field VST 2 reserves for the host, and it carries this object's address from
    // here on. During the entry point and the version query above it is not yet set.
    mEffect->resvd1 = reinterpret_cast<vst2::VstIntPtr>(this);
    dispatch(vst2::effGetPlugCategory);
    const base::core::String product = getProductName();
    // The blank belongs to the prefix: "mda X" matches, "mdaX" does not. The result makes
    // canBeAutomated say yes without asking the effect.
    mIsMdaPlugin = product.length() >= 4 && product.substring(0, 4) == base::core::String("mda ");
    readProductAndVendorNames();
}

// The null test lets callers work without an effect, for instance after close: canDo then answers
// 0 and getCategory gives "Unknown", the entry for 0.
vst2::VstIntPtr Vst2PluginInstance::dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value,
                                             void* ptr, float opt)
{
    return mEffect != nullptr ? mEffect->dispatcher(mEffect, opcode, index, value, ptr, opt) : 0;
}

// The effect's return value is ignored: the buffer starts zeroed, so an effect that writes nothing
// yields an empty text.
base::core::String Vst2PluginInstance::dispatchText(vst2::VstInt32 opcode, vst2::VstInt32 index,
                                                    std::size_t decodedLength)
{
    char text[TEXT_ROOM] = {};
    dispatch(opcode, index, 0, text);
    return decodePluginText(text, std::min(decodedLength, TEXT_ROOM));
}

// Host and effect number their modifier bits differently, so each bit is mapped on its own and
// unknown bits are dropped. Host value 9 has bits 0 and 3 set and becomes MODIFIER_SHIFT |
// MODIFIER_ALTERNATE.
std::int32_t Vst2PluginInstance::translateModifiers(std::int32_t hostModifiers) noexcept
{
    std::int32_t modifiers = 0;
    modifiers |= (hostModifiers & (1 << 0)) != 0 ? vst2::MODIFIER_SHIFT : 0;
    modifiers |= (hostModifiers & (1 << 3)) != 0 ? vst2::MODIFIER_ALTERNATE : 0;
    modifiers |= (hostModifiers & (1 << 1)) != 0 ? vst2::MODIFIER_COMMAND : 0;
    modifiers |= (hostModifiers & (1 << 2)) != 0 ? vst2::MODIFIER_CONTROL : 0;
    return modifiers;
}

bool Vst2PluginInstance::sendKey(vst2::VstInt32 opcode, std::int32_t character, std::int32_t hostModifiers)
{
    // The call has no integer left for the modifiers, so they travel in the float argument, which
    // holds such small whole numbers exactly. A nonzero answer means the effect used the key.
    return dispatch(opcode, character, 0, nullptr, static_cast<float>(translateModifiers(hostModifiers))) != 0;
}

// The host's key event record has no fields yet; keys reach the plug-in through sendKey once it has.
void Vst2PluginInstance::keyDown(const PluginEditorEvent&) {}

void Vst2PluginInstance::keyUp(const PluginEditorEvent&) {}

void Vst2PluginInstance::setResumed(bool resumed)
{
    mIsResumed = resumed;
    // The value 1 switches the effect on and 0 suspends it.
    dispatch(vst2::effMainsChanged, 0, resumed ? 1 : 0);
}

void Vst2PluginInstance::activate()
{
    setResumed(true);
}

// Suspends the effect around the block size change, since an effect may reallocate its buffers
// when told a new size. It ends resumed whatever the state was before.
void Vst2PluginInstance::restartProcessing()
{
    setResumed(false);
    announceBlockSize();
    setResumed(true);
}

void Vst2PluginInstance::announceBlockSize()
{
    const std::int32_t blockSize = mHost != nullptr ? mHost->getBlockSize() : 0;
    // Compares with the last size sent, which process may have raised. If a longer block raised
    // 512 to 1024, the next call here sends the host's 512 again.
    if (blockSize != mBlockSize) {
        mBlockSize = blockSize;
        dispatch(vst2::effSetBlockSize, 0, blockSize);
    }
}

// Builds the list from the synth flag, the channel counts and the MIDI answers that open stores. A
// synth with inputs and outputs gives {1, 0}, one without inputs gives {1}, and an effect matching
// no rule gives {0}, so the list is not empty.
std::vector<std::int32_t> Vst2PluginInstance::getDeviceTypes()
{
    std::vector<std::int32_t> types;
    if (mEffect == nullptr) {
        return {0};
    }
    const bool audioInput = mEffect->numInputs > 0;
    if ((mEffect->flags & vst2::effFlagsIsSynth) != 0) {
        types.push_back(1);
    }
    if (audioInput && mEffect->numOutputs > 0) {
        types.push_back(0);
    }
    if (mReceivesMidi && mSendsMidi) {
        types.push_back(2);
    }
    if (audioInput && mSendsMidi) {
        types.push_back(3);
    }
    if (types.empty()) {
        types.push_back(0);
    }
    return types;
}

bool Vst2PluginInstance::hasNoteInput()
{
    return (mEffect != nullptr && (mEffect->flags & vst2::effFlagsIsSynth) != 0) || mReceivesMidi;
}

vst2::VstIntPtr Vst2PluginInstance::canDo(const char* capability)
{
    // The interface hands the text over as a writable pointer: the effect gets a copy of its own.
    char text[64] = {};
    // Copies at most 63 characters; the last byte stays zero from the initialisation, so the text
    // is terminated even when cut.
    std::strncpy(text, capability, sizeof text - 1);
    return dispatch(vst2::effCanDo, 0, 0, text);
}

bool Vst2PluginInstance::supportsMpe()
{
    // Any positive answer counts here, whereas supportsViewDpiScaling and the MIDI questions in
    // open accept 1 alone.
    return canDo("MPE") > 0;
}

bool Vst2PluginInstance::supportsViewDpiScaling()
{
    return canDo("supportsViewDpiScaling") == 1;
}

base::core::String Vst2PluginInstance::getProductName()
{
    const base::core::String name = dispatchText(vst2::effGetEffectName, 0, NAME_LENGTH);
    if (!name.isEmpty()) {
        return name;
    }
    base::core::String path = getPlugin()->getPath();
    // A bundle path may end in a slash; its last component is the name all the same.
    while (path.length() > 1 && path[path.length() - 1] == U'/') {
        path = path.substring(0, path.length() - 1);
    }
    // Starting at -1 makes a path without a slash work: the name then begins at position 0.
    std::int32_t slash = -1;
    for (std::int32_t i = 0; i < path.length(); ++i) {
        slash = path[i] == U'/' ? i : slash;
    }
    const base::core::String file = path.substring(slash + 1);
    std::int32_t dot = -1;
    for (std::int32_t i = 0; i < file.length(); ++i) {
        dot = file[i] == U'.' ? i : dot;
    }
    return dot >= 0 ? file.substring(0, dot) : file;
}

base::core::String Vst2PluginInstance::getVendorName()
{
    return dispatchText(vst2::effGetVendorString, 0, NAME_LENGTH);
}

base::core::String Vst2PluginInstance::getUniqueIdString()
{
    char text[16];
    // The cast prints the id as unsigned hex without padding: 255 becomes "ff" and -1 becomes
    // "ffffffff". Eight digits and the terminator fit the buffer. The ids from getSubPluginIds are
    // decimal, so the two forms cannot be compared as texts.
    std::snprintf(text, sizeof text, "%x", mEffect != nullptr ? static_cast<unsigned>(mEffect->uniqueID) : 0U);
    return text;
}

base::core::String Vst2PluginInstance::getCategory()
{
    const vst2::VstIntPtr category = dispatch(vst2::effGetPlugCategory);
    // The range test guards the table index, as the number comes from the plug-in and may be
    // negative or too large.
    return category >= 0 && category < vst2::kPlugCategMaxCount ? CATEGORY_NAMES[category] : "Other";
}

base::core::String Vst2PluginInstance::getVersionString()
{
    return decimal(static_cast<std::int32_t>(dispatch(vst2::effGetVendorVersion)));
}

base::core::SmartPtr<PluginNativeAudioContext> Vst2PluginInstance::createNativeAudioContext(PluginIOState&)
{
    return nullptr;
}

// Prepares the effect for process. Sample rate and block size are sent while it is still
// suspended, the event memory is in place before it resumes, and the state stays NOT_PROCESSING
// until startProcessing.
void Vst2PluginInstance::open()
{
    dispatch(vst2::effOpen);
    dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(mHost != nullptr ? mHost->getSampleRate() : 0));
    announceBlockSize();
    mReceivesMidi = canDo("receiveVstMidiEvent") == 1;
    mSendsMidi = canDo("sendVstMidiEvent") == 1;
    mReceivesSysex = canDo("receiveVstSysexEvent") == 1;
    // Releases the memory of an earlier open, so opening again does not leak it.
    freeEvents();
    mEvents = static_cast<vst2::VstEvents*>(::operator new(eventsSize()));
    // operator new returns memory with arbitrary content; clearing it makes the list start with no
    // events and null entries.
    std::memset(static_cast<void*>(mEvents), 0, eventsSize());
    // Zeroed by the empty parentheses. Allocating here is what lets handOverEvents build its
    // records on the audio thread without touching the heap.
    mEventPool = new char[static_cast<std::size_t>(EVENT_POOL_SIZE)]();
    mEventPoolSize = EVENT_POOL_SIZE;
    // Kept because tailResult must report a generator as active even when its input is silent.
    mIsGenerator = dispatch(vst2::effGetPlugCategory) == vst2::kPlugCategGenerator;
    setResumed(true);
    setProcessingState(NOT_PROCESSING);
}

// The order matters: the effect is suspended, then its editor closes while the window still
// exists, then the effect itself ends. The event memory stays until the destructor or another open
// frees it.
void Vst2PluginInstance::close()
{
    setResumed(false);
    if (mWindow) {
        dispatch(vst2::effEditClose);
        dropWindow();
    }
    dispatch(vst2::effClose);
    // The effect must not be touched after effClose; null turns later dispatches into 0 answers
    // and stops the destructor from closing it again.
    mEffect = nullptr;
}

// Clears both pointers, so it can be called repeatedly, and handOverEvents sees that no memory is
// there. The list came from operator new and the pool from new[], hence the two kinds of delete.
void Vst2PluginInstance::freeEvents() noexcept
{
    ::operator delete(static_cast<void*>(mEvents));
    mEvents = nullptr;
    delete[] mEventPool;
    mEventPool = nullptr;
}

void Vst2PluginInstance::startProcessing()
{
    // The effect is told first; the state that lets process send it events and audio changes
    // afterwards.
    dispatch(vst2::effStartProcess);
    setProcessingState(PROCESSING);
}

void Vst2PluginInstance::stopProcessing()
{
    dispatch(vst2::effStopProcess);
}

std::int32_t Vst2PluginInstance::getProgramCount()
{
    return mEffect != nullptr ? std::max(mEffect->numPrograms, 0) : 0;
}

base::core::String Vst2PluginInstance::getProgramName(std::int32_t program)
{
    // Also refuses each index when there is no effect, because the count is then 0.
    if (program < 0 || program >= getProgramCount()) {
        return {};
    }
    return dispatchText(vst2::effGetProgramNameIndexed, program, TEXT_LENGTH);
}

std::int32_t Vst2PluginInstance::getCurrentProgram()
{
    return static_cast<std::int32_t>(dispatch(vst2::effGetProgram));
}

void Vst2PluginInstance::changeProgramFromAudioThread(std::int32_t, std::int32_t)
{
    throw PluginException("Not supported in VST 2");
}

void Vst2PluginInstance::setCurrentProgram(std::int32_t program)
{
    // A bad program number is logged and dropped, not thrown, so the effect keeps its current
    // program.
    if (program < 0 || program >= getProgramCount()) {
        base::core::System::getErrorStream()->println(getVendorNameText() + " " + getProductNameText() +
                                                       ": ignoring program " + decimal(program) + " of " +
                                                       decimal(getProgramCount()));
        return;
    }
    dispatch(vst2::effSetProgram, 0, program);
}

base::core::String Vst2PluginInstance::getParameterDisplay(PluginParameterInfo& parameter)
{
    return dispatchText(vst2::effGetParamDisplay, parameter.getPluginIndex(), TEXT_LENGTH);
}

base::core::String Vst2PluginInstance::computeParameterTextFromNormalizedValue(PluginParameterInfo&, double)
{
    // VST 2 can put into words just the value a parameter holds now, which is what
    // getParameterDisplay asks for; a text for another value would mean changing the parameter.
    throw PluginException("Not supported in VST 2");
}

double Vst2PluginInstance::getParameterNormalizedValue(PluginParameterInfo& parameter)
{
    return mEffect != nullptr ? static_cast<double>(mEffect->getParameter(mEffect, parameter.getPluginIndex()))
                              : 0.0;
}

double Vst2PluginInstance::computeParameterNormalizedValueFromText(PluginParameterInfo&, const base::core::String&)
{
    throw PluginException("VST 2 does not support converting parameter text to a normalized value");
}

// The whole block goes to the effect as one piece. Nothing here allocates, locks or makes text: the events go
// into the pool open allocated, the channel pointers live on the stack.
std::int32_t Vst2PluginInstance::process(std::int32_t frames, bool inputActive, bool realtime)
{
    // These fields describe the block being run. mIsProcessing and mCurrentFrames are reset before
    // returning, while mIsRealtime keeps its value until the next block.
    mIsProcessing = true;
    mIsRealtime = realtime;
    const PluginAudioContext* const context = getCurrentAudioContext();
    // Without a context or its transport there is nothing to read from, so time, parameters,
    // events and audio are skipped and just the tail result is worked out.
    const bool bound = context != nullptr && context->getTransportInfo() != nullptr;
    if (bound) {
        // The effect never gets more frames than the block's buffers hold.
        frames = std::min(frames, context->getBlockSize());
    }
    mCurrentFrames = std::max(frames, 0);
    if (frames > 0) {
        // The host announces its maximum block size while the effect is suspended; a shorter block simply
        // carries its own frame count, so that no effect resets or allocates in the middle of the stream.
        if (frames > mBlockSize) {
            // Storing the larger size makes this a one-time cost: after an announced 512, a first
            // block of 1024 sends the message and the following ones do not.
            mBlockSize = frames;
            dispatch(vst2::effSetBlockSize, 0, frames);
        }
        if (bound) {
            // The time record must be fresh before any effect code in this block runs, since an
            // effect may ask the host for the time during these calls.
            fillTimeInfo(*context->getTransportInfo());
            if (mEffect != nullptr) {
                applyParameterChanges(*context, frames);
            }
        }
        const bool takesEvents = mEffect != nullptr && ((mEffect->flags & vst2::effFlagsIsSynth) != 0 || mReceivesMidi);
        if (bound && takesEvents) {
            handOverEvents(*context, frames);
        }
        // Audio is passed on in the PROCESSING state alone; in another state the output buffers
        // are left as they are.
        if (bound && mEffect != nullptr && getProcessingState() == PROCESSING) {
            callAudioFunction(*context, frames);
        }
    }
    mIsProcessing = false;
    mCurrentFrames = 0;
    // A negative frame count is passed as 0, so it cannot reduce the count of silent frames.
    return tailResult(std::max(frames, 0), inputActive);
}

void Vst2PluginInstance::fillTimeInfo(const PluginTransportInfo& transport) noexcept
{
    constexpr std::int32_t PLAYING = 1 << 0;
    // Bits 1 to 3 of the host's flags, the value 14; one of them being set is enough to report a
    // changed transport.
    constexpr std::int32_t CHANGE_MARKS = 0x7 << 1;
    constexpr std::int32_t CYCLE_ACTIVE = 1 << 4;
    constexpr std::int32_t RECORDING = 1 << 5;
    constexpr std::int32_t AUTOMATION_WRITING = 1 << 6;
    constexpr vst2::VstInt32 ALWAYS_VALID = vst2::kVstAutomationReading | vst2::kVstNanosValid |
                                            vst2::kVstPpqPosValid | vst2::kVstTempoValid | vst2::kVstBarsValid |
                                            vst2::kVstCyclePosValid | vst2::kVstTimeSigValid;
    const std::int32_t state = transport.flags;
    vst2::VstTimeInfo& info = mTimeInfo;
    // Starts from zeros, so nothing from the previous block survives in fields that are not
    // assigned below.
    info = vst2::VstTimeInfo{};
    info.samplePos = static_cast<double>(transport.samplePosition);
    info.sampleRate = transport.sampleRate;
    info.nanoSeconds = transport.systemTime;
    info.ppqPos = transport.positionInBeats;
    bool changed = (state & CHANGE_MARKS) != 0;
    // While looping, a position past the loop end is moved back to the start: with a loop from 4
    // to 8, position 8.5 becomes 8.5 - 8 + 4 = 4.5. Exactly 8 is left alone. The jump is reported
    // as a transport change.
    if ((state & PLAYING) != 0 && (state & CYCLE_ACTIVE) != 0 && info.ppqPos > transport.loopEndInBeats) {
        info.ppqPos = info.ppqPos - transport.loopEndInBeats + transport.loopStartInBeats;
        changed = true;
    }
    info.tempo = transport.tempo;
    info.barStartPos = transport.barStartInBeats;
    info.cycleStartPos = transport.loopStartInBeats;
    info.cycleEndPos = transport.loopEndInBeats;
    info.timeSigNumerator = static_cast<std::uint16_t>(transport.timeSignatureNumerator);
    info.timeSigDenominator = static_cast<std::uint16_t>(transport.timeSignatureDenominator);
    vst2::VstInt32 flags = ALWAYS_VALID | (changed ? vst2::kVstTransportChanged : 0);
    flags |= (state & PLAYING) != 0 ? vst2::kVstTransportPlaying : 0;
    flags |= (state & CYCLE_ACTIVE) != 0 ? vst2::kVstTransportCycleActive : 0;
    flags |= (state & RECORDING) != 0 ? vst2::kVstTransportRecording : 0;
    flags |= (state & AUTOMATION_WRITING) != 0 ? vst2::kVstAutomationWriting : 0;
    // Written as a negation so that a tempo that is not a number is caught too. The effect then
    // finds a usable 110, with the flag cleared to say it is not real.
    if (!(info.tempo >= 1.0)) {
        info.tempo = 110.0;
        flags &= ~vst2::kVstTempoValid;
    }
    // Effects may divide by these numbers, so a zero in either one makes both 4, and the valid
    // flag is cleared.
    if (info.timeSigNumerator == 0 || info.timeSigDenominator == 0) {
        info.timeSigNumerator = 4;
        info.timeSigDenominator = 4;
        flags &= ~vst2::kVstTimeSigValid;
    }
    info.flags = flags;
    mInputLatency.store(transport.alignmentDelay, std::memory_order_relaxed);
    mOutputLatency.store(transport.sampleCounts, std::memory_order_relaxed);
}

void Vst2PluginInstance::applyParameterChanges(const PluginAudioContext& context, std::int32_t frames) noexcept
{
    const std::int32_t* const count = context.getParameterChangeCount();
    const PluginParameterChange* const changes = context.getParameterChanges();
    if (count == nullptr || changes == nullptr) {
        return;
    }
    // Brings the count into the array's range: with room for 100 changes, a count of 150 reads 100
    // and a negative count reads none.
    const std::int32_t total = std::clamp(*count, 0, context.getParameterChangeCapacity());
    for (std::int32_t i = 0; i < total; ++i) {
        const PluginParameterChange& change = changes[i];
        // The field packs a flag together with the sample offset; the mask leaves the offset
        // alone.
        const std::int32_t offset = change.sampleOffsetAndFlag & PluginParameterChange::SAMPLE_OFFSET_MASK;
        // Every change within the block takes effect at its start; an index the effect lacks is dropped.
        if (offset <= frames && change.pluginParameterIndex < mEffect->numParams) {
            mEffect->setParameter(mEffect, change.pluginParameterIndex, change.normalizedValue);
        }
    }
}

// Turns the block's note input into a VST 2 event list, built in the pool and sent with one call
// before the audio. Events outside the block are skipped, as is sysex for an effect that did not
// ask for it; once the pool or the list is full, the remaining events are dropped.
void Vst2PluginInstance::handOverEvents(const PluginAudioContext& context, std::int32_t frames) noexcept
{
    if (getProcessingState() != PROCESSING || mEvents == nullptr || mEventPool == nullptr ||
        context.getNoteInputCount() == nullptr || context.getNoteInputEvents() == nullptr) {
        return;
    }
    const std::int32_t total = std::clamp(*context.getNoteInputCount(), 0, context.getNoteInputCapacity());
    const PluginMidiEvent* const incoming = context.getNoteInputEvents();
    // The list has room for EVENT_CAPACITY entries, past its two declared ones.
    vst2::VstEvent** const entries = mEvents->events;
    // Counts the pool bytes taken, while n counts the list entries. After one MIDI record the next
    // slot starts sizeof(VstMidiEvent) bytes further on; a skipped event moves neither.
    std::int32_t used = 0;
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < total && n < EVENT_CAPACITY; ++i) {
        // The sysex field of the interface is a writable pointer, so the constness has to go to
        // point it at the event's data.
        PluginMidiEvent& event = const_cast<PluginMidiEvent&>(incoming[i]);
        const std::int32_t offset = event.sampleOffset;
        if (offset < 0 || offset >= frames) {
            continue;
        }
        char* const slot = mEventPool + used;
        if (event.kind == PluginMidiEvent::MIDI_MESSAGE) {
            if (used + static_cast<std::int32_t>(sizeof(vst2::VstMidiEvent)) > mEventPoolSize) {
                break;
            }
            // The braces zero the whole record. The pool is reused from block to block, and fields
            // not set here would otherwise show bytes of older events.
            auto* midi = new (slot) vst2::VstMidiEvent{};
            midi->type = vst2::kVstMidiType;
            midi->byteSize = sizeof(vst2::VstMidiEvent);
            midi->deltaFrames = offset;
            // A channel message has at most three bytes; what remains of midiData stays zero.
            std::memcpy(midi->midiData, event.data, 3);
            used += static_cast<std::int32_t>(sizeof(vst2::VstMidiEvent));
        } else if (event.kind == PluginMidiEvent::SYSTEM_EXCLUSIVE) {
            if (!mReceivesSysex) {
                continue;
            }
            if (used + static_cast<std::int32_t>(sizeof(vst2::VstMidiSysexEvent)) > mEventPoolSize) {
                break;
            }
            auto* sysex = new (slot) vst2::VstMidiSysexEvent{};
            sysex->type = vst2::kVstSysExType;
            sysex->byteSize = sizeof(vst2::VstMidiSysexEvent);
            sysex->deltaFrames = offset;
            // The length byte comes from outside; the plug-in never reads past the record's data area.
            sysex->dumpBytes = std::min<vst2::VstInt32>(event.byteCount, sizeof event.data);
            // The data is not copied, so the host's event has to remain unchanged while the effect
            // may still read it in this block.
            sysex->sysexDump = reinterpret_cast<char*>(event.data);
            used += static_cast<std::int32_t>(sizeof(vst2::VstMidiSysexEvent));
        } else {
            continue;
        }
        entries[n++] = reinterpret_cast<vst2::VstEvent*>(slot);
    }
    // Written even for an empty list, so the count of the previous block does not linger.
    mEvents->numEvents = n;
    mEvents->reserved = 0;
    if (n > 0) {
        dispatch(vst2::effProcessEvents, 0, 0, mEvents);
    }
}

void Vst2PluginInstance::callAudioFunction(const PluginAudioContext& context, std::int32_t frames) noexcept
{
    const std::vector<float*>& inputs = context.getInputChannels();
    const std::vector<float*>& outputs = context.getOutputChannels();
    // Picks one of two audio functions: processReplacing overwrites the outputs, while the older
    // process adds to them and therefore needs cleared buffers.
    const bool replacing = (mEffect->flags & vst2::effFlagsCanReplacing) != 0;
    if (!replacing) {
        // The accumulating process adds to its outputs.
        const auto length = static_cast<std::size_t>(std::max(context.getBlockSize(), frames));
        for (float* output : outputs) {
            if (output != nullptr) {
                // Clears the longer of block size and frame count, so a short block leaves no old
                // sound behind its last frame.
                std::fill_n(output, length, 0.0f);
            }
        }
    }
    // The arrays start with null pointers, so slots beyond the context's channels stay null.
    // Copying stops at MAX_CHANNELS, the size of the stack arrays, and further channels are not
    // passed.
    float* inputPointers[MAX_CHANNELS] = {};
    float* outputPointers[MAX_CHANNELS] = {};
    std::copy_n(inputs.begin(), std::min<std::size_t>(inputs.size(), MAX_CHANNELS), inputPointers);
    std::copy_n(outputs.begin(), std::min<std::size_t>(outputs.size(), MAX_CHANNELS), outputPointers);
    const vst2::AEffectProcessProc function = replacing ? mEffect->processReplacing : mEffect->process;
    if (function != nullptr) {
        function(mEffect, inputPointers, outputPointers, frames);
    }
}

// Tells the host whether the effect may still make sound, from the input, the editor, the effect's
// tail length and the frames of silence counted so far.
std::int32_t Vst2PluginInstance::tailResult(std::int32_t frames, bool inputActive) noexcept
{
    constexpr std::int32_t SILENT = 0;
    constexpr std::int32_t ACTIVE = 1;
    constexpr std::int32_t TAIL = 2;
    if (mIsGenerator) {
        return ACTIVE;
    }
    if (inputActive || isEditorOpen()) {
        // Input or an open editor restarts the count, so the tail is measured from the last active
        // block.
        mSilentFrameCount = 0;
        return ACTIVE;
    }
    mSilentFrameCount += frames;
    // The unsigned cast turns a negative answer into a huge number, which the endless-tail test
    // below catches.
    const auto tail = static_cast<std::uint64_t>(dispatch(vst2::effGetTailSize));
    // In VST 2 a tail of 1 means none, while 0 means the effect does not say; for 0 the
    // effFlagsNoSoundInStop flag decides.
    if (tail == 1) {
        return SILENT;
    }
    if (tail == 0) {
        return mEffect != nullptr && (mEffect->flags & vst2::effFlagsNoSoundInStop) != 0 ? SILENT : TAIL;
    }
    // A tail this long counts as endless, so the effect is kept running.
    if (tail >= 0x7FFFFFFFU) {
        return ACTIVE;
    }
    // With a tail of 1000, a latency of 200 and blocks of 512, the counts 512 and 1024 give TAIL,
    // and 1536 is past 1200 and gives SILENT. Latency is added because the last input comes out
    // that much later.
    return mSilentFrameCount <= static_cast<std::int64_t>(tail) + getLatency() ? TAIL : SILENT;
}

base::core::String Vst2PluginInstance::getKeyNames(std::int32_t channel, std::int32_t key)
{
    // MIDI has channels 0 to 15 and keys 0 to 127; anything else gets an empty name without asking
    // the effect.
    if (channel < 0 || channel > 15 || key < 0 || key > 127) {
        return {};
    }
    Padded<vst2::MidiKeyName> name{};
    const std::int32_t program = getCurrentProgram();
    // A negative program number from the effect is replaced by 0.
    name.record.thisProgramIndex = program > 0 ? program : 0;
    name.record.thisKeyNumber = key;
    const vst2::VstIntPtr answer = dispatch(vst2::effGetMidiKeyName, channel, 0, &name.record);
    // An effect may fill the field to its last byte; the forced terminator keeps strcmp within it.
    name.record.keyName[sizeof name.record.keyName - 1] = '\0';
    // The text "---" is treated as a placeholder for a key without a name.
    if (answer == 0 || std::strcmp(name.record.keyName, "---") == 0) {
        return {};
    }
    return decodePluginText(name.record.keyName, sizeof name.record.keyName);
}

bool Vst2PluginInstance::hasEditor()
{
    return mEffect != nullptr && (mEffect->flags & vst2::effFlagsHasEditor) != 0;
}

void Vst2PluginInstance::closeEditor()
{
    if (mWindow) {
        // The effect closes its editor before the window goes, because its views live inside that
        // window. Without a window nothing is sent.
        dispatch(vst2::effEditClose);
        dropWindow();
    }
}

void Vst2PluginInstance::idle()
{
    PluginInstance::idle();
    takeAudioThreadReports();
    // effIdle goes just to effects that need it, and effEditIdle is sent while a window is open.
    if (needsIdle()) {
        dispatch(vst2::effIdle);
    }
    if (mWindow) {
        dispatch(vst2::effEditIdle);
    }
}

void Vst2PluginInstance::getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses)
{
    appendBuses(buses, vst2::effGetInputProperties, mEffect != nullptr ? mEffect->numInputs : 0, "In");
}

void Vst2PluginInstance::getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses)
{
    appendBuses(buses, vst2::effGetOutputProperties, mEffect != nullptr ? mEffect->numOutputs : 0, "Out");
}

// Makes buses from the pins the effect describes, then gives the channels after the first
// undescribed pin made-up names. Without channels nothing is added.
void Vst2PluginInstance::appendBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses,
                                     vst2::VstInt32 propertiesOpcode, std::int32_t channelCount,
                                     const char* direction)
{
    if (channelCount <= 0) {
        return;
    }
    const auto addBus = [&buses](const base::core::String& name, std::int32_t first, std::int32_t width) {
        std::vector<std::int32_t> channels;
        for (std::int32_t channel = first; channel < first + width; ++channel) {
            channels.push_back(channel);
        }
        buses.push_back(new PluginAudioBus(name, std::move(channels)));
    };
    std::int32_t channel = 0;
    while (channel < channelCount) {
        Padded<vst2::VstPinProperties> pin{};
        // An answer other than 1 ends the description; later pins are not asked, even if the
        // effect would describe them.
        if (dispatch(propertiesOpcode, channel, 0, &pin.record) != 1) {
            break;
        }
        // A stereo pin on the last channel would name a channel the effect does not have: it is a mono bus.
        const std::int32_t width =
            (pin.record.flags & vst2::kVstPinIsStereo) != 0 && channel + 1 < channelCount ? 2 : 1;
        addBus(decodePluginText(pin.record.label, sizeof pin.record.label), channel, width);
        // A width of 2 requires a following channel, so this can reach channelCount but not pass
        // it, and the rest below is not negative.
        channel += width;
    }
    const std::int32_t rest = channelCount - channel;
    const base::core::String word(direction);
    if (rest == 1) {
        addBus("Mono " + word, channel, 1);
    } else if (rest == 2) {
        addBus("Stereo " + word, channel, 2);
    } else if (rest >= 3) {
        // From three channels on, the rest is offered twice, as pairs and singly. Five undescribed
        // inputs give "Stereo In 1" on 0 and 1, "Stereo In 2" on 2 and 3, then "Mono In 1" to
        // "Mono In 5". Numbering starts at 1 even if described pins came before.
        for (std::int32_t pair = 0; pair < rest / 2; ++pair) {
            addBus("Stereo " + word + " " + decimal(pair + 1), channel + 2 * pair, 2);
        }
        for (std::int32_t single = 0; single < rest; ++single) {
            addBus("Mono " + word + " " + decimal(single + 1), channel + single, 1);
        }
    }
}

bool Vst2PluginInstance::canBeAutomated(std::int32_t index)
{
    return mIsMdaPlugin || dispatch(vst2::effCanBeAutomated, index) != 0;
}

void Vst2PluginInstance::readParameterList()
{
    const std::int32_t count = mEffect != nullptr ? std::max(mEffect->numParams, 0) : 0;
    for (std::int32_t index = 0; index < count; ++index) {
        // Parameters that cannot be automated are left out of the list, but the others keep the
        // effect's own index, so the indices may have gaps.
        if (!canBeAutomated(index)) {
            continue;
        }
        base::core::SmartPtr<PluginParameterInfo> info =
            new PluginParameterInfo(index, static_cast<std::uint32_t>(index));
        info->setListPosition(-1);
        readParameterInfo(*info);
        addParameterInfo(info);
    }
}

void Vst2PluginInstance::readParameterInfo(PluginParameterInfo& parameter)
{
    const std::int32_t index = parameter.getPluginIndex();
    Padded<vst2::VstParameterProperties> properties{};
    base::core::String name;
    // The properties record is optional in VST 2, so a missing answer or an empty label falls back
    // to the plain parameter name.
    if (dispatch(vst2::effGetParameterProperties, index, 0, &properties.record) == 1 &&
        properties.record.label[0] != '\0') {
        name = decodePluginText(properties.record.label, sizeof properties.record.label);
    } else {
        name = dispatchText(vst2::effGetParamName, index, TEXT_LENGTH);
    }
    const bool automatable = canBeAutomated(index);
    // Cleared before the second question, so nothing the first answer or the calls in between left
    // can be mistaken for this one.
    properties = {};
    base::core::String category;
    bool toggle = false;
    bool stepped = false;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    if (dispatch(vst2::effGetParameterProperties, index, 0, &properties.record) == 1) {
        const vst2::VstInt32 flags = properties.record.flags;
        if ((flags & vst2::kVstParameterSupportsDisplayCategory) != 0) {
            category = decodePluginText(properties.record.categoryLabel, sizeof properties.record.categoryLabel);
        }
        // Without a properties record the parameter is neither a toggle nor stepped and its limits
        // stay 0. The integer limits are copied even when the stepped flag is off, so they have
        // meaning together with that flag alone.
        toggle = (flags & vst2::kVstParameterIsSwitch) != 0;
        stepped = (flags & vst2::kVstParameterUsesIntegerMinMax) != 0;
        minimum = properties.record.minInteger;
        maximum = properties.record.maxInteger;
    }
    const base::core::String unit = dispatchText(vst2::effGetParamLabel, index, TEXT_LENGTH);
    parameter.set(name, {}, category, unit, false, -1.0, automatable, toggle, stepped, minimum, maximum);
}

// Returns false for a missing or implausible size. The size is still filled in then, with zeros if
// there was no rectangle, so callers must look at the result first.
bool Vst2PluginInstance::getPluginSize(PluginEditorSize& size)
{
    size.width = 0;
    size.height = 0;
    // The effect answers by storing the address of a rectangle it owns; the pointer stays null if
    // it does not answer.
    vst2::ERect* rectangle = nullptr;
    dispatch(vst2::effEditGetRect, 0, 0, &rectangle);
    if (rectangle != nullptr) {
        size.width = rectangle->right - rectangle->left;
        size.height = rectangle->bottom - rectangle->top;
    }
    const auto plausible = [](std::int32_t length) {
        return length >= MIN_EDITOR_SIZE && length <= MAX_EDITOR_SIZE;
    };
    // Both sides must lie within the limits: edges 0, 0, 640 and 480 give 640 by 480 and pass,
    // while 640 by 5 is refused for its height and logged.
    if (rectangle != nullptr && plausible(size.width) && plausible(size.height)) {
        return true;
    }
    base::core::System::getErrorStream()->println(base::core::String("vstGetGUISize returned invalid size: ") +
                                                   decimal(size.width) + ", " + decimal(size.height));
    return false;
}

void Vst2PluginInstance::attachEditor()
{
    if (mWindow) {
        // The effect builds its own view inside the parent it is given, so the window has to exist
        // first; without one nothing happens.
        dispatch(vst2::effEditOpen, 0, 0, mWindow->getParentView());
    }
}

} // namespace pluginhost
