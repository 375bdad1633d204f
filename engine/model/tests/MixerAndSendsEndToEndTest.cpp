// The mixer modules, sends and permanent automation lanes between the scripted front end and a client over real
// TCP, with the node edits recorded: the solo, switch and delay stores reach the nodes on every store, the lane's
// switch is only stored, the engine's own changes go back to the front end alone, and what the front end may not
// change or send is refused with the stored value kept. Then the relationships, the sends list, the lanes'
// counts, copies and reading.
#include "engine/model/core/AutomationLane.h"
#include "engine/model/core/ChannelTrackMixerModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MixerModule.h"
#include "engine/model/core/SendModule.h"
#include "engine/model/core/TrackMixerModule.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/sequencer/PermanentAutomationLane.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using MixerClass = core::MixerModuleClass;
using SendClass = core::SendModuleClass;
using LaneClass = core::PermanentAutomationLaneClass;

// Tests that send requests over the session share one document, built by newMixerAndSendsDocument,
// whose objects are addressed through the ids below. Such a test usually calls createNodes first,
// serves request records one at a time, and then compares both the recorded node messages and the
// values held by the client's objects. Those objects are touched inside onDocumentThread
// callbacks, so pointers needed later are saved in locals of the test body. The plain tests
// further down need no session: they build single objects from the schema model and check
// reference counts, owners, listener calls, fatal setters and copies directly.
constexpr std::int32_t MIXER = 10;
constexpr std::int32_t TRACK_MIXER = 15;
constexpr std::int32_t SEND = 20;
constexpr std::int32_t OTHER_SEND = 25;
constexpr std::int32_t CHANNEL = 30;
constexpr std::int32_t LANE = 40;
constexpr std::int32_t TIMELINE = 50;
constexpr std::int32_t ATOM = 60;
constexpr std::int32_t AUDIO_SOURCE = 70;
constexpr std::int32_t DESTINATION = 80;

// The member ids come from the class definitions, so a request and the check that follows it name
// the same member without a number repeated by hand.
constexpr std::int32_t SOLO = MixerClass::SoloAttributeDefinition::ID;
constexpr std::int32_t IN_PLACE = MixerClass::MutedBySoloInPlaceAttributeDefinition::ID;
constexpr std::int32_t MIXER_DELAY = MixerClass::OutputAlignmentCompensationDelayAttributeDefinition::ID;
constexpr std::int32_t SENDS = MixerClass::SendsRelationshipDefinition::ID;
constexpr std::int32_t PRE_FADER = SendClass::PreFaderResultAttributeDefinition::ID;
constexpr std::int32_t ACTIVE = SendClass::IsActiveAttributeDefinition::ID;
constexpr std::int32_t MUTED_BY_SOLO = SendClass::IsMutedBySoloAttributeDefinition::ID;
constexpr std::int32_t SEND_DELAY = SendClass::OutputAlignmentCompensationDelayAttributeDefinition::ID;
constexpr std::int32_t ENABLED = LaneClass::IsEnabledAttributeDefinition::ID;
// The bottom of the int32 range, used to show that a negative delay travels to the node and into
// the store without being clamped.
constexpr std::int32_t LOWEST_DELAY = std::numeric_limits<std::int32_t>::min();

// Puts one object per class name and id pair into a holder and changes nothing on them, as the
// empty callback shows. The objects that are neither mixer, send nor lane are there as pointer
// values: CHANNEL and DESTINATION are accepted by a send, while ATOM and AUDIO_SOURCE also serve
// as values of the wrong class.
SmartPtr<FamilyHolder> newMixerAndSendsDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"channel_track_mixer_module", MIXER},
                        {"track_mixer_module", TRACK_MIXER},
                        {"send_module", SEND},
                        {"send_module", OTHER_SEND},
                        {"nested_device_chain", CHANNEL},
                        {"permanent_automation_lane", LANE},
                        {"arrangement_automation_timeline", TIMELINE},
                        {"volume_value_atom", ATOM},
                        {"selectable_audio_source", AUDIO_SOURCE},
                        {"track_audio_destination", DESTINATION}},
                       [](ModelObject&) {});
}

// Asks for an object that already exists in the document to be placed in the sends list of MIXER.
// The tests use it for refusals only: the holder already owns the sends, and the list stays empty,
// so 0 is the single index within range.
SmartPtr<ModelObject> insertSend(std::int32_t send, std::int32_t index)
{
    return RecordBuilder("insert_item_with_id_change_request")
        .set("object_id", MIXER)
        .set("relationship_id", SENDS)
        .set("insert_index", index)
        .set("object_id_to_insert", send)
        .build();
}

// Hands the document builder and the holder's id to the base fixture, which provides the session,
// the node recording and the object lookups used by the tests.
class MixerAndSendsEndToEndTest : public RecordedNodesTest {
protected:
    MixerAndSendsEndToEndTest() : RecordedNodesTest(&newMixerAndSendsDocument, HOLDER_ID) {}
};

// Works through a table of stores on a single document, so each row starts from the value the row
// before it left. The "again" rows rely on this: they repeat the value just stored and still
// expect a message, which proves that the node is told on every store and not only on a change.
TEST_F(MixerAndSendsEndToEndTest, TheSoloSwitchesAndDelaysReachTheNodeOnEveryStoreAndTheLaneSwitchIsOnlyStored)
{
    createNodes({MIXER, SEND, LANE});
    // A message is written without the object prefix, which the loop adds: "1 bool true" for MIXER
    // is expected as "#10 1 bool true". The leading number differs between the members of one
    // object, so a value sent for the wrong member fails the row.
    const struct {
        const char* name;
        std::int32_t object;
        std::int32_t member;
        SmartPtr<ModelObject> record;
        const char* message; // "" when nothing goes to the node
        // One double column serves both kinds of member: a bool is compared as 0 or 1, and a
        // double holds every int32 exactly, so -2147483648 and 2147483647 compare without
        // rounding.
        double stored;
    } rows[] = {
        {"solo unchanged", MIXER, SOLO, boolStoreRequest(MIXER, SOLO, false), "1 bool false", 0},
        {"solo on", MIXER, SOLO, boolStoreRequest(MIXER, SOLO, true), "1 bool true", 1},
        {"solo on again", MIXER, SOLO, boolStoreRequest(MIXER, SOLO, true), "1 bool true", 1},
        {"muted in place", MIXER, IN_PLACE, boolStoreRequest(MIXER, IN_PLACE, true), "2 bool true", 1},
        {"muted in place again", MIXER, IN_PLACE, boolStoreRequest(MIXER, IN_PLACE, true), "2 bool true", 1},
        {"mixer delay", MIXER, MIXER_DELAY, int32StoreRequest(MIXER, MIXER_DELAY, 256), "0 int32 256", 256},
        {"mixer delay again", MIXER, MIXER_DELAY, int32StoreRequest(MIXER, MIXER_DELAY, 256), "0 int32 256", 256},
        {"negative mixer delay", MIXER, MIXER_DELAY, int32StoreRequest(MIXER, MIXER_DELAY, LOWEST_DELAY),
         "0 int32 -2147483648", LOWEST_DELAY},
        {"pre fader", SEND, PRE_FADER, boolStoreRequest(SEND, PRE_FADER, true), "0 bool true", 1},
        {"pre fader again", SEND, PRE_FADER, boolStoreRequest(SEND, PRE_FADER, true), "0 bool true", 1},
        {"inactive", SEND, ACTIVE, boolStoreRequest(SEND, ACTIVE, false), "2 bool false", 0},
        {"inactive again", SEND, ACTIVE, boolStoreRequest(SEND, ACTIVE, false), "2 bool false", 0},
        {"muted by solo", SEND, MUTED_BY_SOLO, boolStoreRequest(SEND, MUTED_BY_SOLO, true), "3 bool true", 1},
        {"muted by solo again", SEND, MUTED_BY_SOLO, boolStoreRequest(SEND, MUTED_BY_SOLO, true), "3 bool true", 1},
        {"send delay", SEND, SEND_DELAY, int32StoreRequest(SEND, SEND_DELAY, 2147483647), "1 int32 2147483647",
         2147483647},
        {"send delay again", SEND, SEND_DELAY, int32StoreRequest(SEND, SEND_DELAY, 2147483647),
         "1 int32 2147483647", 2147483647},
        {"lane off", LANE, ENABLED, boolStoreRequest(LANE, ENABLED, false), "", 0},
        {"lane on", LANE, ENABLED, boolStoreRequest(LANE, ENABLED, true), "", 1},
    };
    // The order of the rows must be kept, since "solo on again" means nothing unless "solo on" ran
    // first.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> lines = serveAndRecord(*row.record);
        // Looks at the first character because message is a plain char pointer; comparing it with
        // "" would compare addresses.
        if (*row.message == '\0') {
            EXPECT_THAT(lines, ::testing::IsEmpty());
        } else {
            // ElementsAre accepts exactly one line, so a store that sent its message twice would
            // fail as well.
            EXPECT_THAT(lines, ::testing::ElementsAre("#" + std::to_string(row.object) + " " + row.message));
        }
        // Checked for the rows without a message too; for the lane this is the only evidence that
        // the request was carried out.
        EXPECT_EQ(stored(row.object, row.member), row.stored);
    }
}

// Sets two references of a send and then clears one, checking after each request that no node
// message was sent. Clearing works for the return summation point only because that relationship
// may be empty; the same request for the channel is refused in BadInputIsRefusedAndTheValueStays.
TEST_F(MixerAndSendsEndToEndTest, TheFrontEndsPointerEditsReplaceTheReferencesAndSendNothing)
{
    createNodes({MIXER, SEND});
    ModelObject* channel = nullptr;
    // The lookup runs on the document thread, and only the pointer is kept outside, for the
    // identity check below.
    mSession.onDocumentThread([&] { channel = &object(CHANNEL); });
    EXPECT_THAT(serveAndRecord(*pointerStoreRequest(SEND, SendClass::ChannelToSendToRelationshipDefinition::ID, CHANNEL)),
                ::testing::IsEmpty());
    EXPECT_THAT(serveAndRecord(*pointerStoreRequest(SEND, SendClass::ReturnSummationPointRelationshipDefinition::ID, DESTINATION)),
                ::testing::IsEmpty());
    mSession.onDocumentThread([&] {
        auto& send = object<core::SendModule>(SEND);
        EXPECT_EQ(send.getChannelToSendTo(), channel);
        EXPECT_EQ(channel->getOwner(), &mFamily.replica()) << "a send does not become the channel's owner";
        EXPECT_EQ(send.getReturnSummationPoint(), &object(DESTINATION));
    });
    EXPECT_THAT(serveAndRecord(*nullPointerStoreRequest(SEND, SendClass::ReturnSummationPointRelationshipDefinition::ID)),
                ::testing::IsEmpty());
    mSession.onDocumentThread(
        [&] { EXPECT_EQ(object<core::SendModule>(SEND).getReturnSummationPoint(), nullptr); });
}

// Changes values from the engine's side and compares what reaches the front end with what the
// client holds afterwards. The two kinds of member differ: a bool set through an AndReport setter
// is stored at once and reported, while a pointer set through its definition only goes out as a
// request and the held object stays.
TEST_F(MixerAndSendsEndToEndTest, EngineSideChangesReachTheFrontEndAndSendNoMessage)
{
    createNodes({MIXER, SEND, LANE});
    ModelObject* heldMode = nullptr;
    ModelObject* heldAmount = nullptr;
    ModelObject* heldReturn = nullptr;
    mSession.onDocumentThread([&] {
        // Drops what creating the nodes recorded, so that the later check for no messages covers
        // just the changes made in this callback.
        nodes.records.clear();
        auto& mixer = object<core::ChannelTrackMixerModule>(MIXER);
        auto& send = object<core::SendModule>(SEND);
        // The references are saved before the changes, because the test has to prove afterwards
        // that the very same objects are still held.
        heldMode = mixer.getCrossfadeMode();
        heldAmount = send.getSendAmount();
        heldReturn = send.getReturnSummationPoint();
        // A report of the value already held reaches the client's buffer, which the protocol reduces away.
        mixer.setSoloAndReport(false);
        mixer.setSoloAndReport(true);
        core::TrackMixerModuleClass::CrossfadeModeRelationshipDefinition::in(*mixer.getClassDefinition())
            .setValue(mixer, &object(ATOM));
        // Null leaves as a request of its own kind, set_pointer_value_to_null_change_request, even
        // though send_amount refuses a null that arrives from the front end.
        SendClass::SendAmountRelationshipDefinition::in(*send.getClassDefinition()).setValue(send, nullptr);
        SendClass::ReturnSummationPointRelationshipDefinition::in(*send.getClassDefinition())
            .setValue(send, &object(DESTINATION));
        send.setIsActiveAndReport(false);
        object<core::PermanentAutomationLane>(LANE).setIsEnabledAndReport(false);
    });
    // Builds the text of one request inside the composite: the request name, then object/member,
    // then the value. For the lane the text starts "| bool_value_change_request 40/" and ends " =
    // false"; pointer requests pass an empty value, so their lines stop after the member id.
    const auto line = [](const char* request, std::int32_t object, std::int32_t member, const char* value) {
        return "| " + std::string(request) + " " + std::to_string(object) + "/" + std::to_string(member) + value;
    };
    // Seven lines are one composite header and six requests. Solo was set to false and then to
    // true but gives a single line with the last value, so an extra line for the first report
    // would break the match. The order of the lines is left open.
    EXPECT_THAT(orrery::client::testing::receiveLines(7, [&] { return mSession.receive(); }),
                ::testing::UnorderedElementsAre(
                    "composite_request", line("bool_value_change_request", MIXER, SOLO, " = true"),
                    line("set_pointer_value_to_object_change_request", MIXER,
                         core::TrackMixerModuleClass::CrossfadeModeRelationshipDefinition::ID, ""),
                    line("set_pointer_value_to_null_change_request", SEND,
                         SendClass::SendAmountRelationshipDefinition::ID, ""),
                    line("set_pointer_value_to_object_change_request", SEND,
                         SendClass::ReturnSummationPointRelationshipDefinition::ID, ""),
                    line("bool_value_change_request", SEND, ACTIVE, " = false"),
                    line("bool_value_change_request", LANE, ENABLED, " = false")));
    EXPECT_THAT(messages(), ::testing::IsEmpty());
    // The pointers are compared with the saved ones and must be unchanged, whereas the three bools
    // must already show the new values.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::ChannelTrackMixerModule>(MIXER).getCrossfadeMode(), heldMode) << "the front end decides";
        EXPECT_EQ(object<core::SendModule>(SEND).getSendAmount(), heldAmount);
        EXPECT_EQ(object<core::SendModule>(SEND).getReturnSummationPoint(), heldReturn);
        EXPECT_FALSE(object<core::PermanentAutomationLane>(LANE).getIsEnabled());
        EXPECT_TRUE(object<core::ChannelTrackMixerModule>(MIXER).getSolo());
        EXPECT_FALSE(object<core::SendModule>(SEND).getIsActive());
    });
}

// Sends requests that must each be refused with a given report, then checks that neither the nodes
// nor the stored values noticed them. The current references are saved first, so that "unchanged"
// can be tested by identity.
TEST_F(MixerAndSendsEndToEndTest, BadInputIsRefusedAndTheValueStays)
{
    createNodes({MIXER, SEND, LANE});
    ModelObject* volume = nullptr;
    ModelObject* mode = nullptr;
    ModelObject* amount = nullptr;
    ModelObject* output = nullptr;
    ModelObject* target = nullptr;
    mSession.onDocumentThread([&] {
        volume = object<core::ChannelTrackMixerModule>(MIXER).getVolume();
        mode = object<core::ChannelTrackMixerModule>(MIXER).getCrossfadeMode();
        amount = object<core::SendModule>(SEND).getSendAmount();
        output = object<core::SendModule>(SEND).getSendOutput();
        target = object<core::SendModule>(SEND).getChannelToSendTo();
    });
    // The cases cover members that cannot be set at all, null for a relationship that needs an
    // object, objects of the wrong class, list inserts and an unknown id. For the inserts the list
    // is empty, so index 1 lies outside 0 to 0, while index 0 is in range and leaves the existing
    // owner as the reason for the refusal.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"volume", pointerStoreRequest(MIXER, MixerClass::VolumeRelationshipDefinition::ID, ATOM), "volume is not settable"},
        {"pan", nullPointerStoreRequest(MIXER, MixerClass::PanRelationshipDefinition::ID), "pan is not settable"},
        {"mute", nullPointerStoreRequest(MIXER, MixerClass::MuteRelationshipDefinition::ID), "mute is not settable"},
        {"vu meter", nullPointerStoreRequest(MIXER, MixerClass::VuMeterRelationshipDefinition::ID), "vu_meter is not settable"},
        {"no crossfade mode", nullPointerStoreRequest(MIXER, core::TrackMixerModuleClass::CrossfadeModeRelationshipDefinition::ID),
         "crossfade_mode must hold an object"},
        {"no send amount", nullPointerStoreRequest(SEND, SendClass::SendAmountRelationshipDefinition::ID),
         "send_amount must hold an object"},
        {"no send output", nullPointerStoreRequest(SEND, SendClass::SendOutputRelationshipDefinition::ID),
         "send_output must hold an object"},
        {"no channel", nullPointerStoreRequest(SEND, SendClass::ChannelToSendToRelationshipDefinition::ID),
         "channel_to_send_to must hold an object"},
        {"an output that is no send source",
         pointerStoreRequest(SEND, SendClass::SendOutputRelationshipDefinition::ID, AUDIO_SOURCE),
         "is not of the class that send_output holds"},
        {"a target that is no channel", pointerStoreRequest(SEND, SendClass::ChannelToSendToRelationshipDefinition::ID, ATOM),
         "is not of the class that channel_to_send_to holds"},
        {"a send with an owner", insertSend(SEND, 0), "already has an owner"},
        {"an index past the list", insertSend(OTHER_SEND, 1), "The insert index 1 lies outside 0 to 0"},
        {"a value atom outside the document",
         pointerStoreRequest(LANE, core::AutomationLaneClass::ValueAtomRelationshipDefinition::ID, 999), "999"},
    };
    // Has to come after createNodes and before the requests; otherwise messages from creating the
    // nodes could be taken for messages caused by a refused value.
    clearRecords();
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_THAT(messages(), ::testing::IsEmpty()) << "a refused value reaches no node";
    mSession.onDocumentThread([&] {
        const auto& mixer = object<core::ChannelTrackMixerModule>(MIXER);
        const auto& send = object<core::SendModule>(SEND);
        // Volume is compared by identity because its request offered another object. Pan, mute and
        // the VU meter were offered null, so for them it is enough that they are not null.
        EXPECT_EQ(mixer.getVolume(), volume);
        EXPECT_NE(mixer.getPan(), nullptr);
        EXPECT_NE(mixer.getMute(), nullptr);
        EXPECT_NE(mixer.getVuMeter(), nullptr);
        EXPECT_EQ(mixer.getCrossfadeMode(), mode);
        // A count of zero shows that neither of the two inserts placed a send in the list.
        EXPECT_EQ(mixer.getSendsCount(), 0u);
        EXPECT_EQ(send.getSendAmount(), amount);
        EXPECT_EQ(send.getSendOutput(), output);
        EXPECT_EQ(send.getChannelToSendTo(), target);
        // The lane started without a value atom, and the id 999, which names nothing in the
        // document, must not leave a link behind.
        EXPECT_EQ(object<core::PermanentAutomationLane>(LANE).getValueAtom(), nullptr);
    });
}

// Covers reading whole objects rather than editing them. The last argument of dataWith replaces
// the text of one member: "null" gives the null report, and an empty text gives the report of a
// missing property. The track mixer's reports name mixer_module, the class that declares volume.
TEST_F(MixerAndSendsEndToEndTest, RequiredRelationshipsAreReadOrRefusedAndAMissingReturnReadsAsNone)
{
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"a track mixer with a null volume", insertData(dataWith("track_mixer_module", 5, "volume(420)", "null")),
         "Null value is not allowed for relationship volume in class kestrel_core.mixer_module."},
        {"a track mixer without volume", insertData(dataWith("track_mixer_module", 5, "volume(420)", "")),
         "Required property volume in class kestrel_core.mixer_module not found."},
        {"a send without a channel", insertData(dataWith("send_module", 6, "channel_to_send_to(3024)", "null")),
         "Null value is not allowed for relationship channel_to_send_to in class kestrel_core.send_module."},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });

    // The counterpart to the refused send: a null return summation point is accepted and the
    // object is created.
    sendAndServe(*insertData(dataWith("send_module", 7, "return_summation_point(2742)", "null")));
    mSession.onDocumentThread([&] {
        // A refused object must not stay registered under its id. Id 5 was tried twice, and
        // neither attempt may leave an object there.
        EXPECT_EQ(mSession.client->getObjectById(5), nullptr);
        EXPECT_EQ(mSession.client->getObjectById(6), nullptr);
        const auto& send = object<core::SendModule>(7);
        EXPECT_EQ(send.getReturnSummationPoint(), nullptr);
        EXPECT_NE(send.getChannelToSendTo(), nullptr);
    });
}

// Contrasts two kinds of reference on a send. The send amount is strong, so replacing it moves
// ownership; the channel and the return summation point are shared, so setting them changes only
// the reference count. The counter carries on through the whole test, which makes the order of the
// steps part of the expected numbers.
TEST(MixerRelationshipsTest, AStrongReplaceMovesOwnershipAndASharedOneOnlyCounts)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<core::SendModule> send = newCoreObject<core::SendModule>(model, "send_module", 1);
    ChangeCounter counter;
    send->addModelChangeListener(&counter);

    // Holding the old amount keeps it alive once the send lets go of it, so its state can still be
    // examined.
    const SmartPtr<ModelObject> oldAmount(send->getSendAmount());
    const SmartPtr<ModelObject> newAmount = newCoreObject(model, "send_value_atom", 2);
    expectStrongReplacement(*send, *oldAmount, *newAmount, counter,
                            [&](ModelObject* value) { send->setSendAmount(value); });
    EXPECT_EQ(send->getSendAmount(), newAmount.get());
    send->setSendAmount(newAmount.get());
    // The one replacement counted here is the one made inside expectStrongReplacement; setting the
    // same object again adds nothing.
    EXPECT_EQ(counter.replaced, 1) << "the same object again changes nothing";

    const SmartPtr<ModelObject> channel = newCoreObject(model, "nested_device_chain", 3);
    const std::int32_t channelCount = channel->getRefCount();
    send->setChannelToSendTo(channel.get());
    // One replacement from the amount and one from the channel.
    EXPECT_EQ(counter.replaced, 2);
    EXPECT_EQ(channel->getRefCount(), channelCount + 1);
    EXPECT_EQ(channel->getOwner(), nullptr) << "a shared reference owns nothing";

    const SmartPtr<ModelObject> destination = newCoreObject(model, "track_audio_destination", 4);
    send->setReturnSummationPoint(destination.get());
    send->setReturnSummationPoint(nullptr);
    EXPECT_EQ(send->getReturnSummationPoint(), nullptr);
    // Setting added a count and clearing gave it back, which leaves only the test's own pointer.
    EXPECT_EQ(destination->getRefCount(), 1);
    // The counter is declared after the send and is therefore destroyed first, so it must be
    // unregistered while both still exist.
    send->removeModelChangeListener(&counter);
}

// Follows one sends list from empty through three inserts, a single removal and a final clearing.
// The test keeps its own pointer to each send, so owners and counts can be read after the list has
// released them.
TEST(MixerSendsTest, TheListAppendsAtItsCountReleasesWhatItRemovesAndAnEmptyListTellsNoListener)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<core::TrackMixerModule> mixer =
        newCoreObject<core::TrackMixerModule>(model, "track_mixer_module", 1);
    ChangeCounter counter;
    mixer->addModelChangeListener(&counter);
    mixer->removeAllSends();
    // Clearing a list that is already empty is no change, so the listener hears nothing.
    EXPECT_EQ(counter.emptied, 0);

    std::vector<SmartPtr<ModelObject>> sends;
    // Creates sends with the ids 20, 30 and 40 and inserts them at 0, 1 and 2, the count before
    // each insert. Inserting also makes the mixer the owner.
    for (std::int32_t id = 2; id <= 4; ++id) {
        sends.push_back(newCoreObject(model, "send_module", id * 10));
        mixer->insertIntoSends(sends.back().get(), mixer->getSendsCount());
        EXPECT_EQ(sends.back()->getOwner(), mixer.get());
    }
    EXPECT_EQ(mixer->getSendsItem(2), sends[2].get()) << "inserted at the count: appended";
    const SmartPtr<ModelObject> absent = newCoreObject(model, "send_module", 50);
    // Callers must compare the result with the count before using it as an index: with three sends
    // held, 3 means not found.
    EXPECT_EQ(mixer->indexOfSends(absent.get()), 3u) << "absent: the count";

    // The send is passed together with its own index. Removing index 1 closes the gap, so the send
    // with id 40 moves from index 2 to index 1.
    mixer->removeFromSends(sends[1].get(), 1, false);
    EXPECT_EQ(sends[1]->getOwner(), nullptr);
    EXPECT_EQ(sends[1]->getRefCount(), 1) << "only the test holds it";
    ASSERT_EQ(mixer->getSendsCount(), 2u);
    EXPECT_EQ(mixer->getSendsItem(1), sends[2].get());
    mixer->removeAllSends();
    // Two sends were still in the list, yet the listener is told once for the whole clearing and
    // not once per send.
    EXPECT_EQ(counter.emptied, 1);
    EXPECT_EQ(sends[0]->getOwner(), nullptr);
    EXPECT_EQ(sends[2]->getRefCount(), 1);
    mixer->removeModelChangeListener(&counter);
}

// Shows the difference between the lane's two links through reference counts: the atom stays at 1
// while linked, whereas the timeline goes from 1 to 2 and back to 1 when cleared.
TEST(PermanentAutomationLaneTest, TheLaneCountsItsTimelineButNotItsValueAtom)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<core::PermanentAutomationLane> lane =
        newCoreObject<core::PermanentAutomationLane>(model, "permanent_automation_lane", 1);
    EXPECT_TRUE(lane->getIsEnabled());
    const SmartPtr<ModelObject> atom = newCoreObject(model, "volume_value_atom", 2);
    lane->setValueAtom(atom.get());
    EXPECT_EQ(lane->getValueAtom(), atom.get());
    EXPECT_EQ(atom->getRefCount(), 1) << "a weak link holds no count";

    const SmartPtr<ModelObject> timeline = newCoreObject(model, "arrangement_automation_timeline", 3);
    lane->setArrangementTrackAutomationTimeline(timeline.get());
    EXPECT_EQ(timeline->getRefCount(), 2);
    EXPECT_EQ(timeline->getOwner(), nullptr);
    lane->setArrangementTrackAutomationTimeline(nullptr);
    EXPECT_EQ(timeline->getRefCount(), 1);
    // The weak link does not keep the atom alive, and the atom's pointer is destroyed before the
    // lane's because it is declared later. Clearing the link first means the lane never refers to
    // an object that is gone.
    lane->setValueAtom(nullptr);
}

// The setters on the lane itself accept both values, as the test above shows; setting them through
// the relationship definitions, the route for engine-side changes, ends the process with the
// expected message.
TEST(PermanentAutomationLaneDeathTest, OnlyTheFrontEndChangesTheValueAtomAndTheTimeline)
{
    // In this style GoogleTest runs the test binary again for each death check instead of only
    // forking, which suits a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    orrery::core::Model& model = schemaModel();
    const SmartPtr<core::PermanentAutomationLane> lane =
        newCoreObject<core::PermanentAutomationLane>(model, "permanent_automation_lane", 1);
    const SmartPtr<ModelObject> atom = newCoreObject(model, "volume_value_atom", 2);
    const SmartPtr<ModelObject> timeline = newCoreObject(model, "arrangement_automation_timeline", 3);
    // The statement runs in a child process, so the lane in this process keeps its empty links and
    // the second check starts from the same state.
    EXPECT_DEATH(core::AutomationLaneClass::ValueAtomRelationshipDefinition::in(*lane->getClassDefinition())
                     .setValue(*lane, atom.get()),
                 "Illegal state: value_atom is not settable");
    EXPECT_DEATH(LaneClass::ArrangementTrackAutomationTimelineRelationshipDefinition::in(*lane->getClassDefinition())
                     .setValue(*lane, timeline.get()),
                 "Illegal state: arrangement_track_automation_timeline is not settable");
}

// Sets a delay and one other value on an object of each class, copies it, and expects the delay
// back at 0 with the other value kept.
TEST(MixerAndSendCopyTest, ACopyStartsWithoutAnAlignmentDelay)
{
    orrery::core::Model& model = schemaModel();
    for (const char* className : {"channel_track_mixer_module", "track_mixer_module", "send_module"}) {
        SCOPED_TRACE(className);
        const SmartPtr<ModelObject> original = newCoreObject(model, className, 1);
        // Exactly one of the two casts succeeds for each class in the list, and the else branches
        // below use send without a check. A class added to the list must therefore derive from
        // MixerModule or SendModule.
        auto* mixer = dynamic_cast<core::MixerModule*>(original.get());
        auto* send = dynamic_cast<core::SendModule*>(original.get());
        if (mixer) {
            // The delays are nonzero, and one is negative, so a 0 in the copy can only come from
            // the copying itself.
            mixer->setOutputAlignmentCompensationDelay(-64);
            mixer->setSolo(true);
        } else {
            send->setOutputAlignmentCompensationDelay(512);
            send->setIsActive(false);
        }
        const SmartPtr<ModelObject> copy = original->copy();
        if (mixer) {
            // The cast to a reference throws if the copy is not of the expected class, so this
            // line also checks the type of the copy.
            EXPECT_EQ(dynamic_cast<core::MixerModule&>(*copy).getOutputAlignmentCompensationDelay(), 0);
            EXPECT_TRUE(dynamic_cast<core::MixerModule&>(*copy).getSolo()) << "the rest is copied";
        } else {
            EXPECT_EQ(dynamic_cast<core::SendModule&>(*copy).getOutputAlignmentCompensationDelay(), 0);
            EXPECT_FALSE(dynamic_cast<core::SendModule&>(*copy).getIsActive()) << "the rest is copied";
        }
    }
}

} // namespace
} // namespace kst::model_test
