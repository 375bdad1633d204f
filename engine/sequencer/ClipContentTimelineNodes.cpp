/*
 * Makes the nodes of instrument and audio note clip contents from the model, and applies the
 * messages that change them while they play. The factory builds the playback event list, the cue
 * markers' node and the content node, then has the content node adopt the nodes of its automation
 * timelines. A message enters at the most derived class, which handles its own number and passes
 * other numbers down to its base. A new playback event list arrives by an exchange of pointers, so
 * the old one travels back inside the message and is not freed during handling.
 */
#include "engine/sequencer/ClipContentTimelineNodes.h"

#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/PlaybackEvents.h"

#include "engine/model/core/AudioNoteClipContentTimeline.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/NoteClipContentTimeline.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"

#include <optional>
#include <utility>
#include <vector>

namespace kst::core {

// The objects queue and send by these numbers; both sides must read them alike.
static_assert(ClipContentTimeline::ABSOLUTE_AUTOMATION_CHILD_LIST == 1);
static_assert(ClipContentTimeline::ADDITIVE_AUTOMATION_CHILD_LIST == 2);
static_assert(ClipContentTimeline::MULTIPLICATIVE_AUTOMATION_CHILD_LIST == 3);
static_assert(NoteClipContentTimelineNode::PLAYBACK_EVENTS_MESSAGE ==
              NoteClipContentTimeline::PLAYBACK_EVENTS_MESSAGE);
static_assert(AudioNoteClipContentTimelineNode::LOOP_FADE_TIME_MESSAGE ==
              AudioNoteClipContentTimeline::LOOP_FADE_TIME_MESSAGE);

namespace {

/// The node of a note clip's content, with what the model holds: the cue markers' node is made before those of
/// the automation, which refer to it.
template <typename Node, typename... Extra>
EngineObjectNode* newContentNode(NoteClipContentTimeline& timeline, Extra... extra)
{
    // Filled together with the event list just below and handed to followPlaybackBindings at the
    // end, once the content node has taken the list.
    std::vector<PlaybackBinding> bindings;
    std::unique_ptr<PlaybackEventList> events =
        makeEnginePlaybackEvents(timeline, timeline.getEnginePlaybackEvents(), &bindings);
    // If the automation nodes were made first, contentCueMarkersOf (AutomationTimelineNodes.cpp)
    // would find no marker node and they would keep null for life, leaving an automation that does
    // not run free without a loop source.
    EngineObjectNode* cueMarkers = EngineObject::nodeOf(timeline.getCueMarkerTimeline());
    auto* node = new Node(&timeline, cueMarkers, timeline.getShuffle(), timeline.getAccent(),
                          static_cast<std::uint32_t>(timeline.getTimeSignature()), std::move(events),
                          EngineObject::nodeOf(timeline.getEngineSharedMemoryHelper()), extra...);
    // Walks one of the model's lists in index order through a pointer to its getter. A timeline
    // without a node is passed over, so positions can differ from the model's: if item 1 of three
    // has none, items 0 and 2 are adopted one after the other.
    const auto adopt = [&](std::uint32_t list, std::size_t count, auto item) {
        for (std::size_t index = 0; index < count; ++index) {
            if (EngineObjectNode* automation = EngineObject::nodeOf((timeline.*item)(index))) {
                node->adoptAutomation(list, automation);
            }
        }
    };
    // The list number and the two getters must belong to the same kind of automation; nothing
    // checks that they match, as all three getters fit the same lambda.
    adopt(ClipContentTimeline::ABSOLUTE_AUTOMATION_CHILD_LIST, timeline.getAbsoluteAutomationTimelinesCount(),
          &ClipContentTimeline::getAbsoluteAutomationTimelinesItem);
    adopt(ClipContentTimeline::ADDITIVE_AUTOMATION_CHILD_LIST, timeline.getAdditiveAutomationTimelinesCount(),
          &ClipContentTimeline::getAdditiveAutomationTimelinesItem);
    adopt(ClipContentTimeline::MULTIPLICATIVE_AUTOMATION_CHILD_LIST,
          timeline.getMultiplicativeAutomationTimelinesCount(),
          &ClipContentTimeline::getMultiplicativeAutomationTimelinesItem);
    followPlaybackBindings(timeline, std::move(bindings));
    return node;
}

EngineObjectNode* instrumentContentNode(EngineObject& object)
{
    // Both content factories cast without a check and rely on being installed under the matching
    // type name.
    return newContentNode<InstrumentNoteClipContentTimelineNode>(static_cast<NoteClipContentTimeline&>(object));
}

EngineObjectNode* audioContentNode(EngineObject& object)
{
    auto& timeline = static_cast<AudioNoteClipContentTimeline&>(object);
    // The loop fade time beat time cannot hold reached no node when it was stored either.
    const std::optional<engine::BeatTime> fade = engine::BeatTime::fromBeatsChecked(timeline.getLoopFadeTime());
    // A fade that does not convert becomes a default BeatTime, so the node is still made.
    return newContentNode<AudioNoteClipContentTimelineNode>(timeline, fade.value_or(engine::BeatTime()));
}

} // namespace

ClipContentTimelineNode::ClipContentTimelineNode(EngineObjectInterface* object, EngineObjectNode* cueMarkerNode,
                                                 bool shuffle, double accent, std::uint32_t timeSignatureWord)
    : TimelineNode(object, CHILD_LISTS), mCueMarkerNode(cueMarkerNode),
      mCueMarkers(dynamic_cast<const CueMarkerTimelineNode*>(cueMarkerNode)), mShuffle(shuffle), mAccent(accent)
{
    // Only the word is set here; the other fields keep the defaults of the member's type.
    mTimeSignature.value = timeSignatureWord;
    // Pairs with deleteHeldNode in the destructor; mCueMarkers is a typed view of the same node
    // and must not be released a second time.
    hold(mCueMarkerNode);
}

ClipContentTimelineNode::~ClipContentTimelineNode()
{
    deleteHeldNode(mCueMarkerNode);
}

// A message whose first argument has the wrong type is dropped and the old value stays, as are
// numbers that no class in the chain knows.
void ClipContentTimelineNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case SHUFFLE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mShuffle = arguments->getBool(0);
        }
        break;
    case ACCENT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            mAccent = arguments->getDouble(0);
        }
        break;
    case TIME_SIGNATURE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            // The whole struct is replaced, so the fields beside the word go back to 0 and false.
            // The cast keeps the bits of the signed argument: -1 would become 4294967295.
            mTimeSignature = {0, static_cast<std::uint32_t>(arguments->getInt32(0)), 0, 0, false};
        }
        break;
    default:
        break;
    }
}

void ClipContentTimelineNode::prepareForDelete()
{
    TimelineNode::prepareForDelete();
    // Going with its clip, it stays the clip's to delete.
    if (auto* clip = goesWithHolder() ? nullptr : dynamic_cast<ClipEventNode*>(getOwnerNode())) {
        // Reached only when the content goes while its clip stays, so the clip is told while this
        // node still exists. A content whose owner is missing or is no clip has nobody to tell.
        clip->releaseContent(*this);
    }
}

void ClipContentTimelineNode::printTree(int level) const
{
    TimelineNode::printTree(level);
    if (mCueMarkerNode != nullptr) {
        mCueMarkerNode->printTree(level + 1);
    }
}

NoteClipContentTimelineNode::NoteClipContentTimelineNode(EngineObjectInterface* object,
                                                         EngineObjectNode* cueMarkerNode, bool shuffle, double accent,
                                                         std::uint32_t timeSignatureWord,
                                                         std::unique_ptr<PlaybackEventList> playbackEvents,
                                                         EngineObjectNode* helperNode)
    : ClipContentTimelineNode(object, cueMarkerNode, shuffle, accent, timeSignatureWord),
      mPlaybackEvents(playbackEvents.release()), mHelperNode(helperNode)
{
    // The list is held as a raw pointer, released from the unique_ptr, because handleMessage swaps
    // it with the one in a message; the destructor therefore has to delete it by hand.
    BASE_ASSERT(mPlaybackEvents != nullptr, "A clip content node is made with a list");
    hold(mHelperNode);
}

NoteClipContentTimelineNode::~NoteClipContentTimelineNode()
{
    // Deletes whichever list is current: the one from construction, or the last one a message
    // brought. Lists replaced earlier have left with their messages.
    delete mPlaybackEvents;
    deleteHeldNode(mHelperNode);
}

void NoteClipContentTimelineNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != PLAYBACK_EVENTS_MESSAGE) {
        ClipContentTimelineNode::handleMessage(messageId, arguments);
        return;
    }
    // The cast gives null for missing arguments as well as for arguments of another class, so the
    // one test below covers both.
    auto* message = dynamic_cast<PlaybackEventsMessage*>(arguments);
    const bool bringsList = message != nullptr && message->getList() != nullptr;
    BASE_ASSERT(bringsList, "The playback events message brings no list");
    // Without a list nothing is exchanged, which keeps mPlaybackEvents non-null, and the version
    // stays as it was.
    if (bringsList) {
        // The replaced list leaves with the message, which the document thread frees.
        mPlaybackEvents = message->exchange(mPlaybackEvents);
        // The version tells a reader that the list was replaced. Comparing pointers would not be
        // enough, since a new list can be allocated at the address of a freed one.
        ++mPlaybackEventsVersion;
    }
}

void NoteClipContentTimelineNode::printTree(int level) const
{
    ClipContentTimelineNode::printTree(level);
    if (mHelperNode != nullptr) {
        mHelperNode->printTree(level + 1);
    }
}

InstrumentNoteClipContentTimelineNode::InstrumentNoteClipContentTimelineNode(
    EngineObjectInterface* object, EngineObjectNode* cueMarkerNode, bool shuffle, double accent,
    std::uint32_t timeSignatureWord, std::unique_ptr<PlaybackEventList> playbackEvents, EngineObjectNode* helperNode)
    : NoteClipContentTimelineNode(object, cueMarkerNode, shuffle, accent, timeSignatureWord,
                                  std::move(playbackEvents), helperNode)
{
}

AudioNoteClipContentTimelineNode::AudioNoteClipContentTimelineNode(
    EngineObjectInterface* object, EngineObjectNode* cueMarkerNode, bool shuffle, double accent,
    std::uint32_t timeSignatureWord, std::unique_ptr<PlaybackEventList> playbackEvents, EngineObjectNode* helperNode,
    engine::BeatTime loopFadeTime)
    : NoteClipContentTimelineNode(object, cueMarkerNode, shuffle, accent, timeSignatureWord,
                                  std::move(playbackEvents), helperNode)
{
    mLoopFadeTime = loopFadeTime;
}

void AudioNoteClipContentTimelineNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // A fade message ends in this class even when its argument is no beat time: it then changes
    // nothing and is not passed to the base, which would take the number for one of its own or
    // ignore it.
    if (messageId != LOOP_FADE_TIME_MESSAGE) {
        NoteClipContentTimelineNode::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::BEAT_TIME)) {
        mLoopFadeTime = arguments->getBeatTime(0);
    }
}

void installClipContentNodeFactories()
{
    // The type name alone decides which node class a content gets; the audio factory also reads a
    // loop fade time, which only the audio content's class offers.
    installNodeFactories({
        {"kestrel_core.instrument_note_clip_content_timeline", instrumentContentNode},
        {"kestrel_core.audio_note_clip_content_timeline", audioContentNode},
    });
}

} // namespace kst::core
