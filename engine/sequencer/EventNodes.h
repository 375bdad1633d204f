// engine/sequencer/EventNodes.h — the nodes of the events that timelines hold: where an event starts and how long
// it lasts, in beat time, which the sequencers and the transport read. The front end moves an event by sending
// its time and duration in beats; the node keeps them as 32.32 beat time.
//
// Built on the document thread; from then on changed only by the node messages the audio thread applies.
#pragma once

#include "engine/node/EngineObjectNode.h"

#include "engine/graph/BeatTime.h"

#include <cstdint>

namespace kst::core {

class ValueEventNode;

/// The node of a timeline event ("temporal_event" and the classes below it that have no node of their own).
class EventNode : public EngineObjectNode {
public:
    /// Message 0: the event's time in beats (double).
    static constexpr std::uint32_t TIME_MESSAGE = 0;
    /// Message 1: the event's duration in beats (double).
    static constexpr std::uint32_t DURATION_MESSAGE = 1;

    EventNode(EngineObjectInterface* object, engine::BeatTime time, engine::BeatTime duration) noexcept
        : EngineObjectNode(object), mTime(time), mDuration(duration)
    {
    }

    /// Messages 0 and 1, each then told to the sequencers reading the timeline node that owns the event; a value
    /// beat time cannot hold leaves the node as it was and tells nobody. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    engine::BeatTime getTime() const noexcept { return mTime; }
    /// Where the event begins to matter to playback: its time, unless its class starts it earlier.
    virtual engine::BeatTime getSortTime() const noexcept { return mTime; }
    /// 0 for an event without a duration.
    engine::BeatTime getDuration() const noexcept { return mDuration; }
    /// The node as an automation point's, null for an event without a value.
    virtual const ValueEventNode* asValueEvent() const noexcept { return nullptr; }

protected:
    /// Tells the sequencers reading the timeline node that owns the event that it changed, and whether what it
    /// sends changed (valueChanged) or only where it stands. Audio thread.
    void tellSequencersChanged(bool valueChanged);

private:
    engine::BeatTime mTime;
    engine::BeatTime mDuration;
};

/// The node of "loop_region": its time is where the loop starts, its duration the loop's length.
class LoopRegionEventNode final : public EventNode {
public:
    using EventNode::EventNode;
};

/// The node of a start, stop, launch or titled cue marker.
class CueMarkerNode final : public EventNode {
public:
    using EventNode::EventNode;
};

/// The node of an "onset_event".
class OnsetEventNode final : public EventNode {
public:
    using EventNode::EventNode;
};

/// The front end's time or duration in beats as beat time, or 0 with one logged line when beat time cannot hold
/// it; member names it in the line. Document thread.
engine::BeatTime eventBeatTimeOrZero(double beats, const char* member);

/// Installs the node factories of the event classes; once at start-up.
void installEventNodeFactories();

} // namespace kst::core
