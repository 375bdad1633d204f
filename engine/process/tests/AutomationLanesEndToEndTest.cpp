// A track's automation lanes between the scripted front end and the engine executable over real TCP: a track whose
// lane automates its volume from the arrangement, with a launcher clip that automates the same volume absolutely
// and additively. While the transport plays, launching the clip makes the volume's atom report that clip
// automation plays it; stopping the track's clip ends that report.
#include "engine/process/tests/ProjectSwitchingSession.h"
#include "engine/process/tests/LauncherClips.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/model/core/ClipContentTimeline.h"
#include "engine/model/core/ClipAutomationTimeline.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/NoteOrClipEvent.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TransportBase.h"
#include "engine/model/core/ValueAtomBase.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/track/Track.h"

#include "tools/frontend/CompleteObjects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using TransportOps = core::TransportClass;

constexpr std::int32_t LANES_PROJECT = 7;
constexpr std::int32_t LANES_TRACK = 2101;
constexpr std::int32_t LANES_CLIP = 2201;

class AutomationLanesEndToEndTest : public ProjectSwitchingSession {
protected:
    /// One track below the root group: its volume automated by a lane from the arrangement, and one launcher slot
    /// holding a clip whose content automates that volume absolutely and additively.
    SmartPtr<ModelObject> newLanesProject()
    {
        SmartPtr<ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        auto& project = dynamic_cast<core::KestrelDocument&>(*document);
        mTransportId = process_test::singleRelationship(*document, "transport").getValue(*document)->getObjectId();
        auto& group = dynamic_cast<core::TrackGroup&>(*project.getTrackGroup());
        const SmartPtr<ModelObject> made = newObject("track", LANES_TRACK);
        auto& track = dynamic_cast<core::Track&>(*made);
        ModelObject& mixer = *process_test::singleRelationship(track, "mixer").getValue(track);
        ModelObject* volume = process_test::singleRelationship(mixer, "volume").getValue(mixer);
        mVolumeId = volume->getObjectId();

        const SmartPtr<ModelObject> lane = newObject("permanent_automation_lane", mNextId++);
        auto& permanent = dynamic_cast<core::PermanentAutomationLane&>(*lane);
        permanent.setValueAtom(volume);
        const SmartPtr<ModelObject> timeline = newObject("arrangement_automation_timeline", mNextId++);
        permanent.setArrangementTrackAutomationTimeline(timeline.get());
        track.insertIntoAutomationLanes(lane.get(), 0);

        const SmartPtr<ModelObject> clip = newObject("instrument_note_clip_event", LANES_CLIP);
        auto& content = dynamic_cast<core::ClipContentTimeline&>(
            *dynamic_cast<core::NoteOrClipEvent&>(*clip).getContentTimeline());
        loopClipContentOverFourBeats(content);
        const SmartPtr<ModelObject> absolute = newObject("absolute_clip_automation_timeline", mNextId++);
        dynamic_cast<core::ClipAutomationTimeline&>(*absolute).setValueAtom(volume);
        content.insertIntoAbsoluteAutomationTimelines(absolute.get(), 0);
        const SmartPtr<ModelObject> additive = newObject("additive_clip_automation_timeline", mNextId++);
        dynamic_cast<core::ClipAutomationTimeline&>(*additive).setValueAtom(volume);
        content.insertIntoAdditiveAutomationTimelines(additive.get(), 0);
        const SmartPtr<ModelObject> slot = newObject("matrix_slot", mNextId++);
        process_test::singleRelationship(*slot, "clip").replaceValue(*slot, clip.get());
        dynamic_cast<core::MatrixTrackSlots&>(*track.getMatrixSlots()).insertIntoSlots(slot.get(), 0);

        group.insertIntoOwnedMainTracks(made.get(), 0);
        return document;
    }

    SmartPtr<ModelObject> newObject(const char* className, std::int32_t id)
    {
        return frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.") + className, id, mNextId);
    }

    void invokeOnTransport(std::int32_t operationId)
    {
        mProject->send(*frontend::RecordBuilder("invoke_operation_request")
                            .set("object_id", mTransportId)
                            .set("operation_id", operationId)
                            .build());
    }

    void queueAction(const char* className, std::int32_t clipId)
    {
        mProject->send(*queuedLauncherAction(*mModel, LANES_TRACK, className, clipId, mNextId));
    }

    std::string clipAutomationReport(bool on) const
    {
        return "bool_value_change_request " + std::to_string(mVolumeId) + "/" +
               std::to_string(core::ValueAtomClass::IsPlayingClipAutomationAttributeDefinition::ID) + " = " +
               (on ? "true" : "false");
    }

    frontend::FrontEndConnection* mProject = nullptr;
    std::int32_t mTransportId = 0;
    std::int32_t mVolumeId = 0;
    std::int32_t mNextId = 3000;
};

TEST_F(AutomationLanesEndToEndTest, ALaunchedClipsAutomationIsReportedWhileItPlaysAndNoLongerOnceItStops)
{
    sendActiveId(LANES_PROJECT);
    mProject = &serveProject(LANES_PROJECT, newLanesProject());
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(LANES_PROJECT) + "\n", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors();

    invokeOnTransport(TransportOps::RequestTransportStartOperationDefinition::ID);
    invokeOnTransport(TransportOps::TransportReadyToStartOperationDefinition::ID);
    const std::string started = "invoke_operation_request " + std::to_string(mTransportId) + "." +
                                std::to_string(TransportOps::TransportStartedOperationDefinition::ID) + "(";
    std::vector<std::string> lines = linesUntil(*mProject, started, PATIENCE);
    // The arrangement plays the lane: no clip automation yet.
    EXPECT_FALSE(anyContains(lines, clipAutomationReport(true))) << ::testing::PrintToString(lines);

    queueAction("launch_clip_quantized_queued_matrix_action", LANES_CLIP);
    lines = linesUntil(*mProject, clipAutomationReport(true), PATIENCE);
    EXPECT_TRUE(anyContains(lines, "invoke_operation_request " + std::to_string(LANES_TRACK) + "." +
                                       std::to_string(core::TrackClass::LaunchedOnEngineOperationDefinition::ID) + "("))
        << ::testing::PrintToString(lines);

    queueAction("stop_track_queued_matrix_action", 0);
    lines = linesUntil(*mProject, clipAutomationReport(false), PATIENCE);
    EXPECT_FALSE(anyContains(lines, clipAutomationReport(true))) << ::testing::PrintToString(lines);

    closeAndExpectCleanExit(*mProject);
}

} // namespace
} // namespace kst::engine_configuration::testing
