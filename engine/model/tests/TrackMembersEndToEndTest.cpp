// A track with everything it owns between the scripted front end and a client over real TCP: its narrow members
// take what their ranges allow and refuse the rest, its fixed members refuse every change, and an operation from
// the front end that no record performs yet is refused by name; each refusal keeps the stored value and the next
// record is served.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/Track.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Track = core::TrackClass;

constexpr std::int32_t HOLDER_ID = 1;
constexpr std::int32_t TRACK = 10;

SmartPtr<FamilyHolder> newDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    holder->insertIntoObjects(newCoreObject(model, "track", TRACK).get(), 0);
    return holder;
}

SmartPtr<ModelObject> int32Change(std::int32_t objectId, std::int32_t memberId, std::int32_t value)
{
    return change("int32_value_change_request", objectId, memberId, "value", value);
}

class TrackMembersEndToEndTest : public FamilySessionTest {
protected:
    TrackMembersEndToEndTest() : FamilySessionTest(&newDocument, HOLDER_ID) {}

    core::Track& track() const { return object<core::Track>(TRACK); }
};

TEST_F(TrackMembersEndToEndTest, NarrowMembersTakeTheirWholeRange)
{
    mSession.onDocumentThread([&] {
        EXPECT_EQ(track().getPitchBendRangeUp(), 2);
        EXPECT_EQ(track().getPitchBendRangeDown(), -2);
    });
    sendAndServe(*int32Change(TRACK, Track::PitchBendRangeUpAttributeDefinition::ID, 24));
    sendAndServe(*int32Change(TRACK, Track::PitchBendRangeDownAttributeDefinition::ID, -24));
    sendAndServe(*change("bool_value_change_request", TRACK, Track::IsFrozenAttributeDefinition::ID, "value", true));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(track().getPitchBendRangeUp(), 24);
        EXPECT_EQ(track().getPitchBendRangeDown(), -24);
        EXPECT_TRUE(track().getIsFrozen());
    });
}

TEST_F(TrackMembersEndToEndTest, ValuesOutsideTheRangeFixedMembersAndUnperformedOperationsAreRefused)
{
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"range up above", int32Change(TRACK, Track::PitchBendRangeUpAttributeDefinition::ID, 25), "pitch_bend_range_up"},
        {"range up zero", int32Change(TRACK, Track::PitchBendRangeUpAttributeDefinition::ID, 0), "pitch_bend_range_up"},
        {"range down below", int32Change(TRACK, Track::PitchBendRangeDownAttributeDefinition::ID, -25),
         "pitch_bend_range_down"},
        {"range down zero", int32Change(TRACK, Track::PitchBendRangeDownAttributeDefinition::ID, 0),
         "pitch_bend_range_down"},
        {"fixed mixer",
         RecordBuilder("set_pointer_value_to_null_change_request")
             .set("object_id", TRACK)
             .set("property_id", Track::MixerRelationshipDefinition::ID)
             .build(),
         "mixer is not settable"},
        {"launcher clip",
         RecordBuilder("invoke_operation_request")
             .set("object_id", TRACK)
             .set("operation_id", Track::AboutToRemoveLauncherClipOperationDefinition::ID)
             .add("arguments", RecordBuilder("null_protocol_value").build())
             .build(),
         "The engine does not perform the operation about_to_remove_launcher_clip on an object of type track"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        EXPECT_EQ(track().getPitchBendRangeUp(), 2);
        EXPECT_EQ(track().getPitchBendRangeDown(), -2);
        EXPECT_NE(track().getMixer(), nullptr);
    });
}

} // namespace
} // namespace kst::model_test
