// The arrangement's cue-marker timeline between the scripted front end and a client over real TCP, with the node
// edits recorded: what a timeline read without its loop switch or its loop region is, the loop switch reaching the
// node on every change request, the markers of its event list mirrored in the node's child list 0, and the loop
// region fixed once read.
#include "engine/model/core/ArrangementCueMarkerTimeline.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/TitledCueMarker.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/NodeLogSession.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Timeline = core::ArrangementCueMarkerTimelineClass;

// The one timeline the document starts with. Tests that insert further objects give them ids from
// 20 up, so none of them collides with this one.
constexpr std::int32_t TIMELINE = 10;

SmartPtr<ModelObject> make(const char* className, std::int32_t id)
{
    return newCoreObject(schemaModel(), className, id);
}

// The document is a holder whose only object, at index 0, is the timeline. The fixture hands over
// this function rather than a finished document, and the model to build in comes as the argument.
SmartPtr<FamilyHolder> newCueMarkerTimelineDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    holder->insertIntoObjects(make("arrangement_cue_marker_timeline", TIMELINE).get(), 0);
    return holder;
}

class CueMarkerTimelineEndToEndTest : public NodeLogSessionTest {
protected:
    CueMarkerTimelineEndToEndTest() : NodeLogSessionTest(&newCueMarkerTimelineDocument, HOLDER_ID) {}

    // Called by the tests rather than by the constructor, because one test first has to store the
    // loop switch while the timeline has no node.
    void createTimelineNode() { createNodes({TIMELINE}); }
    // Only builds the request. Nothing is stored until the record is passed to served or
    // sendAndServe.
    SmartPtr<ModelObject> loopSwitch(bool on) const
    {
        return change("bool_value_change_request", TIMELINE, Timeline::IsLoopEnabledAttributeDefinition::ID,
                      "value", on);
    }
    // The marker made here is only a source of text: its JSON line travels in object_data, and the
    // receiving side reads an object of its own from it. The id given here therefore comes back in
    // the recorded lines, such as "#40".
    SmartPtr<ModelObject> insertMarker(std::int32_t id, std::int32_t index) const
    {
        return RecordBuilder("insert_item_from_JSON_data_change_request")
            .set("object_id", TIMELINE)
            .set("relationship_id", Timeline::EventsRelationshipDefinition::ID)
            .set("insert_index", index)
            .set("object_data", String(frontend::toJSONLine(*make("titled_cue_marker", id)).c_str()))
            .build();
    }
};

// Each record is a complete timeline with one member cut out by its key, name and number together,
// so whatever the reader does can only come from that one gap. A missing switch falls back to a
// value, while a missing region or time format rejects the whole object.
TEST_F(CueMarkerTimelineEndToEndTest, ATimelineReadWithoutItsLoopSwitchDoesNotLoopAndOneWithoutItsLoopRegionOrTimeFormatIsUnread)
{
    const SmartPtr<ModelObject> sent = make("arrangement_cue_marker_timeline", 20);
    // Switched on before the member is cut out. If the key failed to match and the member stayed
    // in the text, the timeline would be read as looping and the check for false would catch it.
    dynamic_cast<core::ArrangementCueMarkerTimeline&>(*sent).setIsLoopEnabled(true);
    sendAndServe(*insertData(withoutMember(*sent, "is_loop_enabled(2449)")));

    mSession.onDocumentThread([&] {
        EXPECT_FALSE(object<core::ArrangementCueMarkerTimeline>(20).getIsLoopEnabled());
        EXPECT_NE(object<core::ArrangementCueMarkerTimeline>(20).getLoopRegion(), nullptr);
    });

    // The reader names the class that declares the member.
    const struct {
        const char* key;
        const char* report;
    } rows[] = {
        {"loop_region(2450)", "Required property loop_region in class kestrel_core.cue_marker_timeline not found."},
        {"time_format(509)", "Required property time_format in class kestrel_core.timeline not found."},
    };
    // Each row reads under an id of its own, 30 and then 40, so the lookup that must find nothing
    // cannot be answered by the other row's object.
    std::int32_t id = 30;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        ::testing::internal::CaptureStderr();
        // The capture has to be running before this call, since the report is written while the
        // record is served. Reading the captured text afterwards ends the capture, which lets the
        // next row start a new one.
        sendAndServe(*insertData(withoutMember(*make("arrangement_cue_marker_timeline", id), row.key)));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(row.report));
        mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(id), nullptr); });
        id += 10;
    }
}

// The node hears of each request and not of each change, so code that skips equal values before
// telling the node would break this.
TEST_F(CueMarkerTimelineEndToEndTest, EveryLoopSwitchFromTheFrontEndReachesTheNodeAlsoWhenUnchanged)
{
    EXPECT_THAT(served(*loopSwitch(true)), ::testing::IsEmpty()) << "no node yet";
    createTimelineNode();
    // The second true repeats what the first turn stored and must still give "message 1 true". The
    // final false shows that the line carries the requested value.
    for (const bool on : {true, true, false}) {
        EXPECT_THAT(served(*loopSwitch(on)),
                    ::testing::ElementsAre(std::string("message 1 ") + (on ? "true" : "false")));
        mSession.onDocumentThread(
            [&] { EXPECT_EQ(object<core::ArrangementCueMarkerTimeline>(TIMELINE).getIsLoopEnabled(), on); });
    }
}

// In the recorded lines the first number is the child list, which stays 0, and the second is the
// marker's index in it. An insert logs "added" before the node's "add", and a removal logs the
// node's "remove" before "removed".
TEST_F(CueMarkerTimelineEndToEndTest, TitledMarkersOfTheEventListStandInTheNodesChildListZero)
{
    createTimelineNode();
    mSession.onDocumentThread([&] { object(TIMELINE).addModelChangeListener(&mLog); });
    EXPECT_THAT(served(*insertMarker(40, 0)), ::testing::ElementsAre("added #40", "add 0 0 #40"));
    // Inserting at 0 again pushes marker 40 to index 1. The removal at index 1 that follows must
    // therefore name #40, which shows that the node's list moved in step with the event list.
    EXPECT_THAT(served(*insertMarker(41, 0)), ::testing::ElementsAre("added #41", "add 0 0 #41"));
    EXPECT_THAT(served(*RecordBuilder("remove_item_change_request")
                            .set("object_id", TIMELINE)
                            .set("relationship_id", Timeline::EventsRelationshipDefinition::ID)
                            .set("index_to_remove", 1)
                            .build()),
                ::testing::ElementsAre("remove 0 1 #40", "removed #40"));
    mSession.onDocumentThread([&] {
        auto& timeline = object<core::ArrangementCueMarkerTimeline>(TIMELINE);
        ASSERT_EQ(timeline.getEventsCount(), 1u);
        // The marker came in as text, so this checks that it was read back as its own class and
        // not merely as some event.
        EXPECT_NE(dynamic_cast<core::TitledCueMarker*>(timeline.getEventsItem(0)), nullptr);
        timeline.removeModelChangeListener(&mLog);
    });
    // The idle test nodes do not own their children: the last marker goes while the log can take its node.
    served(*RecordBuilder("remove_item_change_request")
                .set("object_id", TIMELINE)
                .set("relationship_id", Timeline::EventsRelationshipDefinition::ID)
                .set("index_to_remove", 0)
                .build());
}

TEST_F(CueMarkerTimelineEndToEndTest, TheLoopRegionIsFixedOnceRead)
{
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"loop region", RecordBuilder("set_pointer_value_to_null_change_request")
                            .set("object_id", TIMELINE)
                            .set("property_id", Timeline::LoopRegionRelationshipDefinition::ID)
                            .build(),
         "loop_region is not settable"},
    };
    // Taken before the request and compared as a pointer afterwards: a new region with equal
    // contents would not pass. It is only compared, never followed outside the document thread.
    ModelObject* region = nullptr;
    mSession.onDocumentThread([&] { region = object<core::ArrangementCueMarkerTimeline>(TIMELINE).getLoopRegion(); });
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread(
        [&] { EXPECT_EQ(object<core::ArrangementCueMarkerTimeline>(TIMELINE).getLoopRegion(), region); });
}

} // namespace
} // namespace kst::model_test
