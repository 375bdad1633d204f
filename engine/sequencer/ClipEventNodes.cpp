#include "engine/sequencer/ClipEventNodes.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/TimelineNodes.h"
#include "engine/node/TrackSequencerOwner.h"

#include "engine/model/core/AudioNoteClipEvent.h"
#include "engine/model/core/ClipEvent.h"
#include "engine/model/core/NodeFactories.h"

#include "engine/graph/TimeSignature.h"

#include "orrery/core/EnumValue.h"


#include <algorithm>
#include <optional>

namespace kst::core {

namespace {

std::int32_t numberOf(const orrery::core::EnumValue* value) noexcept
{
    return value != nullptr ? value->getValue() : 0;
}

ClipLaunchSettings launchSettingsOf(const ClipEvent& clip)
{
    return {numberOf(clip.getLaunchQuantization()), numberOf(clip.getLaunchMode()), numberOf(clip.getFollowAction()),
            clip.getFollowActionDelay(), clip.getUseLoopStartAsQuantizationReference()};
}

template <typename Node, typename... Extra>
EngineObjectNode* newClipNode(EngineObject& object, Extra... extra)
{
    auto& clip = static_cast<ClipEvent&>(object);
    return new Node(&clip, eventBeatTimeOrZero(clip.getTime(), "time"),
                    eventBeatTimeOrZero(clip.getDuration(), "duration"), launchSettingsOf(clip), EngineObject::nodeOf(clip.getContentTimeline()), extra...);
}

EngineObjectNode* newAudioClipNode(EngineObject& object)
{
    return newClipNode<AudioNoteClipEventNode>(object, static_cast<AudioNoteClipEvent&>(object).getFadeInTime());
}

} // namespace

ClipEventNode::ClipEventNode(EngineObjectInterface* object, engine::BeatTime time, engine::BeatTime duration,
                             const ClipLaunchSettings& settings, EngineObjectNode* contentNode)
    : EventNode(object, time, duration), mSettings(settings), mContentNode(contentNode)
{
    hold(mContentNode);
    findContentParts();
}

void ClipEventNode::findContentParts() noexcept
{
    mContent = dynamic_cast<const ClipContentTimelineNode*>(mContentNode);
    mNoteContent = dynamic_cast<const NoteClipContentTimelineNode*>(mContent);
    mCueMarkers = mContent != nullptr ? mContent->getCueMarkerTimelineNode() : nullptr;
    const auto* clipMarkers = dynamic_cast<const ClipCueMarkerTimelineNode*>(mCueMarkers);
    mStartMarker = nullptr;
    mStopMarker = nullptr;
    if (clipMarkers != nullptr) {
        mStartMarker = dynamic_cast<const EventNode*>(clipMarkers->getStartMarkerNode());
        mStopMarker = dynamic_cast<const EventNode*>(clipMarkers->getStopMarkerNode());
    }
}

ClipEventNode::~ClipEventNode()
{
    while (mFirstReader != nullptr) {
        mFirstReader->leaveClip();
    }
    deleteHeldNode(mContentNode);
}

void ClipEventNode::prepareForDelete()
{
    EventNode::prepareForDelete();
    if (mLauncher != nullptr) {
        mLauncher->launcherClipGoes(*this, mContentNode, true);
    }
    tellReaders(true);
}

void ClipEventNode::tellReaders(bool clipGoes) noexcept
{
    ClipReader* reader = mFirstReader;
    while (reader != nullptr) {
        ClipReader* next = reader->mNextReader;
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
    if (mPreviousReader != nullptr) {
        mPreviousReader->mNextReader = mNextReader;
    } else {
        mReadClip->mFirstReader = mNextReader;
    }
    if (mNextReader != nullptr) {
        mNextReader->mPreviousReader = mPreviousReader;
    }
    mReadClip = nullptr;
    mPreviousReader = nullptr;
    mNextReader = nullptr;
}

ClipTiming ClipEventNode::readTiming() const noexcept
{
    ClipTiming timing;
    timing.playEnd = getDuration();
    if (mCueMarkers == nullptr) {
        return timing;
    }
    timing.looped = mCueMarkers->isLoopEnabled();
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
    if (&content == mContentNode) {
        if (mLauncher != nullptr) {
            mLauncher->launcherClipGoes(*this, mContentNode, false);
        }
        mContentNode = nullptr;
        findContentParts();
        tellReaders(false);
    }
}

void ClipEventNode::printTree(int level) const
{
    EventNode::printTree(level);
    if (mContentNode != nullptr) {
        mContentNode->printTree(level + 1);
    }
}

AudioNoteClipEventNode::AudioNoteClipEventNode(EngineObjectInterface* object, engine::BeatTime time,
                                               engine::BeatTime duration, const ClipLaunchSettings& settings,
                                               EngineObjectNode* contentNode, double fadeInTime)
    : NoteClipEventNode(object, time, duration, settings, contentNode), mFadeInTime(fadeInTime)
{
}

engine::BeatTime AudioNoteClipEventNode::getSortTime() const noexcept
{
    // A fade-in beat time cannot hold moves nothing.
    const std::optional<engine::BeatTime> lead = engine::BeatTime::fromBeatsChecked(std::min(mFadeInTime, 0.0));
    return engine::BeatTime::fromRaw(getTime().getRaw() + lead.value_or(engine::BeatTime()).getRaw());
}

void installClipEventNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.clip_event", newClipNode<ClipEventNode>},
        {"kestrel_core.note_clip_event", newClipNode<NoteClipEventNode>},
        {"kestrel_core.audio_note_clip_event", newAudioClipNode},
        {"kestrel_core.instrument_note_clip_event", newClipNode<InstrumentNoteClipEventNode>},
    });
}

} // namespace kst::core
