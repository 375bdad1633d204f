// A track's automation lanes between the scripted front end and the engine executable over real TCP: a track whose
// lane automates its volume from the arrangement, with a launcher clip that automates the same volume absolutely
// and additively. While the transport plays, launching the clip makes the volume's atom report that clip
// automation plays it; stopping the track's clip ends that report.
#include "engine/process/tests/ProjectSwitchingSession.h"
#include "engine/process/tests/LauncherClips.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/model/core/ClipContentTimeline.h"
#include "engine/model/core/ClipAutomationTimeline.h"
#include "engine/model/core/BooleanValueAtomBase.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/IndexedValueAtomBase.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/TemporalEventBase.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/NoteOrClipEvent.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TransportBase.h"
#include "engine/model/core/ValueAtomBase.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/track/Track.h"

#include "tools/frontend/CompleteObjects.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

    /// A lane on the track made by newLanesProject that plays, from beat 8, the point of className with value into
    /// the mixer's atom of member, which it answers.
    ModelObject& addDiscreteLane(ModelObject& document, const char* member, const char* timelineClass, const char* pointClass,
                         std::int32_t value)
    {
        auto& project = dynamic_cast<core::KestrelDocument&>(document);
        auto& group = dynamic_cast<core::TrackGroup&>(*project.getTrackGroup());
        auto& track = dynamic_cast<core::Track&>(*group.getOwnedMainTracksItem(0));
        ModelObject& mixer = *process_test::singleRelationship(track, "mixer").getValue(track);
        ModelObject* atom = process_test::singleRelationship(mixer, member).getValue(mixer);
        mDiscreteAtoms.push_back(atom->getObjectId());
        const SmartPtr<ModelObject> lane = newObject("permanent_automation_lane", mNextId++);
        const SmartPtr<ModelObject> timeline = newObject("arrangement_automation_timeline", mNextId++);
        const SmartPtr<ModelObject> points = newObject(timelineClass, mNextId++);
        const SmartPtr<ModelObject> point = newObject(pointClass, mNextId++);
        core::TemporalEventClass::TimeAttributeDefinition::in(*point->getClassDefinition()).setValueSilently(*point, 8.0);
        auto& valueMember = *point->getClassDefinition()->getMember(base::core::String("value"));
        if (auto* flag = dynamic_cast<orrery::core::BoolAttributeDefinition*>(&valueMember)) {
            flag->setValueSilently(*point, value != 0);
        } else {
            dynamic_cast<orrery::core::Int32AttributeDefinition&>(valueMember).setValueSilently(*point, value);
        }
        dynamic_cast<core::EventTimeline&>(*points).insertIntoEvents(point.get(), 0);
        process_test::singleRelationship(*timeline, "automation_event_timeline").replaceValue(*timeline, points.get());
        auto& permanent = dynamic_cast<core::PermanentAutomationLane&>(*lane);
        permanent.setValueAtom(atom);
        permanent.setArrangementTrackAutomationTimeline(timeline.get());
        track.insertIntoAutomationLanes(lane.get(), track.getAutomationLanesCount());
        return *atom;
    }

    SmartPtr<ModelObject> newObject(const char* className, std::int32_t id)
    {
        return frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.") + className, id, mNextId);
    }

    void startTransport()
    {
        invokeOnTransport(TransportOps::RequestTransportStartOperationDefinition::ID);
        invokeOnTransport(TransportOps::TransportReadyToStartOperationDefinition::ID);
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
    std::vector<std::int32_t> mDiscreteAtoms;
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

// A switch's and a selector's lanes pass their arrangement points through to the atoms, which tell the front end.
TEST_F(AutomationLanesEndToEndTest, ASwitchsAndASelectorsLanesPlayTheirPointsIntoTheirAtoms)
{
    SmartPtr<ModelObject> document = newLanesProject();
    addDiscreteLane(*document, "mute", "bool_automation_event_timeline", "bool_value_event", 1);
    ModelObject& selector =
        addDiscreteLane(*document, "crossfade_mode", "enum_automation_event_timeline", "indexed_value_event", 1);
    // The selector's choices, which the atom tells the front end by their ids.
    auto& choices = dynamic_cast<core::IndexedValueType&>(
        *process_test::singleRelationship(selector, "value_type").getValue(selector));
    for (const std::int32_t id : {11, 12}) {
        const SmartPtr<ModelObject> item = newObject("indexed_value_item", mNextId++);
        dynamic_cast<core::IndexedValueItem&>(*item).setId(id);
        choices.insertIntoItems(item.get(), choices.getItemsCount());
    }
    sendActiveId(LANES_PROJECT);
    mProject = &serveProject(LANES_PROJECT, document);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(LANES_PROJECT) + "\n", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors();
    startTransport();
    const struct {
        std::int32_t atom;
        std::int32_t operation;
        const char* value;
    } expected[] = {
        {mDiscreteAtoms[0], core::BooleanValueAtomClass::SetValueFromAutomationPlaybackOperationDefinition::ID,
         "bool_protocol_value = true"},
        {mDiscreteAtoms[1], core::IndexedValueAtomClass::SetValueFromAutomationPlaybackOperationDefinition::ID,
         "int32_protocol_value = 12"},
    };
    std::vector<std::string> lines;
    for (const auto& report : expected) {
        const std::string line = "invoke_operation_request " + std::to_string(report.atom) + "." +
                                 std::to_string(report.operation) + "(" + report.value + ")";
        if (!anyContains(lines, line)) {
            const std::vector<std::string> more = recordLinesUntil(*mProject, line, PATIENCE);
            lines.insert(lines.end(), more.begin(), more.end());
        }
        EXPECT_TRUE(anyContains(lines, line)) << line;
    }
    closeAndExpectCleanExit(*mProject);
}

} // namespace
} // namespace kst::engine_configuration::testing
