#include "engine/sequencer/AutomationLanesProcessor.h"

#include "engine/sequencer/AutomationLaneControl.h"
#include "engine/sequencer/AutomationLaneNode.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/EventSequencerProcessor.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"

#include "engine/graph/EventBuffer.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

namespace kst::core {

namespace {

using engine::BeatTime;
using engine::ClipEvent;

std::uint16_t countOf(const engine::EventBuffer<ClipEvent>* events) noexcept
{
    return events != nullptr ? events->getCount() : 0;
}

} // namespace

engine::Inport* AutomationLanesProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case CLIP_INPORT: return &mClipInport;
    case ARRANGEMENT_INPORT: return &mArrangementInport;
    default: return nullptr;
    }
}

engine::ProcessableAndProcessFunc AutomationLanesProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &AutomationLanesProcessor::processBlock);
}

const ClipEventNode* AutomationLanesProcessor::clipOf(const engine::Processable* target) noexcept
{
    if (target == nullptr) {
        return nullptr;
    }
    // The two final clip classes by their type, without the search of a dynamic cast up the deep node hierarchy,
    // which costs a block of clip starts and stops more than the lanes' own work on them; the rest by the cast.
    const std::type_info& type = typeid(*target);
    if (type == typeid(InstrumentNoteClipEventNode) || type == typeid(AudioNoteClipEventNode)) {
        return static_cast<const ClipEventNode*>(target);
    }
    return dynamic_cast<const ClipEventNode*>(target);
}

const ClipContentTimelineNode* AutomationLanesProcessor::contentOf(const engine::Processable* clip) noexcept
{
    const ClipEventNode* node = clipOf(clip);
    return node != nullptr ? node->getContentNode() : nullptr;
}

void AutomationLanesProcessor::clipContentGone(bool clipGoes) noexcept
{
    mCurrentContent = nullptr;
    if (clipGoes) {
        // The counts wait for the clip sequencer's stops; only the pointer goes.
        mCurrentClip = nullptr;
        mClipPosition = 0;
    }
}

void AutomationLanesProcessor::leaveCurrentClip() noexcept
{
    readClip(nullptr);
    clipContentGone(true);
}

void AutomationLanesProcessor::processBlock(const engine::Context* context)
{
    beginBlock(*context);
    const auto* clips = mClipInport.getEvents<ClipEvent>();
    const auto* arrangement = mArrangementInport.getEvents<ClipEvent>();
    const std::uint16_t clipCount = countOf(clips);
    const std::uint16_t arrangementCount = countOf(arrangement);
    std::uint16_t clip = 0;
    std::uint16_t other = 0;
    while (clip < clipCount || other < arrangementCount) {
        constexpr std::int32_t EXHAUSTED = std::numeric_limits<std::int32_t>::max();
        const std::int32_t a = clip < clipCount ? (*clips)[clip].time : EXHAUSTED;
        const std::int32_t b = other < arrangementCount ? (*arrangement)[other].time : EXHAUSTED;
        const bool takeClip = other == arrangementCount ||
                              (clip < clipCount && (a < b || (a == b && (*clips)[clip].kind == ClipEvent::STOP_CLIP)));
        if (takeClip) {
            takeClipEvent(*context, (*clips)[clip++]);
        } else {
            takeArrangementEvent((*arrangement)[other++]);
        }
    }
    endBlock(*context);
    if (mCurrentClip != nullptr) {
        mClipPosition += context->mBeatIncrementSum;
    }
}

void AutomationLanesProcessor::takeClipEvent(const engine::Context& context, const ClipEvent& event) noexcept
{
    // The clip sequencer numbers its playback lanes 0 and 1; another value counts nowhere.
    const bool counted = event.value == 0 || event.value == 1;
    const bool launch = counted && event.kind == ClipEvent::LAUNCH_CLIP;
    // The loop passes and the rest, which the clip sequencer sends most, need neither the cast nor the lane walk.
    const bool forLanes = isLaneClipEvent(event.kind, event.isArrangement);
    const ClipEventNode* clipNode = launch || forLanes ? clipOf(event.target) : nullptr;
    const ClipContentTimelineNode* content = clipNode != nullptr ? clipNode->getContentNode() : nullptr;
    if (launch) {
        ++mPlayingClipCounts[event.value];
        mCurrentClip = event.target;
        readClip(clipNode);
        // A clip's content is fixed when its node is made, until it goes (clipContentGone): kept here, not cast
        // again per lane and block.
        mCurrentContent = content;
        // After the block-end advance by the block's beat length the position is where the clip is at the next
        // block's start: its start position plus the beats from the event to this block's end.
        const std::int32_t frames = static_cast<std::int32_t>(context.blockFrames);
        const std::int32_t sample = std::clamp(event.time >> 8, 0, frames);
        mClipPosition = event.startPosition.getRaw() + EventSequencerProcessor::beatsBetween(context, sample, frames) -
                        context.mBeatIncrementSum;
    } else if (counted && event.kind == ClipEvent::STOP_CLIP) {
        --mPlayingClipCounts[event.value];
        if (mPlayingClipCounts[0] == 0 && mPlayingClipCounts[1] == 0) {
            leaveCurrentClip();
        }
    }
    if (forLanes) {
        handleClipEvent(event.time, event.beatTime, content, event.startPosition, event.kind, event.isArrangement);
    }
}

void AutomationLanesProcessor::takeArrangementEvent(const ClipEvent& event) noexcept
{
    if (event.kind == ClipEvent::START_ARRANGEMENT) {
        mArrangementPlaying = true;
    } else if (event.kind == ClipEvent::STOP_ARRANGEMENT) {
        mArrangementPlaying = false;
    }
    if (isLaneArrangementEvent(event.kind)) {
        handleArrangementEvent(event.time, event.beatTime, event.startPosition, event.kind);
    }
}

void AutomationLanesProcessor::beginLane(const engine::Context& context, AutomationLaneNode& lane) const noexcept
{
    if (AutomationLaneSequencerChainBase* chain = lane.getPlayedChain()) {
        beginLaneBlock(*this, context, lane, *chain);
    }
}

void AutomationLanesProcessor::endLane(const engine::Context& context, AutomationLaneNode& lane) noexcept
{
    if (AutomationLaneSequencerChainBase* chain = lane.getPlayedChain()) {
        finishLaneBlock(*chain, context, lane.getValueNode());
    }
}

TrackAutomationLanesProcessor::TrackAutomationLanesProcessor(const engine::ProcessorPortLayout&)
{
    mLanes.reserve(NodeChildContainerBase::MIN_ROOM);
}

bool TrackAutomationLanesProcessor::addLane(AutomationLaneNode* lane, std::size_t index)
{
    if (lane == nullptr || index > mLanes.size()) {
        return false;
    }
    if (mLanes.size() >= mLanes.capacity()) {
        // Growing would call the heap on the audio thread.
        ++mRefusedLanes;
        return false;
    }
    mLanes.insert(lane, index);
    lane->refreshProcessFunc();
    lane->attachChain();
    return true;
}

} // namespace kst::core
