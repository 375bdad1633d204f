// engine/process/tests/AutomationLaneDocument.h — a permanent automation lane added to a track of a project
// document as a front end builds one: the track's timeline owns the lane's timeline, which holds two points.
#pragma once

#include "engine/process/tests/ProjectDocument.h"

#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/TemporalEventBase.h"
#include "engine/model/core/TrackTimeline.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/track/Track.h"

#include "tools/frontend/CompleteObjects.h"

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include <cstdint>
#include <functional>

namespace kst::process_test {

/// A lane of track that plays two points of pointClass (in a timeline of timelineClass), at beats 0 and 4, into
/// atom; value sets each point's value (index 0 for the first). Its objects take ids from nextId on, which moves
/// past them. Answers the point at beat 4.
inline base::core::SmartPtr<orrery::core::ModelObject>
addTwoPointLane(orrery::core::Model& model, core::Track& track, orrery::core::ModelObject& atom,
                const char* timelineClass, const char* pointClass,
                const std::function<void(orrery::core::ModelObject& point, int index)>& value, std::int32_t& nextId)
{
    const auto make = [&](const char* className) {
        const std::int32_t id = nextId++;
        return frontend::newCompleteObject(model, base::core::String("kestrel_core.") + className, id, nextId);
    };
    const base::core::SmartPtr<orrery::core::ModelObject> lane = make("permanent_automation_lane");
    const base::core::SmartPtr<orrery::core::ModelObject> timeline = make("arrangement_automation_timeline");
    const base::core::SmartPtr<orrery::core::ModelObject> points = make(timelineClass);
    const base::core::SmartPtr<orrery::core::ModelObject> start = make(pointClass);
    const base::core::SmartPtr<orrery::core::ModelObject> point = make(pointClass);
    value(*start, 0);
    value(*point, 1);
    core::TemporalEventClass::TimeAttributeDefinition::in(*point->getClassDefinition()).setValueSilently(*point, 4.0);
    dynamic_cast<core::EventTimeline&>(*points).insertIntoEvents(start.get(), 0);
    dynamic_cast<core::EventTimeline&>(*points).insertIntoEvents(point.get(), 1);
    singleRelationship(*timeline, "automation_event_timeline").replaceValue(*timeline, points.get());
    auto& arrangement = dynamic_cast<core::TrackTimeline&>(*singleRelationship(track, "timeline").getValue(track));
    arrangement.insertIntoAutomationTimelines(timeline.get(), arrangement.getAutomationTimelinesCount());
    auto& permanent = dynamic_cast<core::PermanentAutomationLane&>(*lane);
    permanent.setValueAtom(&atom);
    permanent.setArrangementTrackAutomationTimeline(timeline.get());
    track.insertIntoAutomationLanes(lane.get(), track.getAutomationLanesCount());
    return point;
}

} // namespace kst::process_test
