#include "engine/routing/SourceSelectorNode.h"

#include "engine/node/EngineObjectInterface.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/SourceSelectorOwner.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventWriter.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <new>
#include <utility>

namespace kst::core {

namespace {

using engine::NoteEvent;

constexpr std::int32_t STEREO_CODE = 1;
constexpr std::int32_t STATUS_MASK = 0xFF;
constexpr std::int32_t SYSTEM_STATUS = 0xF0;
constexpr std::int32_t PITCH_BEND_STATUS = 0xE0;
constexpr float BEND_CENTRE = 8192.0f;

engine::ProcessorPortLayout delayLayout(std::int32_t code)
{
    return engine::ProcessorPortLayout{0, {code}, {code}};
}

std::int32_t lineDelayOf(std::int32_t delay, bool compensate) noexcept
{
    return compensate ? std::clamp(delay, 0, SourceSelectorNode::MAX_DELAY) : 0;
}

bool isLive(SourceIoBusNode* source) noexcept
{
    if (AudioSourceNode* audio = source->asAudioSource()) {
        return audio->isLiveInput();
    }
    NoteSourceNode* notes = source->asNoteSource();
    return notes != nullptr && notes->isLiveInput();
}

/// Connects processor's inport 0 to outport, or disconnects it for null, so that it never reads the outport of
/// a source that is no longer selected.
void connectDelay(engine::Processor& processor, const engine::Outport* outport)
{
    if (outport != nullptr) {
        processor.connectInport(0, outport);
    } else {
        processor.disconnectInport(0);
    }
}

} // namespace

/// Messages 1 and 2: the value, and each delay's own record with its line; once delivered each record holds the
/// line it replaced, so the old lines are freed with this record on the thread that frees it.
class SourceSelectorNode::DelayLines final : public engine::Arguments {
public:
    DelayLines(std::int32_t delay, bool compensate, std::unique_ptr<engine::Arguments> audio,
               std::unique_ptr<engine::Arguments> notes)
        : mDelay(delay), mCompensate(compensate), mAudio(std::move(audio)), mNotes(std::move(notes))
    {
    }

    std::int32_t delay() const noexcept { return mDelay; }
    bool compensate() const noexcept { return mCompensate; }
    engine::Arguments* audio() const noexcept { return mAudio.get(); }
    engine::Arguments* notes() const noexcept { return mNotes.get(); }

private:
    const std::int32_t mDelay;
    const bool mCompensate;
    std::unique_ptr<engine::Arguments> mAudio;
    std::unique_ptr<engine::Arguments> mNotes;
};

SourceSelectorNode::SourceSelectorNode(EngineObjectInterface* object, std::int32_t delay, bool compensate)
    : IoBusSelectorNode(object),
      mAudioDelay(delayLayout(STEREO_CODE)),
      mNoteDelay(delayLayout(engine::NOTE_PORT_CODE)),
      // Built without an engine, the audio delay has no buffer and no width to delay with.
      mDelayedAudio(mAudioDelay.getChannels() != 0
                        ? static_cast<const engine::AudioOutport*>(mAudioDelay.getOutport(0))
                        : nullptr),
      mDelayedNotes(static_cast<const engine::EventOutport*>(mNoteDelay.getOutport(0))),
      mDelay(delay),
      mCompensate(compensate),
      mFilteredOutport(std::make_unique<NoteStream>(FILTERED_CAPACITY)),
      mFiltered(*mFilteredOutport.getEvents<NoteEvent>())
{
    if (mDelayedAudio != nullptr) {
        mAudioDelay.setEnabled(true);
        mAudioDelay.setDelay(lineDelayOf(delay, compensate));
        mAudioDelay.setOwner(this);
    }
    mNoteDelay.setDelay(lineDelayOf(delay, compensate));
    mNoteDelay.setOwner(this);
}

SourceSelectorNode::~SourceSelectorNode() = default;

AudioSourceNode* SourceSelectorNode::getSelectedAudioSource() const noexcept
{
    return mAudio;
}

NoteSourceNode* SourceSelectorNode::getSelectedNoteSource() const noexcept
{
    return mNotes;
}

const engine::EventOutport* SourceSelectorNode::getNoteStream() const noexcept
{
    if (mNotes == nullptr) {
        return nullptr;
    }
    return isDelaying() ? mDelayedNotes : mNotes->getNoteOutport();
}

void SourceSelectorNode::setSelectedSource(SourceIoBusNode* source, bool notify)
{
    const bool wasAudio = mAudio != nullptr;
    const bool wasNote = mNotes != nullptr;
    mSelected = source;
    mAudio = source != nullptr ? source->asAudioSource() : nullptr;
    mNotes = source != nullptr ? source->asNoteSource() : nullptr;
    if (notify && mOwner != nullptr) {
        mOwner->reconnectInputs();
        mOwner->markNewNoteInput();
        mHeld.clear();
    }
    if (mDelayedAudio != nullptr && (mAudio != nullptr || wasAudio)) {
        connectDelay(mAudioDelay, mAudio != nullptr ? mAudio->getAudioOutport() : nullptr);
    }
    if (mNotes != nullptr || wasNote) {
        connectDelay(mNoteDelay, mNotes != nullptr ? mNotes->getNoteOutport() : nullptr);
    }
    if (mDelayedAudio != nullptr && (mAudio != nullptr) != wasAudio) {
        mAudioDelay.updateProcessFunc(nullptr);
    }
    if ((mNotes != nullptr) != wasNote) {
        mNoteDelay.updateProcessFunc(nullptr);
    }
}

void SourceSelectorNode::process(const engine::Context* context)
{
    if (mSelected != nullptr && mOwner != nullptr && !isLive(mSelected)) {
        // The track reads the source itself; what was filtered before must not be read again.
        mFiltered.clear();
        return;
    }
    if (mCompensate && mDelay != 0) {
        if (mAudio != nullptr && mDelayedAudio != nullptr) {
            mAudioDelay.runIfChosen(context);
        }
        if (mNotes != nullptr) {
            mNoteDelay.runIfChosen(context);
        }
    }
    filterTrackInput();
    if (context != nullptr) {
        mFilteredBlock = context->blockCounter;
    }
}

void SourceSelectorNode::filterTrackInputOnce(std::uint64_t blockCounter)
{
    if (blockCounter != mFilteredBlock) {
        filterTrackInput();
        mFilteredBlock = blockCounter;
    }
}

namespace {

using FilteredWriter = engine::EventWriter<NoteEvent, engine::WhenFull::DROP>;

/// One block of a track's live input on its way to the filtered output. It works on copies of the held notes and
/// the bend, which the selector takes back at the end: a record written may alias any byte reachable from the
/// selector, so its own members would be read again after every record, but these copies cannot be.
struct TrackInputPass {
    FilteredWriter out;
    engine::ActiveNoteSet held;
    float bend;
    std::int32_t filter;
    std::int32_t override;
    bool convert;
    float rangeUp;
    /// −range down: the factor of a bend at or below 0.
    float rangeDownFactor;

    float semitonesOf(float value) const noexcept
    {
        return NoteEvent::clampExpressionValue(NoteEvent::TUNING_EXPRESSION,
                                               value * (value > 0.0f ? rangeUp : rangeDownFactor));
    }

    /// A pitch expression of key; dropped and counted when the filtered output is full.
    __attribute__((always_inline)) void appendPitch(std::int32_t time, std::int32_t channel, std::int32_t key,
                                                    float semitones) noexcept
    {
        // Made in its place: a record built on the stack and copied in would be read back before its stores land.
        if (NoteEvent* record = out.next()) {
            ::new (record) NoteEvent(time, NoteEvent::TUNING_EXPRESSION, channel, key, semitones);
        }
    }

    __attribute__((always_inline)) void pass(const NoteEvent& event) noexcept
    {
        const std::int32_t own = event.channel & 15;
        const std::int32_t channel = override != -1 ? override : own;
        if (event.eventType != NoteEvent::WRAPPED_MIDI_EVENT) {
            if (filter != -1 && filter != own) {
                return;
            }
            // Copied into its place and re-channelled there, for the same reason as appendPitch.
            NoteEvent* copy = out.next();
            if (copy == nullptr) {
                return;
            }
            *copy = event;
            copy->channel = channel;
            follow(event, channel);
            return;
        }
        const std::int32_t status = event.midiMessage & STATUS_MASK;
        // A system message has no channel: it passes every filter and keeps its status.
        const bool system = status >= SYSTEM_STATUS;
        if (!system && filter != -1 && filter != own) {
            return;
        }
        if (!system && convert && (status & 0xF0) == PITCH_BEND_STATUS) {
            const std::int32_t value = ((event.midiMessage >> 8) & 0x7F) + 128 * ((event.midiMessage >> 16) & 0x7F);
            bend = (static_cast<float>(value) - BEND_CENTRE) / BEND_CENTRE;
            const float semitones = semitonesOf(bend);
            forEachHeldKey(held, static_cast<std::uint32_t>(channel),
                           [&](std::int32_t key) { appendPitch(event.time, channel, key, semitones); });
            return;
        }
        NoteEvent* copy = out.next();
        if (copy == nullptr) {
            return;
        }
        *copy = event;
        copy->channel = channel;
        if (!system) {
            copy->midiMessage = (event.midiMessage & ~15) | channel;
        }
        follow(event, channel);
    }

    /// The held notes after a note-off or a note-on passed on channel; a note-on during a bend gets its pitch.
    __attribute__((always_inline)) void follow(const NoteEvent& event, std::int32_t channel) noexcept
    {
        if (!isNoteKey(event.key)) {
            return;
        }
        const auto heldChannel = static_cast<std::uint32_t>(channel);
        const auto key = static_cast<std::uint32_t>(event.key);
        if (event.eventType == NoteEvent::NOTE_OFF) {
            held.remove(heldChannel, key);
        } else if (event.eventType == NoteEvent::NOTE_ON) {
            held.add(heldChannel, key);
            if (convert && bend != 0.0f) {
                appendPitch(event.time, channel, event.key, semitonesOf(bend));
            }
        }
    }
};

} // namespace

void SourceSelectorNode::filterTrackInput()
{
    mFiltered.clear();
    if (mOwner == nullptr) {
        return;
    }
    if (mOwner->takeReleaseNotesRequest()) {
        appendReleases(mHeld, mFiltered);
        mHeld.clear();
    }
    const NoteStream* input = mNotes != nullptr ? noteStreamOf(mNotes->getNoteOutport()) : nullptr;
    if (input == nullptr || input->getCount() == 0) {
        return;
    }
    // The source's buffer is another than the output: its count and records stay put while the output grows.
    const NoteEvent* events = &(*input)[0];
    const std::uint32_t count = input->getCount();
    {
        TrackInputPass block{FilteredWriter(mFiltered),
                             mHeld,
                             mBend,
                             channelOrAll(mOwner->getNoteChannelFilter()),
                             channelOrAll(mOwner->getOverrideNoteChannel()),
                             mOwner->convertsPitchBendToExpressions(),
                             static_cast<float>(mOwner->getPitchBendRangeUp()),
                             -static_cast<float>(mOwner->getPitchBendRangeDown())};
        for (std::uint32_t index = 0; index < count; ++index) {
            block.pass(events[index]);
        }
        mHeld = block.held;
        mBend = block.bend;
    }
}

void SourceSelectorNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == SourceSelector::SOURCE_MESSAGE) {
        if (hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
            auto* node = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
            setSelectedSource(dynamic_cast<SourceIoBusNode*>(node), true);
        }
        return;
    }
    if (messageId != SourceSelector::DELAY_MESSAGE && messageId != SourceSelector::COMPENSATE_MESSAGE) {
        return;
    }
    auto* lines = dynamic_cast<DelayLines*>(arguments);
    if (lines == nullptr) {
        return;
    }
    mDelay = lines->delay();
    mCompensate = lines->compensate();
    if (lines->audio() != nullptr && mDelayedAudio != nullptr) {
        mAudioDelay.handleMessage(engine::FixedDelayProcessor::SET_DELAY_MESSAGE, lines->audio());
    }
    mNoteDelay.handleMessage(NoteDelay::SET_DELAY_MESSAGE, lines->notes());
}

std::unique_ptr<engine::Arguments> SourceSelectorNode::makeDelayMessage(std::uint32_t messageId, std::int32_t delay,
                                                                        bool compensate) const
{
    const std::int32_t frames = compensate ? std::max(delay, 0) : 0;
    auto record = std::make_unique<DelayLines>(delay, compensate, mAudioDelay.makeDelayMessage(frames),
                                               mNoteDelay.makeDelayMessage(frames));
    if (messageId == SourceSelector::DELAY_MESSAGE) {
        record->addInt32(delay);
    } else {
        record->addBool(compensate);
    }
    return record;
}

void SourceSelectorNode::resolveReferences(EngineObjectInterface* object)
{
    auto* selector = object != nullptr ? dynamic_cast<SourceSelector*>(&object->getModelObject()) : nullptr;
    if (selector != nullptr) {
        setSelectedSource(dynamic_cast<SourceIoBusNode*>(SourceSelector::existingNodeOf(selector->getEngineSource())),
                          true);
    }
}

} // namespace kst::core
