/*
 * Keeps a sequencer's link to the timeline it plays and converts between the block's samples, song
 * positions and event indexes. A start resolves the launched target to a timeline and a loop
 * source, then attaches to it, which first releases the previous timeline. The detached flag
 * guards the registered pointer: once it is set, neither release nor destruction goes through that
 * pointer. The time conversions read the current block's context, so that must be in place before
 * they run.
 */
#include "engine/sequencer/EventSequencerProcessor.h"

#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>

namespace kst::core {

namespace {

/// The halving stops at ranges this short, which a scan finishes faster.
constexpr std::int32_t SCANNED_SAMPLES = 16;

} // namespace

EventSequencerProcessor::~EventSequencerProcessor()
{
    // A detached timeline may already be gone, so its pointer must not be followed here.
    if (mRegisteredTimeline != nullptr && !mTimelineDetached) {
        mRegisteredTimeline->removeObserver(*this);
    }
}

engine::Inport* EventSequencerProcessor::getInport(std::uint32_t index)
{
    return index == 0 ? &mInport : nullptr;
}

void EventSequencerProcessor::detachTimeline()
{
    mTimelineDetached = true;
}

void EventSequencerProcessor::setLoopSource(const CueMarkerTimelineNode* source)
{
    mLoopSource = source;
    refreshLoop();
}

void EventSequencerProcessor::refreshLoop() noexcept
{
    const EventNode* region = mLoopSource != nullptr ? mLoopSource->getLoopRegionNode() : nullptr;
    if (region == nullptr) {
        mIsLooping = false;
        mLoopStart = 0;
        mLoopEnd = 0;
        return;
    }
    mIsLooping = mLoopSource->isLoopEnabled();
    mLoopStart = region->getTime().getRaw();
    // Wrapped, not undefined, for the rare region whose end beat time cannot hold: it reads as no loop.
    mLoopEnd = static_cast<std::int64_t>(static_cast<std::uint64_t>(mLoopStart) +
                                         static_cast<std::uint64_t>(region->getDuration().getRaw()));
}

std::int64_t EventSequencerProcessor::foldIntoLoop(std::int64_t position) const noexcept
{
    if (!hasLoop() || position <= mLoopEnd) {
        return position;
    }
    // In unsigned arithmetic both distances are exact, however far apart the loop and the position lie.
    const std::uint64_t length = static_cast<std::uint64_t>(mLoopEnd) - static_cast<std::uint64_t>(mLoopStart);
    // With a loop from 4 to 8, position 13 is 5 past the end; 5 modulo the length 4 leaves 1,
    // giving 5. Position 12 leaves 0 and gives the end, 8, rather than the start, because the end
    // itself counts as inside the loop.
    const std::uint64_t past = static_cast<std::uint64_t>(position) - static_cast<std::uint64_t>(mLoopEnd);
    const std::uint64_t rest = past % length;
    return rest == 0 ? mLoopEnd : static_cast<std::int64_t>(static_cast<std::uint64_t>(mLoopStart) + rest);
}

std::int64_t EventSequencerProcessor::beatsBetween(const engine::Context& context, std::int32_t fromSample,
                                                   std::int32_t toSample) noexcept
{
    if (fromSample == 0 && toSample == static_cast<std::int32_t>(context.blockFrames)) {
        return context.mBeatIncrementSum;
    }
    // Sample numbers count oversampled frames while the table has one entry per frame before
    // oversampling, so with a shift of 1 sample 128 reads entry 64.
    const std::int32_t shift = static_cast<std::int32_t>(context.oversamplingShift);
    if (const engine::BeatTime* table = context.beatTables[1]) {
        // The table has beatTableFrames + 1 entries, the last the position after the block.
        const std::int32_t last = static_cast<std::int32_t>(context.beatTableFrames);
        const std::int32_t to = std::clamp(std::min(toSample, static_cast<std::int32_t>(context.blockFrames)) >> shift,
                                           0, last);
        const std::int32_t from = std::clamp(fromSample >> shift, 0, last);
        return table[to].getRaw() - table[from].getRaw();
    }
    // Without a table, a stopped transport or a missing tempo or sample rate means no advance; the
    // last check also prevents a division by zero.
    if (!context.playing || context.tempo == nullptr || context.sampleRate <= 0.0) {
        return 0;
    }
    const float samples = static_cast<float>(((toSample >> shift) - (fromSample >> shift)) << 8) * 0x1p-8f;
    // The constant is 1/60, turning beats per minute into beats per second: 24000 samples at 48000
    // Hz and tempo 120 make one beat, which ONE_BEAT scales to raw units.
    return static_cast<std::int64_t>(static_cast<double>(samples) * context.tempo[0] * 0.016666666666666666 /
                                     context.sampleRate * engine::BeatTime::ONE_BEAT);
}

std::int32_t EventSequencerProcessor::sampleForBeat(const engine::BeatTime* table, std::int64_t target,
                                                    std::int32_t fromSample, std::int32_t toSample) noexcept
{
    std::int32_t low = fromSample;
    std::int32_t high = toSample;
    // This needs table values that don't fall within the range. If the entry before the middle
    // already reaches the target, it stays in the range as a candidate; otherwise everything up to
    // it is too early and is dropped.
    while (high - low > SCANNED_SAMPLES) {
        const std::int32_t middle = low + (high - low) / 2;
        if (table[middle - 1].getRaw() >= target) {
            high = middle - 1;
        } else {
            low = middle;
        }
    }
    for (std::int32_t sample = low; sample <= high; ++sample) {
        if (table[sample].getRaw() >= target) {
            return sample;
        }
    }
    // Reached when no entry is late enough. From 0 to 64 the range shrinks to 32..64, then 48..64,
    // so the result is 48, not 64.
    return low;
}

std::int32_t EventSequencerProcessor::timeReached(std::int64_t beats, std::int32_t from,
                                                  std::int32_t to) const noexcept
{
    const engine::BeatTime* table = mContext->beatTables[1];
    // In-block times carry 8 fractional bits. A from of 2600 is sample 10 plus a fraction, so an
    // immediate hit returns 2560, slightly before from.
    const std::int32_t fromSample = from >> 8;
    if (beats <= 0 || table == nullptr) {
        return fromSample << 8;
    }
    const std::int32_t last = static_cast<std::int32_t>(mContext->beatTableFrames);
    const std::int32_t first = std::clamp(fromSample, 0, last);
    // Keeps the search inside the table and its range from running backwards when to lies before
    // from.
    const std::int32_t end = std::clamp(to >> 8, first, last);
    return sampleForBeat(table, table[first].getRaw() + beats, first, end) << 8;
}

void EventSequencerProcessor::findEventIndex() noexcept
{
    mEventIndex = -1;
    const std::int32_t count = eventCount();
    // The scan stops at the first event later than the position, so it relies on the list being
    // ordered by sort time. With sort times 0, 4, 4, 8 and position 4 it ends on index 2, the last
    // of the equal ones. mTimeline must be set.
    for (std::int32_t index = 0; index < count && eventAt(index).getSortTime().getRaw() <= mPosition; ++index) {
        mEventIndex = index;
    }
}

void EventSequencerProcessor::attachTimeline(EventTimelineNode* node, const CueMarkerTimelineNode* loopSource) noexcept
{
    // Must come first: it needs the old registered pointer to leave that slot, and it clears the
    // loop source, which would wipe the new one if that were set earlier.
    releaseTimeline();
    mRegisteredTimeline = node;
    setLoopSource(loopSource);
    // A fifth sequencer on the node plays without a slot and hears none of its edits, only that the node goes.
    node->addReader(*this);
}

void EventSequencerProcessor::releaseTimeline() noexcept
{
    // The registered pointer stays set afterwards, so the caller has to replace it or call
    // forgetTimeline next, as leaveTimeline does. The display gets -1 to show that nothing plays.
    if (mRegisteredTimeline != nullptr && !mTimelineDetached) {
        mRegisteredTimeline->removeObserver(*this);
        if (float* display = mRegisteredTimeline->getPlayPositionDisplay()) {
            *display = -1.0f;
        }
    }
    setLoopSource(nullptr);
}

void EventSequencerProcessor::forgetTimeline() noexcept
{
    setLoopSource(nullptr);
    mRegisteredTimeline = nullptr;
    mTimeline = nullptr;
    mEventIndex = 0;
}

void EventSequencerProcessor::showPosition() const noexcept
{
    // The context is looked at last, so it need not exist while nothing is registered or playing.
    if (mRegisteredTimeline == nullptr || !mIsPlaying || !mContext->displayTick) {
        return;
    }
    if (float* display = mRegisteredTimeline->getPlayPositionDisplay()) {
        *display = static_cast<float>(static_cast<double>(mPosition) / engine::BeatTime::ONE_BEAT);
    }
}

EventTimelineNode* EventSequencerProcessor::resolveTimeline(engine::Processable* target,
                                                            const CueMarkerTimelineNode*& loopSource) noexcept
{
    loopSource = nullptr;
    // Besides having nothing to resolve, a null target would make the typeid below throw.
    if (target == nullptr) {
        return nullptr;
    }
    // The float points and a clip's automation, which automation lanes start by the block, by their final types:
    // a dynamic cast searches the deep node hierarchy and costs a start more than the rest of it.
    const std::type_info& type = typeid(*target);
    if (type == typeid(FloatAutomationEventTimelineNode)) {
        return static_cast<FloatAutomationEventTimelineNode*>(target);
    }
    if (type == typeid(ClipAutomationTimelineNode)) {
        auto* clipAutomation = static_cast<ClipAutomationTimelineNode*>(target);
        // A clip's automation splits in two: the events come from its inner timeline, the loop
        // from the source it names. Plain timelines leave loopSource null and so play without a
        // loop.
        loopSource = clipAutomation->getLoopSource();
        return clipAutomation->getAutomationEventTimelineNode();
    }
    // The arrangement's points are the commoner target: asked for first.
    if (auto* timeline = dynamic_cast<EventTimelineNode*>(target)) {
        return timeline;
    }
    // The typeid test above matches only the exact class; this cast also accepts classes derived
    // from it.
    if (auto* clipAutomation = dynamic_cast<ClipAutomationTimelineNode*>(target)) {
        loopSource = clipAutomation->getLoopSource();
        return clipAutomation->getAutomationEventTimelineNode();
    }
    return nullptr;
}

} // namespace kst::core
