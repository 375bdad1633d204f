// The rendering of an automation lane at the end of each block: the chain's sequencers run, their events become the
// lane's output (linear segments for a float value, the values as they come for a discrete one), delayed by the
// lane's delay, and the block-end values reach the value node through its lane face (AutomationLaneTarget.h).
//
// Work is proportional to the sequencers' events, never to the block's frames: a float lane's output describes
// segments, each {its first sample, the value it reaches, its length}. A lane renders while something plays, jumps,
// stops or ramps, and for the delay and one block after that, so that what waits in its rings comes out; then it
// rests and leaves its output and its node alone.
#include "engine/sequencer/AutomationLaneRendering.h"

#include "engine/sequencer/AutomationLaneControl.h"
#include "engine/sequencer/AutomationLaneSequencerChains.h"

#include "engine/node/AutomationLaneTarget.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/TimeSignature.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

namespace kst::core {

namespace {

using FloatEvent = engine::InterpolatedAutomationEvent<float>;

/// The longest delay a lane keeps: 2^22 samples (95 s at 44.1 kHz); a longer one from the document is taken at it,
/// so that a delayed time stays within the 24.8 in-block times.
constexpr std::int32_t MAX_LANE_DELAY = 1 << 22;
/// A float sequencer's event that carries no value: its ramp stops where it is.
constexpr std::int32_t NO_VALUE = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t ABSOLUTE = 0;
constexpr std::uint32_t ADDITIVE = 1;
constexpr std::uint32_t MULTIPLICATIVE = 2;
/// The automation write mode that writes the value continuously ("write").
constexpr std::int32_t WRITE_MODE = 2;

/// The lane's delay as the rendering takes it: a negative one counts as 0.
std::int32_t laneDelayOf(const AutomationLaneSequencerChainBase& chain) noexcept
{
    return std::clamp(chain.getDelay(), 0, MAX_LANE_DELAY);
}

std::int32_t blockFramesOf(const engine::Context& context) noexcept
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(context.blockFrames, std::numeric_limits<std::int32_t>::max() / 256));
}

/// The upkeep of the recorder's override and, in "write" mode while arranger automation is written, the node's
/// value recorded; flag is what the recorder takes as a change made under the absolute lane.
void keepRecording(AutomationLaneTarget& node, const engine::Context& context, bool flag) noexcept
{
    if ((node.getLaneFlags() & ValueAtomNode::RECORDING_OVERRIDE) != 0 && !context.mWriteArrangerAutomation &&
        !context.mWriteClipLauncherAutomation) {
        node.endRecordingOverride();
    }
    if (context.mAutomationWriteMode == WRITE_MODE && context.mWriteArrangerAutomation &&
        (node.getLaneFlags() & ValueAtomNode::RECORDING_OVERRIDE) == 0) {
        node.recordLaneValue(flag);
    }
}

/// The absolute lane's clip flag reported when it changed.
template <typename Chain>
void reportClipAutomation(Chain& chain, AutomationLaneTarget& node) noexcept
{
    const auto* sequencer = chain.getSequencer(ABSOLUTE);
    if (sequencer == nullptr) {
        return;
    }
    const bool clip = sequencer->isPlayingClipAutomation();
    if (clip != ((node.getLaneFlags() & ValueAtomNode::PLAYING_CLIP_AUTOMATION) != 0)) {
        node.setPlayingClipAutomation(clip);
    }
}

bool transportMoved(const engine::Context& context) noexcept
{
    return context.mHasJumped || context.mHasStopped || context.playing;
}

/// Whether the lane renders this block: a busy one always (and keeps rendering for the delay and a block after),
/// a quiet one while that lasts.
bool rendersBlock(std::int32_t& flushRemaining, bool busy, std::int32_t delay, std::int32_t frames) noexcept
{
    if (busy) {
        flushRemaining = delay - 1 + frames;
    }
    return flushRemaining > 0;
}

/// The in-block time (24.8) of an entry at sample once delayed; one that waited a block longer than its due (its
/// block's output was full) comes at the block's first sample.
std::int32_t delayedTime(std::int64_t sample, std::int32_t delay, std::int64_t clock) noexcept
{
    return static_cast<std::int32_t>(std::max<std::int64_t>(sample + delay - clock, 0)) << 8;
}

/// The flush counted down by the block, whether the lane rendered it or not.
void endBlock(std::int32_t& flushRemaining, std::int32_t frames) noexcept
{
    flushRemaining = std::max(0, flushRemaining - frames);
}

/// The float lane's value at one point from the three lanes' values there: the node's base unless the absolute lane
/// drives it, plus the additive lane's share of the range, then scaled by the multiplicative lane around its
/// reference; clamped while a modulation lane plays.
struct FloatCombiner {
    float lo;
    float hi;
    float reference;
    float nodeValue;
    bool drivesBase;
    bool additive;
    bool multiplicative;

    float combine(float absolute, float added, float factor) const noexcept
    {
        float value = drivesBase ? absolute : nodeValue;
        if (additive) {
            value += added * (hi - lo);
        }
        if (multiplicative) {
            value = reference + factor * (value - reference);
        }
        if (additive || multiplicative) {
            value = value < lo ? lo : std::min(hi, value);
        }
        // Values, bounds and the node's value are finite; a sum that overflowed is not taken.
        return std::isfinite(value) ? value : nodeValue;
    }
};

float referenceOf(std::int32_t mode, float lo, float hi) noexcept
{
    switch (mode) {
    case FloatLaneTarget::MINIMUM: return lo;
    case FloatLaneTarget::MAXIMUM: return hi;
    case FloatLaneTarget::CENTRE:
        return static_cast<float>(static_cast<double>(lo) + 0.5 * (static_cast<double>(hi) - static_cast<double>(lo)));
    default: return 0.0f;
    }
}

/// A lane's events of the block, read at every segment: their records and their count, taken once.
struct LaneEvents {
    const FloatEvent* records = nullptr;
    std::uint16_t count = 0;
};

/// Takes the events of the lane's sequencer at or before sample at; true when one of them jumped. A jump exactly at
/// at ends the taking, so the events after it at the same sample make the next (empty) segment's pass.
bool consumeUpTo(FloatAutomationInterpolator& lane, const LaneEvents& events, std::int32_t at) noexcept
{
    bool jumped = false;
    while (lane.readIndex < events.count) {
        const FloatEvent& event = events.records[lane.readIndex];
        const std::int32_t sample = event.time >> 8;
        if (sample > at) {
            break;
        }
        ++lane.readIndex;
        if (event.rampSamples != NO_VALUE && !std::isfinite(event.value)) {
            continue;   // a value that is no number keeps the lane where it is
        }
        lane.active = event.isActive;
        lane.hasTarget = event.rampSamples != NO_VALUE;
        if (event.rampSamples == NO_VALUE) {
            lane.slope = 0.0f;
            lane.rampRemaining = 0;
        } else if (event.rampSamples <= 0) {
            lane.value = event.value;
            lane.slope = 0.0f;
            lane.rampRemaining = 0;
            jumped = true;
            if (sample == at) {
                break;
            }
        } else {
            lane.rampRemaining = event.rampSamples;
            lane.slope = (1.0f / static_cast<float>(event.rampSamples)) * (event.value - lane.value);
        }
    }
    return jumped;
}

/// The end of the segment that starts at at: the next unread event of any lane, a ramp's end before it, or the
/// block's end.
std::int32_t segmentEnd(FloatAutomationInterpolator* const (&lanes)[3], const LaneEvents (&events)[3], std::int32_t at,
                        std::int32_t frames) noexcept
{
    std::int32_t end = frames;
    for (std::uint32_t k = 0; k < 3; ++k) {
        const FloatAutomationInterpolator& lane = *lanes[k];
        std::int32_t next = frames;
        if (lane.readIndex < events[k].count) {
            next = std::max(at, events[k].records[lane.readIndex].time >> 8);
        }
        if (lane.rampRemaining > 0 && static_cast<std::int64_t>(at) + lane.rampRemaining < next) {
            next = at + lane.rampRemaining;
        }
        end = std::min(end, next);
    }
    return end;
}

/// The lane's value after length samples of its ramp (a ramp never outlasts its segment: a segment ends where a ramp
/// does), and the lane moved there.
float advance(FloatAutomationInterpolator& lane, std::int32_t length) noexcept
{
    if (lane.rampRemaining > 0) {
        const std::int32_t step = std::min(length, lane.rampRemaining);
        lane.value = std::fma(lane.slope, static_cast<float>(step), lane.value);
        lane.rampRemaining -= step;
        if (lane.rampRemaining == 0) {
            lane.slope = 0.0f;
        }
    }
    return lane.value;
}

void renderFloatLane(FloatAutomationLaneSequencerChain& chain, const engine::Context& context,
                     FloatLaneTarget& node) noexcept
{
    const engine::EventBuffer<FloatEvent>* events[3] = {};
    bool busy = false;
    for (std::uint32_t k = 0; k < 3; ++k) {
        FloatAutomationEventSequencerProcessor* sequencer = chain.getSequencer(k);
        if (sequencer == nullptr) {
            continue;
        }
        sequencer->runIfChosen(&context);
        events[k] = &sequencer->getOutput();
        busy = busy || sequencer->isPlaying() || events[k]->getCount() != 0 ||
               (k < 2 && chain.getTypedInterpolator(k).isRamping());
    }
    if (renderFloatLaneEvents(chain, context, node, events, busy)) {
        reportClipAutomation(chain, node);
    }
}

} // namespace

bool renderFloatLaneEvents(FloatAutomationLaneSequencerChain& chain, const engine::Context& context,
                           FloatLaneTarget& node, const engine::EventBuffer<FloatEvent>* const (&events)[3],
                           bool busy) noexcept
{
    auto& state = chain.getRenderState();
    const std::int32_t frames = blockFramesOf(context);
    const std::int32_t delay = laneDelayOf(chain);
    FloatAutomationInterpolator* lanes[3] = {&chain.getTypedInterpolator(ABSOLUTE), &chain.getTypedInterpolator(ADDITIVE),
                                             &chain.getTypedInterpolator(MULTIPLICATIVE)};
    keepRecording(node, context, context.playing && lanes[ABSOLUTE]->active);
    busy = busy || transportMoved(context) || lanes[MULTIPLICATIVE]->isRamping();
    if (!rendersBlock(state.flushRemaining, busy, delay, frames)) {
        endBlock(state.flushRemaining, frames);
        return false;
    }

    auto& output = state.output;
    output.clear();
    for (FloatAutomationInterpolator* lane : lanes) {
        lane->readIndex = 0;
    }
    const float lo = static_cast<float>(node.getLaneMinimum());
    const float hi = static_cast<float>(node.getLaneMaximum());
    FloatCombiner combiner{lo, hi, referenceOf(node.getMultiplicativeReference(), lo, hi), node.getLaneBaseValue(),
                           false, false, false};
    LaneEvents inputs[3];
    for (std::uint32_t k = 0; k < 3; ++k) {
        if (events[k] != nullptr && events[k]->getCount() != 0) {
            inputs[k] = {&(*events[k])[0], events[k]->getCount()};
        }
    }
    bool absoluteJumped = false;
    for (std::int32_t at = 0; at < frames;) {
        bool jumped = false;
        for (std::uint32_t k = 0; k < 3; ++k) {
            if (consumeUpTo(*lanes[k], inputs[k], at)) {
                jumped = true;
                absoluteJumped = absoluteJumped || k == ABSOLUTE;
            }
        }
        const std::int32_t end = jumped ? at : segmentEnd(lanes, inputs, at, frames);
        const std::int32_t length = end - at;
        combiner.drivesBase = absoluteJumped || lanes[ABSOLUTE]->active;
        combiner.additive = lanes[ADDITIVE]->active;
        combiner.multiplicative = lanes[MULTIPLICATIVE]->active;
        const float absolute = advance(*lanes[ABSOLUTE], length);
        const float added = advance(*lanes[ADDITIVE], length);
        const float value = combiner.combine(absolute, added, advance(*lanes[MULTIPLICATIVE], length));
        if (delay == 0) {
            // Written field by field where it lies: a record built aside and copied stalls on its padding.
            if (void* record = output.appendRecord()) {
                auto* segment = ::new (record) FloatEvent;
                segment->time = at << 8;
                segment->value = value;
                segment->isActive = true;
                segment->rampSamples = length;
            }
        } else {
            state.delayedEvents.push(state.clock + at, FloatEvent{at << 8, value, true, length});
        }
        at = end;
    }

    // The block-end values, then what the delay lets out of the rings by the block's end.
    combiner.drivesBase = absoluteJumped || lanes[ABSOLUTE]->active;
    combiner.additive = lanes[ADDITIVE]->active;
    combiner.multiplicative = lanes[MULTIPLICATIVE]->active;
    const float base = combiner.drivesBase ? lanes[ABSOLUTE]->value : combiner.nodeValue;
    const float combined = combiner.combine(lanes[ABSOLUTE]->value, lanes[ADDITIVE]->value, lanes[MULTIPLICATIVE]->value);
    FloatAutomationLaneSequencerChain::DelayedValue& delayed = chain.getDelayedValue();
    if (delay == 0) {
        delayed = {base, combined};
    } else {
        auto& values = chain.getDelayedValues();
        // A full ring takes no more; its newest entry takes the value instead, so the latest value still comes out.
        if (!values.push(state.clock, {base, combined})) {
            values.newest().entry = {base, combined};
        }
        const std::int64_t due = state.clock + frames - delay;
        while (const auto* slot = state.delayedEvents.dueBefore(due)) {
            if (output.getCount() == output.getCapacity()) {
                break;   // the rest waits for the next block
            }
            FloatEvent event = slot->entry;
            event.time = delayedTime(slot->sample, delay, state.clock);
            output.add(event);
            state.delayedEvents.pop();
        }
        while (const auto* slot = values.dueBefore(due)) {
            delayed = slot->entry;
            values.pop();
        }
    }
    state.clock += frames;
    node.takeFloatLaneValues(combiner.drivesBase, delayed.base, delayed.combined,
                             lanes[ADDITIVE]->active || lanes[MULTIPLICATIVE]->active, output);
    endBlock(state.flushRemaining, frames);
    return true;
}

namespace {

/// Whether a discrete lane's sequencer event may pass on: a time signature only with a word that is a time
/// signature.
template <typename T>
bool passes(const engine::AutomationEvent<T>& event) noexcept
{
    if constexpr (std::is_same_v<T, engine::TimeSignature>) {
        return event.value.getWord().isValid();
    } else {
        static_cast<void>(event);
        return true;
    }
}

template <typename Chain>
void renderDiscreteLane(Chain& chain, const engine::Context& context,
                        DiscreteLaneTarget<typename Chain::Value>& node) noexcept
{

    auto* sequencer = chain.getSequencer(ABSOLUTE);
    if (sequencer == nullptr) {
        return;
    }
    sequencer->runIfChosen(&context);
    if (renderDiscreteLaneEvents(chain, context, node, sequencer->getOutput(), sequencer->isPlaying())) {
        reportClipAutomation(chain, node);
    }
}

} // namespace

template <typename Chain>
bool renderDiscreteLaneEvents(Chain& chain, const engine::Context& context,
                              DiscreteLaneTarget<typename Chain::Value>& node,
                              const engine::EventBuffer<engine::AutomationEvent<typename Chain::Value>>& events,
                              bool busy) noexcept
{
    using Event = engine::AutomationEvent<typename Chain::Value>;
    auto& state = chain.getRenderState();
    auto& lane = chain.getTypedInterpolator(ABSOLUTE);
    const std::int32_t frames = blockFramesOf(context);
    const std::int32_t delay = laneDelayOf(chain);
    keepRecording(node, context, context.playing && lane.hasValue);
    busy = busy || events.getCount() != 0 || state.output.getCount() != 0 || transportMoved(context);
    if (!rendersBlock(state.flushRemaining, busy, delay, frames)) {
        endBlock(state.flushRemaining, frames);
        return false;
    }

    auto& output = state.output;
    output.clear();
    for (std::uint16_t index = 0; index < events.getCount(); ++index) {
        const std::int32_t sample = std::clamp(events[index].time >> 8, 0, std::max(frames - 1, 0));
        state.delayedEvents.push(state.clock + sample, events[index]);
    }
    const std::int64_t due = state.clock + frames - delay;
    while (const auto* slot = state.delayedEvents.dueBefore(due)) {
        if (output.getCount() == output.getCapacity()) {
            break;
        }
        Event event = slot->entry;
        state.delayedEvents.pop();
        if (!passes(event)) {
            continue;   // a word that is no time signature never becomes the value
        }
        event.time = delayedTime(slot->sample, delay, state.clock);
        lane.value = event.value;
        lane.hasValue = event.isActive;
        lane.active = event.isActive;
        lane.lastTime = event.time;
        output.add(event);
    }
    state.clock += frames;
    node.takeDiscreteLaneValue(lane.hasValue, lane.value, output);
    endBlock(state.flushRemaining, frames);
    return true;
}

template bool renderDiscreteLaneEvents(BoolAutomationLaneSequencerChain&, const engine::Context&,
                                       DiscreteLaneTarget<bool>&, const engine::EventBuffer<engine::AutomationEvent<bool>>&,
                                       bool) noexcept;
template bool renderDiscreteLaneEvents(EnumAutomationLaneSequencerChain&, const engine::Context&,
                                       DiscreteLaneTarget<int>&, const engine::EventBuffer<engine::AutomationEvent<int>>&,
                                       bool) noexcept;
template bool renderDiscreteLaneEvents(TimeSignatureAutomationLaneSequencerChain&, const engine::Context&,
                                       DiscreteLaneTarget<engine::TimeSignature>&,
                                       const engine::EventBuffer<engine::AutomationEvent<engine::TimeSignature>>&,
                                       bool) noexcept;

namespace {

/// A lane that renders nothing this block still counts down its flush.
template <typename Chain>
void countDown(Chain& chain, const engine::Context& context) noexcept
{
    endBlock(chain.getRenderState().flushRemaining, blockFramesOf(context));
}

} // namespace

void finishLaneBlock(AutomationLaneSequencerChainBase& chain, const engine::Context& context,
                     ValueAtomNode* valueNode) noexcept
{
    chain.setTransportPlaying(context.playing);
    // Without the arrangement's points the lane renders nothing: a lane without a timeline never runs its
    // sequencers.
    const bool renders = valueNode != nullptr && chain.getAutomationState() != nullptr;
    switch (chain.getValueKind()) {
    case AutomationValueKind::DECIMAL:
    case AutomationValueKind::MIDI_PARAMETER: {
        auto& typed = static_cast<FloatAutomationLaneSequencerChain&>(chain);
        if (FloatLaneTarget* node = renders ? valueNode->getFloatLaneTarget() : nullptr) {
            renderFloatLane(typed, context, *node);
        } else {
            countDown(typed, context);
        }
        break;
    }
    case AutomationValueKind::BOOLEAN: {
        auto& typed = static_cast<BoolAutomationLaneSequencerChain&>(chain);
        if (DiscreteLaneTarget<bool>* node = renders ? valueNode->getBoolLaneTarget() : nullptr) {
            renderDiscreteLane(typed, context, *node);
        } else {
            countDown(typed, context);
        }
        break;
    }
    case AutomationValueKind::ENUMERATION: {
        auto& typed = static_cast<EnumAutomationLaneSequencerChain&>(chain);
        if (DiscreteLaneTarget<int>* node = renders ? valueNode->getIntLaneTarget() : nullptr) {
            renderDiscreteLane(typed, context, *node);
        } else {
            countDown(typed, context);
        }
        break;
    }
    case AutomationValueKind::TIME_SIGNATURE: {
        auto& typed = static_cast<TimeSignatureAutomationLaneSequencerChain&>(chain);
        if (DiscreteLaneTarget<engine::TimeSignature>* node = renders ? valueNode->getTimeSignatureLaneTarget()
                                                                      : nullptr) {
            renderDiscreteLane(typed, context, *node);
        } else {
            countDown(typed, context);
        }
        break;
    }
    default: return;   // an unknown kind: not even the bookkeeping
    }
    chain.clearRestartPending();
}

} // namespace kst::core
