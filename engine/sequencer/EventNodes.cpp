/*
 * Builds event nodes from their document objects and applies later time and duration edits to
 * them. Both paths convert beats with the same checked conversion but treat a value it rejects
 * differently: a new node takes 0 and logs a line, while a message leaves the existing node
 * untouched. An accepted edit then goes to the timeline that owns the event, which passes it to
 * its readers.
 */
#include "engine/sequencer/EventNodes.h"

#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/EnduringEvent.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/TemporalEvent.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <optional>

namespace kst::core {

engine::BeatTime eventBeatTimeOrZero(double beats, const char* member)
{
    if (const std::optional<engine::BeatTime> time = engine::BeatTime::fromBeatsChecked(beats)) {
        return *time;
    }
    base::core::System::getErrorStream()->println(base::core::String("An event's ") + member +
                                                  " is outside the beats the engine holds; taken as 0");
    return {};
}

namespace {

// The downcast is unchecked, so a class name may be registered with this factory only if its
// objects are TemporalEvents. The duration is found by a runtime cast instead, and an event that
// isn't an EnduringEvent gets 0.
template <typename Node>
EngineObjectNode* newEventNode(EngineObject& object)
{
    auto& event = static_cast<TemporalEvent&>(object);
    const auto* enduring = dynamic_cast<const EnduringEvent*>(&event);
    return new Node(&event, eventBeatTimeOrZero(event.getTime(), "time"),
                    enduring != nullptr ? eventBeatTimeOrZero(enduring->getDuration(), "duration")
                                        : engine::BeatTime());
}

} // namespace

void EventNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != TIME_MESSAGE && messageId != DURATION_MESSAGE) {
        return;
    }
    if (!hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
        return;
    }
    const std::optional<engine::BeatTime> value = engine::BeatTime::fromBeatsChecked(arguments->getDouble(0));
    if (!value) {
        return;
    }
    // The new value is stored before anyone is told, so whoever reacts reads the updated node.
    if (messageId == TIME_MESSAGE) {
        mTime = *value;
    } else {
        mDuration = *value;
    }
    // The sequencers reading the timeline that holds the event (or its loop region or markers) place it again.
    tellSequencersChanged(false);
}

void EventNode::tellSequencersChanged(bool valueChanged)
{
    // An event whose owner is null or no event timeline still keeps its new value; there is just
    // nobody to tell.
    if (auto* timeline = dynamic_cast<EventTimelineNode*>(getOwnerNode())) {
        timeline->eventChanged(*this, valueChanged);
    }
}

void installEventNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.temporal_event", newEventNode<EventNode>},
        {"kestrel_core.loop_region", newEventNode<LoopRegionEventNode>},
        {"kestrel_core.cue_marker", newEventNode<CueMarkerNode>},
        {"kestrel_core.onset_event", newEventNode<OnsetEventNode>},
    });
}

} // namespace kst::core
