// An arrangement automation timeline played by a permanent lane of its track's mute: its node sits in no list, so
// it goes by its object, whichever holder lets go of that object last, and even while the tick deletes the nodes
// the audio thread released (the track deleted, the project ended, the lane going after its node's release). A
// reader in the points' slots hears the node go, once, and nothing is left awaiting deletion or leaked (LSan).
#include "engine/process/tests/ProjectDocument.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/sequencer/tests/DetachCount.h"

#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/BoolValueEvent.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TrackTimeline.h"
#include "engine/track/Track.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst::process_test {
namespace {

/// A track whose lane of its mute plays three points of a timeline in the track's own timeline, built and
/// running; the test holds nothing but the track.
struct AutomatedTrack {
    explicit AutomatedTrack(ProjectModel& project) : mTrackObject(project.make("track"))
    {
        auto& track = dynamic_cast<core::Track&>(*mTrackObject);
        ModelObject& timeline = *singleRelationship(track, "timeline").getValue(track);
        const SmartPtr<ModelObject> automation = project.make("arrangement_automation_timeline");
        const SmartPtr<ModelObject> points = project.make("bool_automation_event_timeline");
        singleRelationship(*automation, "automation_event_timeline").replaceValue(*automation, points.get());
        dynamic_cast<core::TrackTimeline&>(timeline).insertIntoAutomationTimelines(automation.get(), 0);
        const SmartPtr<ModelObject> lane = project.make("permanent_automation_lane");
        ModelObject& mixer = *singleRelationship(track, "mixer").getValue(track);
        auto& mute = dynamic_cast<core::PermanentAutomationLane&>(*lane);
        mute.setValueAtom(singleRelationship(mixer, "mute").getValue(mixer));
        mute.setArrangementTrackAutomationTimeline(automation.get());
        track.insertIntoAutomationLanes(lane.get(), 0);
        for (std::size_t index = 0; index < 3; ++index) {
            const SmartPtr<ModelObject> point = project.make("bool_value_event");
            orrery::core::setFromClient<core::TemporalEventClass::TimeAttributeDefinition>(*point, index * 2.0);
            dynamic_cast<core::EventTimeline&>(*points).insertIntoEvents(point.get(), index);
        }
        dynamic_cast<core::TrackGroup&>(*project.document().getTrackGroup())
            .insertIntoOwnedMainTracks(mTrackObject.get(), 0);
        project.build();
        mPointsNode = dynamic_cast<core::EventTimelineNode*>(dynamic_cast<core::EngineObject&>(*points).getNode());
        mPoints = points.get();
    }

    core::Track& track() { return dynamic_cast<core::Track&>(*mTrackObject); }
    core::TrackTimeline& timeline()
    {
        return dynamic_cast<core::TrackTimeline&>(*singleRelationship(track(), "timeline").getValue(track()));
    }

    SmartPtr<ModelObject> mTrackObject;
    ModelObject* mPoints = nullptr;
    core::EventTimelineNode* mPointsNode = nullptr;
};

void removeTheTimeline(ProjectModel& project, AutomatedTrack& made)
{
    project.edit([&] {
        core::TrackTimeline& timeline = made.timeline();
        timeline.removeFromAutomationTimelines(timeline.getAutomationTimelinesItem(0), 0, true);
    });
}

void removeTheLane(ProjectModel& project, AutomatedTrack& made)
{
    project.edit([&] {
        core::Track& track = made.track();
        track.removeFromAutomationLanes(track.getAutomationLanesItem(0), 0, true);
    });
}

struct LastHolder {
    const char* name;
    /// Lets go of every holder of the timeline, the last one last; nothing where the project's end does.
    void (*letGo)(ProjectModel&, AutomatedTrack&);
};

TEST(AutomationTimelineLifetimeTest, TheTimelinesNodeGoesWithItsLastHolderAlsoWhileReleasedNodesAreDeleted)
{
    const LastHolder cases[] = {
        {"the project ends", nullptr},
        {"the track is deleted",
         [](ProjectModel& project, AutomatedTrack& made) {
             project.edit([&] {
                 dynamic_cast<core::TrackGroup&>(*project.document().getTrackGroup())
                     .removeFromOwnedMainTracks(made.mTrackObject.get(), 0, true);
                 made.mTrackObject = nullptr;
             });
         }},
        // The lane's object goes after its node's release, and with it the timeline's last count.
        {"the lane goes after the timeline left its list",
         [](ProjectModel& project, AutomatedTrack& made) {
             removeTheTimeline(project, made);
             removeTheLane(project, made);
         }},
        {"the timeline leaves its list after the lane went",
         [](ProjectModel& project, AutomatedTrack& made) {
             removeTheLane(project, made);
             removeTheTimeline(project, made);
         }},
    };
    for (const LastHolder& row : cases) {
        SCOPED_TRACE(row.name);
        sequencer_test::DetachCount reader;
        {
            ProjectModel project;
            AutomatedTrack made(project);
            ASSERT_NE(made.mPointsNode, nullptr);
            ASSERT_TRUE(made.mPointsNode->addObserver(reader));
            // Blocks and edits of the points first, as a running project has them.
            for (int block = 0; block < 4; ++block) {
                project.edit([&] {
                    auto& points = dynamic_cast<core::EventTimeline&>(*made.mPoints);
                    orrery::core::setFromClient<core::BoolValueEventClass::ValueAttributeDefinition>(
                        *points.getEventsItem(static_cast<std::size_t>(block % 3)), block % 2 == 0);
                });
            }
            if (row.letGo != nullptr) {
                row.letGo(project, made);
                EXPECT_EQ(reader.count, 1) << "the points' node goes with the timeline's last holder";
                EXPECT_EQ(project.manager().getPendingDeletionCount(), 0u);
            }
        }
        EXPECT_EQ(reader.count, 1) << "the points' node went by the project's end";
    }
}

} // namespace
} // namespace kst::process_test
