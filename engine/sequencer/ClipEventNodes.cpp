/*
 * Builds clip nodes from their model objects and keeps what the sequencers read of a clip valid
 * while it is edited or loses its content. A factory reads the launch settings, the fade data and
 * the content's node from the model; the constructor then looks up the content's markers once.
 * Later edits arrive as messages that overwrite the copied values in place. Readers of a clip form
 * a linked list threaded through the ClipReader objects themselves, so joining and leaving
 * allocate nothing. When the clip or its content goes, the launcher is told first and the readers
 * after it.
 */
#include "engine/sequencer/ClipEventNodes.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/EventNodeMessages.h"
#include "engine/sequencer/TimelineNodes.h"
#include "engine/node/TrackSequencerOwner.h"

#include "engine/model/core/AudioNoteClipEvent.h"
#include "engine/model/core/ClipEvent.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/NoteClipEvent.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/TimeSignature.h"

#include "orrery/core/EnumValue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

namespace kst::core {

namespace {

// A null value counts as number 0, which is also the default of the fields in ClipLaunchSettings.
std::int32_t numberOf(const orrery::core::EnumValue* value) noexcept
{
    return value != nullptr ? value->getValue() : 0;
}

ClipLaunchSettings launchSettingsOf(const ClipEvent& clip)
{
    // Filled by position, so the order must stay that of the fields in ClipLaunchSettings. The
    // first three are plain int32 values: two of them swapped would still compile.
    return {numberOf(clip.getLaunchQuantization()), numberOf(clip.getLaunchMode()), numberOf(clip.getFollowAction()),
            clip.getFollowActionDelay(), clip.getUseLoopStartAsQuantizationReference()};
}

// Extra arguments go behind the content's node, so they must match the tail of Node's constructor.
// The cast is unchecked and relies on the factory being installed under the name of a clip class.
template <typename Node, typename... Extra>
EngineObjectNode* newClipNode(EngineObject& object, Extra... extra)
{
    auto& clip = static_cast<ClipEvent&>(object);
    return new Node(&clip, eventBeatTimeOrZero(clip.getTime(), "time"),
                    eventBeatTimeOrZero(clip.getDuration(), "duration"), launchSettingsOf(clip),
                    EngineObject::nodeOf(clip.getContentTimeline()), extra...);
}

/// The fade records of the note clip, in a block the new node takes over; freed here should the node not be made.
template <typename Node, typename... Extra>
EngineObjectNode* newNoteClipNode(EngineObject& object, Extra... extra)
{
    const ClipFadeRecords fades = cloneEventVector(static_cast<NoteClipEvent&>(object).getEngineClipFadeEvents());
    try {
        return newClipNode<Node>(object, fades, extra...);
    } catch (...) {
        // A constructor that throws leaves no node whose destructor could free the block. A
        // subclass constructor must not throw once its NoteClipEventNode part is built, or the
        // block would be freed there and here again.
        std::free(const_cast<void*>(fades.records));
        throw;
    }
}

EngineObjectNode* newAudioClipNode(EngineObject& object)
{
    return newNoteClipNode<AudioNoteClipEventNode>(object, static_cast<AudioNoteClipEvent&>(object).getFadeInTime());
}

} // namespace

ClipFadeRecords cloneEventVector(const std::vector<std::uint8_t>& bytes)
{
    // The division drops a partial record at the end: 100 bytes give two records of 40, and the
    // last 20 bytes are not copied.
    const std::size_t count = bytes.size() / ClipFadeRecords::SIZE;
    if (count == 0) {
        return {};
    }
    // From malloc because the node releases its block with std::free, whether it came from here or
    // from a fade records message.
    void* block = std::malloc(count * ClipFadeRecords::SIZE);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(block, bytes.data(), count * ClipFadeRecords::SIZE);
    return {block, static_cast<std::int32_t>(count)};
}

ClipEventNode::ClipEventNode(EngineObjectInterface* object, engine::BeatTime time, engine::BeatTime duration,
                             const ClipLaunchSettings& settings, EngineObjectNode* contentNode)
    : EventNode(object, time, duration), mSettings(settings), mContentNode(contentNode)
{
    hold(mContentNode);
    findContentParts();
}

// Each step casts the result of the one before, and a dynamic_cast of null gives null, so without
// a content node every part ends up null. Runs in the constructor and again when the content is
// released.
void ClipEventNode::findContentParts() noexcept
{
    mContent = dynamic_cast<const ClipContentTimelineNode*>(mContentNode);
    mNoteContent = dynamic_cast<const NoteClipContentTimelineNode*>(mContent);
    mCueMarkers = mContent != nullptr ? mContent->getCueMarkerTimelineNode() : nullptr;
    // Any cue marker node has a loop region to offer, but the start and stop markers come just
    // from the clip kind.
    const auto* clipMarkers = dynamic_cast<const ClipCueMarkerTimelineNode*>(mCueMarkers);
    // Cleared first because on the second run the old pointers lead into the content that is going
    // away.
    mStartMarker = nullptr;
    mStopMarker = nullptr;
    if (clipMarkers != nullptr) {
        mStartMarker = dynamic_cast<const EventNode*>(clipMarkers->getStartMarkerNode());
        mStopMarker = dynamic_cast<const EventNode*>(clipMarkers->getStopMarkerNode());
    }
}

ClipEventNode::~ClipEventNode()
{
    // leaveClip moves mFirstReader on to the next reader, which ends the loop. A reader left
    // registered would later unlink itself through a deleted clip.
    while (mFirstReader != nullptr) {
        mFirstReader->leaveClip();
    }
    deleteHeldNode(mContentNode);
}

void ClipEventNode::prepareForDelete()
{
    EventNode::prepareForDelete();
    if (mLauncher != nullptr) {
        // Told while mContentNode is still set, so that the launcher gets the content's node along
        // with the clip.
        mLauncher->launcherClipGoes(*this, mContentNode, true);
    }
    tellReaders(true);
}

void ClipEventNode::tellReaders(bool clipGoes) noexcept
{
    ClipReader* reader = mFirstReader;
    while (reader != nullptr) {
        // Fetched before the callback, since leaving the clip clears the reader's own link. A
        // callback may unregister its own reader, but must not unregister the next one.
        ClipReader* next = reader->mNextReader;
        // When just the content goes, the reader stays registered, so that it still hears of the
        // clip's own deletion later.
        if (clipGoes) {
            reader->leaveClip();
        }
        reader->clipContentGone(clipGoes);
        reader = next;
    }
}

ClipReader::~ClipReader()
{
    leaveClip();
}

void ClipReader::readClip(const ClipEventNode* clip) noexcept
{
    if (clip == mReadClip) {
        return;
    }
    leaveClip();
    if (clip != nullptr) {
        mReadClip = clip;
        // Joins at the head of the list. mPreviousReader needs no assignment: it is null whenever
        // a reader is on no clip.
        mNextReader = clip->mFirstReader;
        if (mNextReader != nullptr) {
            mNextReader->mPreviousReader = this;
        }
        clip->mFirstReader = this;
    }
}

void ClipReader::leaveClip() noexcept
{
    if (mReadClip == nullptr) {
        return;
    }
    // Without a previous reader this one is the head, so the clip's own pointer has to move
    // instead.
    if (mPreviousReader != nullptr) {
        mPreviousReader->mNextReader = mNextReader;
    } else {
        mReadClip->mFirstReader = mNextReader;
    }
    if (mNextReader != nullptr) {
        mNextReader->mPreviousReader = mPreviousReader;
    }
    // With the links cleared a second call returns at once, which lets the destructor run after
    // the clip has already dropped the reader.
    mReadClip = nullptr;
    mPreviousReader = nullptr;
    mNextReader = nullptr;
}

ClipTiming ClipEventNode::readTiming() const noexcept
{
    ClipTiming timing;
    // Stands unless a stop marker replaces it: a clip of 4 beats without cue markers reads as
    // unlooped, from 0 to 4.
    timing.playEnd = getDuration();
    if (mCueMarkers == nullptr) {
        return timing;
    }
    timing.looped = mCueMarkers->isLoopEnabled();
    // The loop switch and the loop region are read separately, so a timing can be looped with a
    // length of 0. Whoever folds positions by the length has to check it.
    if (const EventNode* loop = mCueMarkers->getLoopRegionNode()) {
        timing.loopStart = loop->getTime();
        timing.loopLength = loop->getDuration();
    }
    if (mStartMarker != nullptr) {
        timing.playStart = mStartMarker->getTime();
    }
    if (mStopMarker != nullptr) {
        timing.playEnd = mStopMarker->getTime();
    }
    return timing;
}

std::uint32_t ClipEventNode::getTimeSignatureWord() const noexcept
{
    return mContent != nullptr ? mContent->getTimeSignature().value : engine::TimeSignatureWord::NONE;
}

std::int32_t ClipEventNode::getContentVersion() const noexcept
{
    return mNoteContent != nullptr ? static_cast<std::int32_t>(mNoteContent->getPlaybackEventsVersion()) : 0;
}

void ClipEventNode::releaseContent(const EngineObjectNode& content) noexcept
{
    // A node other than the one held changes nothing, and neither does a second call, as
    // mContentNode is null by then.
    if (&content == mContentNode) {
        if (mLauncher != nullptr) {
            mLauncher->launcherClipGoes(*this, mContentNode, false);
        }
        mContentNode = nullptr;
        // Comes before the readers are told, so that a reader which asks for the timing in its
        // callback no longer reaches the old markers.
        findContentParts();
        tellReaders(false);
    }
}

void ClipEventNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    const auto int32 = [](const engine::Arguments& values) { return values.getInt32(0); };
    switch (messageId) {
    case FOLLOW_ACTION_MESSAGE:
        takeFirstValue(arguments, engine::Arguments::INT32, mSettings.followAction, int32);
        return;
    case FOLLOW_ACTION_DELAY_MESSAGE:
        takeFirstValue(arguments, engine::Arguments::DOUBLE, mSettings.followActionDelay,
                    [](const engine::Arguments& values) { return values.getDouble(0); });
        return;
    case LAUNCH_QUANTIZATION_MESSAGE:
        takeFirstValue(arguments, engine::Arguments::INT32, mSettings.quantization, int32);
        return;
    case LOOP_START_REFERENCE_MESSAGE:
        takeFirstValue(arguments, engine::Arguments::BOOL, mSettings.useLoopStartAsQuantizationReference,
                    [](const engine::Arguments& values) { return values.getBool(0); });
        return;
    case LAUNCH_MODE_MESSAGE:
        takeFirstValue(arguments, engine::Arguments::INT32, mSettings.mode, int32);
        return;
    default:
        // Ids 8 and 9 belong to the note and audio clip nodes, which take them before they pass a
        // message down to here.
        EventNode::handleMessage(messageId, arguments);
    }
}

void ClipEventNode::printTree(int level) const
{
    EventNode::printTree(level);
    if (mContentNode != nullptr) {
        mContentNode->printTree(level + 1);
    }
}

NoteClipEventNode::NoteClipEventNode(EngineObjectInterface* object, engine::BeatTime time, engine::BeatTime duration,
                                     const ClipLaunchSettings& settings, EngineObjectNode* contentNode,
                                     ClipFadeRecords fades)
    : ClipEventNode(object, time, duration, settings, contentNode), mFades(fades)
{
}

NoteClipEventNode::~NoteClipEventNode()
{
    std::free(const_cast<void*>(mFades.records));
}

void NoteClipEventNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != FADE_RECORDS_MESSAGE) {
        ClipEventNode::handleMessage(messageId, arguments);
        return;
    }
    // Everything is checked before the block is touched, so a malformed message leaves both the
    // node's block and its own as they were. The count is tested before argument 1 is read.
    if (!hasFirstArgument(arguments, engine::Arguments::OWNED_BLOCK) || arguments->getCount() < 2 ||
        arguments->getTag(1) != engine::Arguments::INT32 || arguments->getInt32(1) < 0) {
        return;
    }
    void* records = arguments->getOwnedBlock(0);
    // A null block forces the count to 0, whatever the message says, so that a reader does not
    // walk records that are not there.
    const std::int32_t count = records != nullptr ? arguments->getInt32(1) : 0;
    if (records == mFades.records) {
        return;
    }
    // The node's block leaves with the record, freed with it on the document thread.
    arguments->exchangeOwnedBlock(0, const_cast<void*>(mFades.records));
    // Has to follow the exchange, which still needs the old pointer.
    mFades = {records, count};
}

AudioNoteClipEventNode::AudioNoteClipEventNode(EngineObjectInterface* object, engine::BeatTime time,
                                               engine::BeatTime duration, const ClipLaunchSettings& settings,
                                               EngineObjectNode* contentNode, ClipFadeRecords fades,
                                               double fadeInTime)
    : NoteClipEventNode(object, time, duration, settings, contentNode, fades), mFadeInTime(fadeInTime)
{
}

void AudioNoteClipEventNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != FADE_IN_TIME_MESSAGE) {
        NoteClipEventNode::handleMessage(messageId, arguments);
        return;
    }
    takeFirstValue(arguments, engine::Arguments::DOUBLE, mFadeInTime,
                [](const engine::Arguments& values) { return values.getDouble(0); });
}

// A positive fade-in is cut to 0 and leaves the time alone. A clip at beat 8 with a fade-in of
// -0.5 sorts at 7.5, with one of 0.5 at 8.
engine::BeatTime AudioNoteClipEventNode::getSortTime() const noexcept
{
    // A fade-in beat time cannot hold moves nothing.
    const std::optional<engine::BeatTime> lead = engine::BeatTime::fromBeatsChecked(std::min(mFadeInTime, 0.0));
    return engine::BeatTime::fromRaw(getTime().getRaw() + lead.value_or(engine::BeatTime()).getRaw());
}

void installClipEventNodeFactories()
{
    // The factories cast the object without a check, so each name must stand beside the factory of
    // its own class.
    installNodeFactories({
        {"kestrel_core.clip_event", newClipNode<ClipEventNode>},
        {"kestrel_core.note_clip_event", newNoteClipNode<NoteClipEventNode>},
        {"kestrel_core.audio_note_clip_event", newAudioClipNode},
        {"kestrel_core.instrument_note_clip_event", newNoteClipNode<InstrumentNoteClipEventNode>},
    });
}

} // namespace kst::core
