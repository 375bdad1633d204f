/*
 * Drives the note-voice expander block by block and answers its questions about voice states.
 * Settings messages change mSettings, and applySettings translates the whole set for the expander.
 * Each process call first finds the voice table's module and the glide time, then lets the
 * expander run the voices, and last publishes how many are in use. While the voices run, the
 * expander calls back into the host methods at the end, which read and write the table through the
 * module pointer that process has just stored.
 */
#include "engine/atoms/PolyphonicNoteVoiceProcessor.h"

#include "engine/atoms/PolyphonicNoteVoiceNode.h"

#include "engine/analysis/RecordAccess.h"
#include "engine/control/DecimalValueAtomNode.h"

#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include <algorithm>

namespace kst::common_atoms {

namespace {

/// A state the voice table never holds: in use, yet neither playing nor fading.
constexpr auto UNTRACKED = static_cast<engine::NoteVoiceHost::VoiceState>(2);
// getVoiceState casts table numbers straight to VoiceState, and setVoiceState passes them back
// unchanged. If either enum were renumbered, playing and fading voices would be mistaken for each
// other, so the build stops instead.
static_assert(core::VoiceTable::RELEASED == engine::NoteVoiceHost::ACTIVE &&
                  core::VoiceTable::HELD == engine::NoteVoiceHost::STOPPING,
              "the expander reads the voice table's playing and fading states as its own");

// Guards the typed getters: null arguments, an empty list or a first value of another type all
// give false. Further values are ignored.
bool carries(const engine::Arguments* arguments, engine::Arguments::Tag tag) noexcept
{
    return arguments != nullptr && arguments->getCount() >= 1 && arguments->getTag(0) == tag;
}

} // namespace

// A voice count of 0 or below becomes 1 before the cast to unsigned, where -1 would turn into
// 4294967295 voices. applySettings then brings the expander in line with the defaults in
// mSettings.
PolyphonicNoteVoiceProcessor::PolyphonicNoteVoiceProcessor(const engine::ProcessorPortLayout& layout,
                                                           const engine::VoiceDescription& voice)
    : NoteVoiceExpanderProcessor(layout, static_cast<std::uint32_t>(std::max(voice.voiceCount, 1)))
{
    setVoiceHost(this);
    applySettings();
}

void PolyphonicNoteVoiceProcessor::setSettings(const PolyphonicNoteVoiceSettings& settings) noexcept
{
    mSettings = settings;
    applySettings();
}

void PolyphonicNoteVoiceProcessor::applySettings() noexcept
{
    // Starts from a fresh struct and fills it from mSettings, so a message that changes one value
    // still hands over the others as they stand. The call below names the base class because this
    // class's own setSettings hides it.
    engine::NoteVoiceSettings expander;
    expander.unisonCount = mSettings.voiceStacking;
    expander.voiceMode = mSettings.requestedVoices;
    expander.voiceLimit = mSettings.softVoiceLimit;
    expander.freshVoicePerNote = mSettings.alternatingVoices;
    expander.retrigger = mSettings.retriggerOnNoteOn;
    expander.retriggerOnRelease = mSettings.retriggerAlways;
    expander.glideLegatoOnly = mSettings.legatoGlide;
    expander.sameKeyStops = mSettings.stealSameKey;
    NoteVoiceExpanderProcessor::setSettings(expander);
}

// Does not test whether the mode has just changed, so a repeated message in true mono asks again.
// Before a node is linked nothing happens; attachProcessor makes that first request.
void PolyphonicNoteVoiceProcessor::wakeInTrueMono() const
{
    if (mNode != nullptr && isTrueMono()) {
        mNode->requestWakeUp();
    }
}

void PolyphonicNoteVoiceProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // These three ids carry a bool and the rest an int32. The tag is checked against this choice,
    // so a bool sent for VOICE_STACKING is dropped and no setting changes.
    const bool isBoolMessage = messageId == ALTERNATING_VOICES || messageId == LEGATO_GLIDE ||
                               messageId == STEAL_SAME_KEY;
    if (messageId > STEAL_FADE_TIME ||
        !carries(arguments, isBoolMessage ? engine::Arguments::BOOL : engine::Arguments::INT32)) {
        return;
    }
    // Only the getter that matches the checked tag is called; the other variable keeps a neutral
    // value that its cases never read.
    const std::int32_t number = isBoolMessage ? 0 : arguments->getInt32(0);
    const bool flag = isBoolMessage && arguments->getBool(0);
    switch (messageId) {
    case VOICE_STACKING: mSettings.voiceStacking = number; break;
    case REQUESTED_VOICES: mSettings.requestedVoices = number; break;
    case SOFT_VOICE_LIMIT: mSettings.softVoiceLimit = number; break;
    case ALTERNATING_VOICES: mSettings.alternatingVoices = flag; break;
    case RETRIGGER_MODE:
        // Mode 0 clears both flags, 1 sets only retriggerOnNoteOn, and 2 sets both. Any other
        // number, such as 5, acts like 1.
        mSettings.retriggerOnNoteOn = number != 0;
        mSettings.retriggerAlways = number == 2;
        break;
    case VOICE_PRIORITY: mSettings.voicePriority = number; break;
    case LEGATO_GLIDE: mSettings.legatoGlide = flag; break;
    case STEAL_SAME_KEY: mSettings.stealSameKey = flag; break;
    // Ids above STEAL_FADE_TIME have already been turned away, so only that id arrives here.
    default: mSettings.stealFadeTime = number; break;
    }
    applySettings();
    // Changes into true mono wake the device, whose single voice must run from the next block.
    if (messageId == VOICE_STACKING || messageId == REQUESTED_VOICES || messageId == ALTERNATING_VOICES) {
        wakeInTrueMono();
    }
}

engine::ProcessableAndProcessFunc PolyphonicNoteVoiceProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &PolyphonicNoteVoiceProcessor::process);
}

void PolyphonicNoteVoiceProcessor::process(const engine::Context* context)
{
    // Looked up before processVoices, because the host callbacks made during the block use
    // mModule. Without a node or a table it becomes null, and those callbacks then change nothing.
    const core::VoiceTable* table = mNode != nullptr ? mNode->getVoiceTable() : nullptr;
    mModule = table != nullptr ? table->getOwner() : nullptr;
    core::DecimalValueAtomNode* glide = mNode != nullptr ? mNode->getGlideNode() : nullptr;
    float seconds = 0.0f;
    if (glide != nullptr) {
        // The glide node has to run first, so that the value read from its outport belongs to this
        // block.
        glide->runIfChosen(context);
        seconds = core::currentValueOf(glide->getOutport(0));
    }
    // A NaN from the value node counts as the shortest glide too.
    seconds = seconds > MIN_GLIDE_SECONDS ? seconds : MIN_GLIDE_SECONDS;
    // The exact comparison works because the line above assigns this very constant to every
    // shorter or NaN time.
    mGlideOff = seconds == MIN_GLIDE_SECONDS;
    // The share of a glide covered in one frame: 0.5 s at 48000 Hz is 24000 frames, so about
    // 0.0000417. The lower limit on seconds also keeps the divisor away from zero.
    mGlideIncrement = static_cast<float>(1.0 / (static_cast<double>(seconds) * context->sampleRate));
    setGlideOff(mGlideOff);
    const std::uint32_t inUse = processVoices(context, mGlideIncrement);
    // Written after the voices have run, so the slot shows this block's count. Without a node or a
    // slot the count is dropped.
    if (void* slot = mNode != nullptr ? mNode->getSlotAddress() : nullptr) {
        core::storeField<std::int32_t>(slot, 0, static_cast<std::int32_t>(inUse));
    }
}

// The zero offset replaces any position that setVoiceStopPosition left for this voice, since both
// go through setVoiceStartOffset.
void PolyphonicNoteVoiceProcessor::voiceStarted(std::uint32_t voice)
{
    if (mModule != nullptr) {
        mModule->setVoiceState(voice, core::VoiceTable::RELEASED);
        mModule->setVoiceStartOffset(voice, 0);
    }
}

engine::NoteVoiceHost::VoiceState PolyphonicNoteVoiceProcessor::getVoiceState(std::uint32_t voice) const
{
    if (mModule == nullptr) {
        return UNTRACKED;
    }
    // The table's playing and fading states are the expander's active and stopping ones.
    return static_cast<VoiceState>(mModule->getVoiceTable().getState(voice));
}

void PolyphonicNoteVoiceProcessor::setVoiceState(std::uint32_t voice, VoiceState state)
{
    if (mModule != nullptr) {
        mModule->setVoiceState(voice, state);
    }
}

// The stop position goes in through the same call as a start offset, so the voice's state tells
// which of the two the number means.
void PolyphonicNoteVoiceProcessor::setVoiceStopPosition(std::uint32_t voice, std::int32_t position)
{
    if (mModule != nullptr) {
        mModule->setVoiceStartOffset(voice, position);
    }
}

} // namespace kst::common_atoms
