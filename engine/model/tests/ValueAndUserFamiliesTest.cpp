// Channels, time values, the document state and the users between the scripted front end and a client over real
// TCP: the defaults a channel reads, the members an object cannot be read without, the time values' stores, and
// the members fixed once read, refused from the front end (the next edit served) and fatal from the engine.
#include "engine/model/core/AuthorizedUserSettings.h"
#include "engine/model/core/DocumentState.h"
#include "engine/model/core/Fraction.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/LoggedInUser.h"
#include "engine/model/core/PerUserEngineSettings.h"
#include "engine/model/core/PreviewTrackGroup.h"
#include "engine/model/core/TimeRange.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "orrery/client/tests/DocumentSession.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

// Seeds a holder document with one object of each family under test, then sends it edits or whole
// objects as JSON through sendAndServe and reads the outcome on the document thread. The same two
// factories, make and newUser, produce both the document's objects and the ones that are
// serialized and sent, so a payload differs from a readable object only in what a test cuts out of
// it. The values put in here come back as the expected ones after a refused edit. The death test
// at the end needs no session and works on a single detached user.
enum : std::int32_t { USER = 10, AUTHORIZED = 11, SETTINGS = 12, RANGE = 13, STATE = 14, GROUP = 15 };

SmartPtr<ModelObject> make(const char* className, std::int32_t id)
{
    return newCoreObject(schemaModel(), className, id);
}

// The six members go in through setAsRead because they are fixed once read: the ordinary setValue
// ends the process for machine_ip, as the death test below shows. Tests compare against these
// literals, so a changed value here must be changed there too.
SmartPtr<ModelObject> newUser(std::int32_t id)
{
    using User = core::LoggedInUserClass;
    SmartPtr<ModelObject> user = make("logged_in_user", id);
    setAsRead<User::UserNameAttributeDefinition>(*user, String("ann"));
    setAsRead<User::UserIdAttributeDefinition>(*user, 7);
    setAsRead<User::MachineIdAttributeDefinition>(*user, String("m1"));
    setAsRead<User::MachineNameAttributeDefinition>(*user, String("studio"));
    setAsRead<User::MachineIpAttributeDefinition>(*user, String("10.0.0.2"));
    setAsRead<User::PortAttributeDefinition>(*user, 9000);
    return user;
}

SmartPtr<FamilyHolder> newValueAndUserFamiliesDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    // Inserting at the current count appends, so the holder lists the objects in the order of the
    // add calls.
    const auto add = [&holder](const SmartPtr<ModelObject>& object) {
        holder->insertIntoObjects(object.get(), holder->getObjectsCount());
    };
    add(newUser(USER));
    const auto authorized = make("authorized_user_settings", AUTHORIZED);
    setAsRead<core::AuthorizedUserSettingsClass::UserNameAttributeDefinition>(*authorized, String("ann"));
    add(authorized);
    const auto settings = make("per_user_engine_settings", SETTINGS);
    setAsRead<core::PerUserEngineSettingsClass::UserNameAttributeDefinition>(*settings, String("ann"));
    add(settings);
    const auto range = make("time_range", RANGE);
    // 1.5 is also what the first row of the time range test sends, which makes that row an edit to
    // an equal value.
    core::TimeRangeClass::StartAttributeDefinition::in(*range->getClassDefinition()).setValueSilently(*range, 1.5);
    add(range);
    add(make("document_state", STATE));
    add(make("track_group", GROUP));
    return holder;
}

class ValueAndUserFamiliesTest : public FamilySessionTest {
protected:
    ValueAndUserFamiliesTest() : FamilySessionTest(&newValueAndUserFamiliesDocument, HOLDER_ID) {}
};

TEST_F(ValueAndUserFamiliesTest, AChannelReadWithoutItsSwitchesIsActiveOnAnyNoteChannel)
{
    const auto group = make("preview_track_group", 50);
    auto& channel = dynamic_cast<core::PreviewTrackGroup&>(*group);
    // All three values differ from the defaults expected below. Once two members are cut from the
    // data, true and -1 can only come from the defaults, while the 6 that stays shows that the
    // rest of the data was read.
    channel.setActive(false);
    channel.setFilterNoteChannel(5);
    channel.setOverrideNoteChannel(6);
    std::string data = withoutMember(*group, "active(4992)");
    // Erases from the comma before the key up to the comma after its value, so that
    // ',"filter_note_channel(9941)" : 5,"next"' becomes ',"next"'. The member must therefore be
    // neither first nor last in its object, and its value must hold no comma. The search for the
    // end starts at start + 1 so as not to find the leading comma again. withoutMember takes an
    // object, so a second member has to be cut from the text.
    const auto cut = [&data](const std::string& key) {
        const std::size_t start = data.find(",\"" + key + "\" : ");
        ASSERT_NE(start, std::string::npos);
        data.erase(start, data.find(',', start + 1) - start);
    };
    cut("filter_note_channel(9941)");
    sendAndServe(*insertData(data));
    mSession.onDocumentThread([&] {
        auto& read = object<core::PreviewTrackGroup>(50);
        EXPECT_TRUE(read.getActive());
        EXPECT_EQ(read.getFilterNoteChannel(), -1);
        EXPECT_EQ(read.getOverrideNoteChannel(), 6);
    });
}

TEST_F(ValueAndUserFamiliesTest, ObjectsLackingARequiredMemberAreUnreadable)
{
    const auto missing = [](const char* member, const char* className) {
        return std::string("Required property ") + member + " in class kestrel_core." + className + " not found.";
    };
    // The key is the member as the JSON data spells it, with its number in parentheses; the error
    // line names the member without the number, hence the separate column.
    const struct {
        const char* className;
        const char* key;
        const char* member;
    } rows[] = {
        {"time", "fractional_part(37)", "fractional_part"},
        {"document_state", "shared_onset_timelines(4327)", "shared_onset_timelines"},
        {"logged_in_user", "user_name(1285)", "user_name"},
        {"logged_in_user", "user_id(2750)", "user_id"},
        {"logged_in_user", "machine_id(1286)", "machine_id"},
        {"logged_in_user", "machine_name(1294)", "machine_name"},
        {"logged_in_user", "machine_ip(1288)", "machine_ip"},
        {"logged_in_user", "port(1287)", "port"},
    };
    // Each row gets an id of its own, 60 to 67 for the eight rows, so that the lookup after a row
    // cannot meet an object of another row. The whole objects below start at 70.
    std::int32_t id = 60;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // A user comes from newUser with its six members filled, so that the cut member is the
        // only thing wrong with it.
        const auto sent = std::string(row.className) == "logged_in_user" ? newUser(id) : make(row.className, id);
        ::testing::internal::CaptureStderr();
        sendAndServe(*insertData(withoutMember(*sent, row.key)));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::HasSubstr(missing(row.member, row.className)));
        // An unreadable object is reported and does not enter the client's document, and the
        // session goes on to serve the next row.
        mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(id), nullptr); });
        ++id;
    }

    // The same objects whole are read, a user with exactly its values, a fraction with no denominator too.
    const auto fraction = make("fraction", 70);
    // Only the numerator is set; the denominator is expected to read back as 0, with no complaint
    // about it.
    dynamic_cast<core::Fraction&>(*fraction).setNumerator(3);
    sendAndServe(*insertData(frontend::toJSONLine(*fraction)));
    sendAndServe(*insertData(frontend::toJSONLine(*newUser(71))));
    sendAndServe(*insertData(frontend::toJSONLine(*make("time", 72))));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::Fraction>(70).getNumerator(), 3);
        EXPECT_EQ(object<core::Fraction>(70).getDenominator(), 0);
        const auto& user = object<core::LoggedInUser>(71);
        EXPECT_EQ(user.getUserName(), String("ann"));
        EXPECT_EQ(user.getUserId(), 7);
        EXPECT_EQ(user.getMachineId(), String("m1"));
        EXPECT_EQ(user.getMachineName(), String("studio"));
        EXPECT_EQ(user.getMachineIp(), String("10.0.0.2"));
        EXPECT_EQ(user.getPort(), 9000);
        EXPECT_NE(mSession.client->getObjectById(72), nullptr);
    });
}

TEST_F(ValueAndUserFamiliesTest, ATimeRangeStoresADifferentStartAndEveryNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The order of the rows matters, since each starts from what the one before it stored: 1.5
    // over 1.5, NaN over 1.5, NaN over NaN, then 2.0 over NaN.
    const struct {
        const char* name;
        double value;
    } rows[] = {{"the same", 1.5}, {"NaN", nan}, {"NaN again", nan}, {"a number after NaN", 2.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sendAndServe(*RecordBuilder("double_value_change_request")
                          .set("object_id", RANGE)
                          .set("property_id", core::TimeRangeClass::StartAttributeDefinition::ID)
                          .set("value", row.value)
                          .build());
        mSession.onDocumentThread([&] {
            const double stored = object<core::TimeRange>(RANGE).getStart();
            // NaN is unequal even to itself, so a plain comparison would fail in the two NaN rows;
            // those ask isnan instead.
            EXPECT_TRUE(std::isnan(row.value) ? std::isnan(stored) : stored == row.value) << stored;
        });
    }
}

// The relationship's id travels in property_id, the same field that carries an attribute's id in
// the value requests.
SmartPtr<ModelObject> toNull(std::int32_t objectId, std::int32_t memberId)
{
    return RecordBuilder("set_pointer_value_to_null_change_request")
        .set("object_id", objectId)
        .set("property_id", memberId)
        .build();
}

TEST_F(ValueAndUserFamiliesTest, MembersFixedOnceReadAreRefusedAndTheNextEditServed)
{
    using User = core::LoggedInUserClass;
    // Each value sent differs from the one the document was built with, for instance 8 against
    // user id 7, so that an edit that slipped through would show in the checks below. Attributes
    // and relationships are refused with different wording, which is why each case has its own
    // report.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"machine ip",
         change("string_value_change_request", USER, User::MachineIpAttributeDefinition::ID, "value", String("x")),
         "The value of the machine_ip attribute cannot be changed"},
        {"user id", change("int32_value_change_request", USER, User::UserIdAttributeDefinition::ID, "value", 8),
         "The value of the user_id attribute cannot be changed"},
        {"port", change("int32_value_change_request", USER, User::PortAttributeDefinition::ID, "value", 1),
         "The value of the port attribute cannot be changed"},
        {"authorized user", change("string_value_change_request", AUTHORIZED,
                                   core::AuthorizedUserSettingsClass::UserNameAttributeDefinition::ID, "value",
                                   String("bob")),
         "The value of the user_name attribute cannot be changed"},
        {"settings' user", change("string_value_change_request", SETTINGS,
                                  core::PerUserEngineSettingsClass::UserNameAttributeDefinition::ID, "value",
                                  String("bob")),
         "The value of the user_name attribute cannot be changed"},
        {"master track", toNull(GROUP, core::TrackGroupClass::MasterTrackRelationshipDefinition::ID),
         "master_track is not settable"},
        {"master arrangement", toNull(GROUP, core::TrackGroupClass::MasterArrangementRelationshipDefinition::ID),
         "master_arrangement is not settable"},
        {"onset timelines", toNull(STATE, core::DocumentStateClass::SharedOnsetTimelinesRelationshipDefinition::ID),
         "shared_onset_timelines is not settable"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // Read after all the refusals, so one look covers every case: the attributes still hold the
    // builder's values and the four pointers still have their targets.
    mSession.onDocumentThread([&] {
        const auto& user = object<core::LoggedInUser>(USER);
        EXPECT_EQ(user.getMachineIp(), String("10.0.0.2"));
        EXPECT_EQ(user.getUserId(), 7);
        EXPECT_EQ(user.getPort(), 9000);
        EXPECT_EQ(object<core::AuthorizedUserSettings>(AUTHORIZED).getUserName(), String("ann"));
        EXPECT_EQ(object<core::PerUserEngineSettings>(SETTINGS).getUserName(), String("ann"));
        EXPECT_NE(object<core::TrackGroup>(GROUP).getMasterTrack(), nullptr);
        EXPECT_NE(object<core::TrackGroup>(GROUP).getMasterArrangement(), nullptr);
        EXPECT_NE(object<core::DocumentState>(STATE).getSharedOnsetTimelines(), nullptr);
    });
}

TEST(LoggedInUserDeathTest, TheEngineCannotChangeAUsersAddress)
{
    const SmartPtr<ModelObject> user = newUser(1);
    // The attribute is taken from the user's class definition so that setValue can be called on it
    // directly, without a front end.
    auto& machineIp = core::LoggedInUserClass::MachineIpAttributeDefinition::in(*user->getClassDefinition());
    // EXPECT_DEATH runs the statement in a child process, so the user in this process outlives it
    // and can still be read on the next line.
    EXPECT_DEATH(machineIp.setValue(*user, String("10.0.0.3")),
                 "Illegal state: The value of the machine_ip attribute cannot be changed");
    EXPECT_EQ(machineIp.getValue(*user), String("10.0.0.2"));
}

} // namespace
} // namespace kst::model_test
