// A clip's content timeline with its clip automation, and a track timeline, between the scripted front end and a
// client over real TCP, with the node records queued: what objects read without their optional members hold and
// which missing members refuse them, the engine-visible settings reaching the node on every change request, the
// three automation lists mirrored in child lists 1 to 3, the shared value atom, what is written and copied, and the
// relationships that no change request may set.
#include "engine/model/core/AbsoluteClipAutomationTimeline.h"
#include "engine/model/core/AudioNoteClipContentTimeline.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/TrackTimeline.h"
#include "engine/model/tests/ChangeCounter.h"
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

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/TextEncoding.h"
#include "base/core/VectorOutputStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Content = core::AudioNoteClipContentTimelineClass;
using Automation = core::AbsoluteClipAutomationTimelineClass;

// Ids are unique across the document: the content is 10, its automation takes 20 to 25, the atom
// is 30 and the track 40. The tests below bring in objects of their own at 50 to 52, at 60 to 62
// and from 70 on, so a new fixed id has to stay clear of those ranges.
constexpr std::int32_t CONTENT = 10;
// Two automation timelines in each of the content's lists: absolute, additive, multiplicative.
constexpr std::int32_t FIRST_AUTOMATION = 20;
constexpr std::int32_t ATOM = 30;
constexpr std::int32_t TRACK = 40;

// Takes the class from the shared schemaModel(), so the object can be built before or outside a
// session, as the tests do for objects that exist only to be written out as data.
SmartPtr<ModelObject> make(const char* className, std::int32_t id)
{
    return newCoreObject(schemaModel(), className, id);
}

// The order of the rows is part of the document: newClipContentTimelineDocument() hands out ids in
// it, and the child list test walks the same ids in step. Absolute automation holds 20 and 21,
// additive 22 and 23, multiplicative 24 and 25. Reordering the rows moves the ids in both places
// together.
const struct AutomationList {
    const char* className;
    std::int32_t relationshipId;
    std::uint32_t childList;
} AUTOMATION_LISTS[] = {
    {"absolute_clip_automation_timeline", Content::AbsoluteAutomationTimelinesRelationshipDefinition::ID,
     core::ClipContentTimeline::ABSOLUTE_AUTOMATION_CHILD_LIST},
    {"additive_clip_automation_timeline", Content::AdditiveAutomationTimelinesRelationshipDefinition::ID,
     core::ClipContentTimeline::ADDITIVE_AUTOMATION_CHILD_LIST},
    {"multiplicative_clip_automation_timeline", Content::MultiplicativeAutomationTimelinesRelationshipDefinition::ID,
     core::ClipContentTimeline::MULTIPLICATIVE_AUTOMATION_CHILD_LIST},
};

// Reaches a list by its relationship id, so one loop can treat the three lists alike. The
// reference cast throws std::bad_cast if the id belongs to a member that is not a one-to-many
// relationship.
orrery::core::OneToManyRelationshipDefinition& listOf(ModelObject& content, std::int32_t relationshipId)
{
    return dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(
        *content.getClassDefinition()->getMember(relationshipId));
}

// The value atom and the track stand directly under the holder, beside the content. The atom
// therefore has an owner before any automation points at it, which the value atom test relies on.
SmartPtr<FamilyHolder> newClipContentTimelineDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const SmartPtr<ModelObject> content = make("audio_note_clip_content_timeline", CONTENT);
    std::int32_t id = FIRST_AUTOMATION;
    for (const AutomationList& list : AUTOMATION_LISTS) {
        for (std::size_t index = 0; index < 2; ++index) {
            // The id runs on across the lists while the index restarts: the second timeline of the
            // additive list is inserted at index 1 with id 23.
            listOf(*content, list.relationshipId).insertItem(*content, make(list.className, id++).get(), index);
        }
    }
    holder->insertIntoObjects(content.get(), 0);
    holder->insertIntoObjects(make("decimal_value_atom", ATOM).get(), 1);
    holder->insertIntoObjects(make("track_timeline", TRACK).get(), 2);
    return holder;
}

/// The object as the engine writes it to the front end, in JSON.
std::string writtenForTheFrontEnd(ModelObject& object)
{
    std::vector<std::uint8_t> bytes;
    const SmartPtr<orrery::io::ObjectOutput> output =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectOutput(
            base::core::makeSmart<base::core::VectorOutputStream>(bytes, &base::core::TextEncoding::UTF8));
    orrery::core::writeObject(object, *output, *orrery::core::WriteOptions::DEFAULT);
    // The output is still alive when the string is built from the bytes, so what it has buffered
    // must be flushed first or the text could come out short.
    output->flush();
    return std::string(bytes.begin(), bytes.end());
}

// Runs its tests on the document above. The content and its automation have no nodes until a test
// calls createNodes(), so tests that look only at the model leave that call out, and one test uses
// the time before it to see a change that reaches no node.
class ClipContentTimelineEndToEndTest : public NodeLogSessionTest {
protected:
    ClipContentTimelineEndToEndTest() : NodeLogSessionTest(&newClipContentTimelineDocument, HOLDER_ID) {}

    /// The nodes of the content and of its automation, as the content's node would make them from the model.
    void createNodes()
    {
        // The base class name is needed because the version without parameters hides the base's
        // createNodes(). The content comes first, followed by its six automation timelines in id
        // order.
        NodeLogSessionTest::createNodes({CONTENT, FIRST_AUTOMATION, FIRST_AUTOMATION + 1, FIRST_AUTOMATION + 2,
                                         FIRST_AUTOMATION + 3, FIRST_AUTOMATION + 4, FIRST_AUTOMATION + 5});
    }
    // Gives the ids in list order, read on the document thread. The vector is filled through a
    // reference and returned straight afterwards, which relies on onDocumentThread() coming back
    // only once the lambda has run.
    std::vector<std::int32_t> idsIn(std::int32_t relationshipId)
    {
        std::vector<std::int32_t> ids;
        mSession.onDocumentThread([&] {
            ModelObject& content = object(CONTENT);
            auto& list = listOf(content, relationshipId);
            for (std::size_t index = 0; index < list.getItemCount(content); ++index) {
                ids.push_back(list.getItem(content, index)->getObjectId());
            }
        });
        return ids;
    }
    // The object made here serves only as the source of the JSON text. The session reads an object
    // of its own from that text, and the tests recognise it by the id it carries.
    SmartPtr<ModelObject> insertAutomation(const AutomationList& list, std::int32_t id, std::int32_t index) const
    {
        return RecordBuilder("insert_item_from_JSON_data_change_request")
            .set("object_id", CONTENT)
            .set("relationship_id", list.relationshipId)
            .set("insert_index", index)
            .set("object_data", String(frontend::toJSONLine(*make(list.className, id)).c_str()))
            .build();
    }
    // Builds the same request for relationships that accept null, such as the value atom, and for
    // those that refuse it, so the two outcomes differ by the member alone.
    static SmartPtr<ModelObject> setToNull(std::int32_t objectId, std::int32_t memberId)
    {
        return RecordBuilder("set_pointer_value_to_null_change_request")
            .set("object_id", objectId)
            .set("property_id", memberId)
            .build();
    }
};

TEST_F(ClipContentTimelineEndToEndTest, ObjectsReadWithoutOptionalMembersTakeTheirDefaults)
{
    // The values given to the three objects all differ from the defaults expected below, for
    // example accent 0.5 against 0.0 and the title \"Drums\" against \"Untitled\". A default found
    // after reading therefore cannot be a value carried over from here.
    const SmartPtr<ModelObject> content = make("audio_note_clip_content_timeline", 60);
    setAsRead<Content::ShuffleAttributeDefinition>(*content, false);
    setAsRead<Content::AccentAttributeDefinition>(*content, 0.5);
    setAsRead<Content::LoopFadeTimeAttributeDefinition>(*content, 1.0);
    const SmartPtr<ModelObject> track = make("track_timeline", 61);
    setAsRead<core::TrackTimelineClass::TitleAttributeDefinition>(*track, String("Drums"));
    const SmartPtr<ModelObject> automation = make("absolute_clip_automation_timeline", 62);
    setAsRead<Automation::IsEnabledAttributeDefinition>(*automation, false);
    setAsRead<Automation::FreeRunAttributeDefinition>(*automation, true);

    // The calls nest from the inside out: withoutMember() starts from the object and yields its
    // text, and withMember() then works on that text. Keys are written as the member's name with
    // its id in brackets.
    sendAndServe(*insertData(withMember(
        withMember(withoutMember(*content, "shuffle(641)"), "accent(2368)", ""), "loop_fade_time(7510)", "")));
    sendAndServe(*insertData(withoutMember(*track, "title(566)")));
    sendAndServe(*insertData(withMember(withoutMember(*automation, "is_enabled(1206)"), "free_run(1305)", "")));

    mSession.onDocumentThread([&] {
        const auto& readContent = object<core::AudioNoteClipContentTimeline>(60);
        EXPECT_TRUE(readContent.getShuffle());
        EXPECT_EQ(readContent.getAccent(), 0.0);
        // The comparison of doubles is exact, so the default has to be the very double that the
        // literal 0.02 gives, not one close to it.
        EXPECT_EQ(readContent.getLoopFadeTime(), 0.02);
        EXPECT_EQ(object<core::TrackTimeline>(61).getTitle().toUtf8(), "Untitled");
        const auto& readAutomation = object<core::AbsoluteClipAutomationTimeline>(62);
        EXPECT_TRUE(readAutomation.getIsEnabled());
        EXPECT_FALSE(readAutomation.getFreeRun());
        EXPECT_EQ(readAutomation.getValueAtom(), nullptr);
    });
}

// Both halves send data that must be turned down, then check two things: the report on stderr, and
// that no object with the sent id exists afterwards. The first half drops a required member, the
// second names an abstract class.
TEST_F(ClipContentTimelineEndToEndTest, DataWithoutARequiredMemberOrOfAnAbstractClassIsRefused)
{
    // The reader names the class that declares the member.
    const struct {
        const char* className;
        // The id in the key matters, because classes can declare members of the same name:
        // cue_marker_timeline is 2447 where top_level_timeline declares it and 2441 where
        // clip_automation_timeline does.
        const char* key;
        const char* report;
    } rows[] = {
        {"audio_note_clip_content_timeline", "time_signature(7499)",
         "Required property time_signature in class kestrel_core.clip_content_timeline not found."},
        {"audio_note_clip_content_timeline", "engine_playback_events(6639)",
         "Required property engine_playback_events in class kestrel_core.note_clip_content_timeline not found."},
        {"instrument_note_clip_content_timeline", "engine_shared_memory_helper(6640)",
         "Required property engine_shared_memory_helper in class kestrel_core.note_clip_content_timeline not found."},
        {"instrument_note_clip_content_timeline", "cue_marker_timeline(2447)",
         "Required property cue_marker_timeline in class kestrel_core.top_level_timeline not found."},
        {"audio_note_clip_content_timeline", "time_format(509)",
         "Required property time_format in class kestrel_core.timeline not found."},
        {"track_timeline", "clip_timeline(568)",
         "Required property clip_timeline in class kestrel_core.track_timeline not found."},
        {"additive_clip_automation_timeline", "automation_event_timeline(1166)",
         "Required property automation_event_timeline in class kestrel_core.automation_timeline not found."},
        {"multiplicative_clip_automation_timeline", "cue_marker_timeline(2441)",
         "Required property cue_marker_timeline in class kestrel_core.clip_automation_timeline not found."},
        {"arrangement_automation_timeline", "automation_event_timeline(1166)",
         "Required property automation_event_timeline in class kestrel_core.automation_timeline not found."},
    };
    // Counts on through both tables, 70 to 78 for the nine missing members and 79 to 84 for the
    // six abstract classes. With an id of its own for each row, a failed lookup speaks for that
    // row alone.
    std::int32_t id = 70;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.className) + " " + row.key);
        ::testing::internal::CaptureStderr();
        sendAndServe(*insertData(withoutMember(*make(row.className, id), row.key)));
        // Ends the capture begun before the request was sent. GoogleTest allows only one stderr
        // capture at a time, so each one has to be closed before the next row starts its own.
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(row.report));
        mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(id), nullptr); });
        ++id;
    }

    // The data of a concrete object, named as one of its abstract super classes.
    const struct {
        // The class really built and written; abstractName is one of its super classes, put in its
        // place in the text. The members thus stay those of a complete object, and only the class
        // name gives a reason for refusal.
        const char* className;
        const char* abstractName;
    } abstracts[] = {
        {"audio_note_clip_content_timeline", "note_clip_content_timeline"},
        {"audio_note_clip_content_timeline", "clip_content_timeline"},
        {"audio_note_clip_content_timeline", "top_level_timeline"},
        {"track_timeline", "timeline"},
        {"absolute_clip_automation_timeline", "clip_automation_timeline"},
        {"arrangement_automation_timeline", "automation_timeline"},
    };
    for (const auto& row : abstracts) {
        SCOPED_TRACE(row.abstractName);
        const SmartPtr<ModelObject> sent = make(row.className, id);
        std::string data = frontend::toJSONLine(*sent);
        // Writes a class as the data does, quotes included, so that the search matches a whole
        // class name and not the start or the end of a longer one.
        const auto named = [](const orrery::core::ClassDefinition& type) {
            return "\"kestrel_core." + type.getName().toUtf8() + "(" + std::to_string(type.getId()) + ")\"";
        };
        const std::string concrete = named(*sent->getClassDefinition());
        const std::size_t at = data.find(concrete);
        // Stops the test here when the name is not found, since replace() with npos as its
        // position would throw std::out_of_range.
        ASSERT_NE(at, std::string::npos) << data;
        data.replace(at, concrete.size(),
                     named(*schemaModel().getClass(String("kestrel_core.") + row.abstractName)));
        ::testing::internal::CaptureStderr();
        sendAndServe(*insertData(data));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::HasSubstr(std::string("Cannot read an object of abstract type kestrel_core.") +
                                         row.abstractName));
        mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(id), nullptr); });
        ++id;
    }
}

// Follows changes from the front end to the node's message log and to the model. The two can part:
// a value may be stored although no message is sent, as happens for is_enabled, for the unholdable
// fade times and while there is no node.
TEST_F(ClipContentTimelineEndToEndTest, EngineVisibleSettingsReachTheNodeOnEveryChangeRequest)
{
    const double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
    const double INFINITE = std::numeric_limits<double>::infinity();
    // Has to run before createNodes(). It stores true without a message, and the first case below
    // then sets the value already held.
    EXPECT_THAT(served(*change("bool_value_change_request", CONTENT, Content::ShuffleAttributeDefinition::ID, "value",
                               true)),
                ::testing::IsEmpty())
        << "no node yet";
    createNodes();
    // Fade times reach the node as fixed-point beats with 2^32 units to the beat: 0.5 gives
    // 2147483648 and -0.25 gives -1073741824. 2^31 beats would need 2^63 units, one more than a
    // signed 64-bit integer can hold. The time signature is sent as its plain integer, 0x00040004
    // being 4 * 65536 + 4 = 262148.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        // The exact log expected from one request; an empty list means that the node hears
        // nothing.
        std::vector<std::string> sent;
    } cases[] = {
        // Set to the value held, twice: sent both times.
        {"shuffle", change("bool_value_change_request", CONTENT, Content::ShuffleAttributeDefinition::ID, "value", true),
         {"message 0 true"}},
        {"accent", change("double_value_change_request", CONTENT, Content::AccentAttributeDefinition::ID, "value", 0.0),
         {"message 1 0.000000"}},
        {"accent", change("double_value_change_request", CONTENT, Content::AccentAttributeDefinition::ID, "value", -0.5),
         {"message 1 -0.500000"}},
        {"time signature", change("int32_value_change_request", CONTENT, Content::TimeSignatureAttributeDefinition::ID,
                                  "value", std::int32_t{0x00040004}),
         {"message 4 262148"}},
        {"loop fade time", change("double_value_change_request", CONTENT, Content::LoopFadeTimeAttributeDefinition::ID,
                                  "value", 0.5),
         {"message 3 beats 2147483648"}},
        {"loop fade time", change("double_value_change_request", CONTENT, Content::LoopFadeTimeAttributeDefinition::ID,
                                  "value", -0.25),
         {"message 3 beats -1073741824"}},
        {"free run", change("bool_value_change_request", FIRST_AUTOMATION, Automation::FreeRunAttributeDefinition::ID,
                            "value", false),
         {"message 0 false"}},
        {"is enabled", change("bool_value_change_request", FIRST_AUTOMATION,
                              Automation::IsEnabledAttributeDefinition::ID, "value", false),
         {}},
        // Beat time cannot hold these.
        {"NaN loop fade time", change("double_value_change_request", CONTENT,
                                      Content::LoopFadeTimeAttributeDefinition::ID, "value", NAN_VALUE),
         {}},
        {"infinite loop fade time", change("double_value_change_request", CONTENT,
                                           Content::LoopFadeTimeAttributeDefinition::ID, "value", -INFINITE),
         {}},
        {"loop fade time of 2^31 beats", change("double_value_change_request", CONTENT,
                                                Content::LoopFadeTimeAttributeDefinition::ID, "value", 2147483648.0),
         {}},
        {"empty playback events", change("byte_array_value_change_request", CONTENT,
                                         Content::EnginePlaybackEventsAttributeDefinition::ID, "value",
                                         std::vector<std::uint8_t>{}),
         {"message 2 events 0"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The second round repeats a value the first has just stored, and the same lines are
        // expected again: an unchanged value does not hold back its message.
        for (int time = 0; time < 2; ++time) {
            EXPECT_EQ(served(*row.record), row.sent);
        }
    }
    // These are the values left by the last case for each setting, so the order of the cases
    // counts. Accent ends at -0.5 after 0.0, and the fade time at 2^31 after NaN and minus
    // infinity.
    mSession.onDocumentThread([&] {
        const auto& content = object<core::AudioNoteClipContentTimeline>(CONTENT);
        EXPECT_TRUE(content.getShuffle());
        EXPECT_EQ(content.getAccent(), -0.5);
        EXPECT_EQ(content.getTimeSignature(), 0x00040004);
        EXPECT_EQ(content.getLoopFadeTime(), 2147483648.0) << "stored though it reached no node";
        EXPECT_TRUE(content.getEnginePlaybackEvents().empty());
        EXPECT_FALSE(object<core::AbsoluteClipAutomationTimeline>(FIRST_AUTOMATION).getIsEnabled());
    });

    // The cast keeps the low eight bits, so the pattern wraps: index 36 gives 252 and index 37
    // gives 259 - 256 = 3. Neighbouring bytes always differ, which lets a shifted or cut copy show
    // up in the comparison below.
    std::vector<std::uint8_t> mebibyte(1 << 20);
    for (std::size_t index = 0; index < mebibyte.size(); ++index) {
        mebibyte[index] = static_cast<std::uint8_t>(index * 7);
    }
    // The message counts whole 40-byte events. 1048576 / 40 is 26214 with 16 bytes over; the
    // division drops the rest, while the model is expected to keep all the bytes.
    EXPECT_THAT(served(*change("byte_array_value_change_request", CONTENT,
                               Content::EnginePlaybackEventsAttributeDefinition::ID, "value", mebibyte)),
                ::testing::ElementsAre("message 2 events " + std::to_string(mebibyte.size() / 40)));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::AudioNoteClipContentTimeline>(CONTENT).getEnginePlaybackEvents(), mebibyte);
    });
}

TEST_F(ClipContentTimelineEndToEndTest, TheEnginesOwnFreeRunStoreReachesTheNodeAndIsNotReported)
{
    createNodes();
    mSession.onDocumentThread([&] {
        // Drops whatever was logged up to now, so the two messages expected below can come only
        // from the two stores.
        mLog.clear();
        auto& automation = object<core::AbsoluteClipAutomationTimeline>(FIRST_AUTOMATION);
        // The result is the value held before the store: false the first time, true the second.
        // The second store changes nothing and still sends its message.
        EXPECT_FALSE(automation.setFreeRunSilently(true));
        EXPECT_TRUE(automation.setFreeRunSilently(true));
        EXPECT_TRUE(automation.getFreeRun());
        EXPECT_THAT(mLog.linesAndMessages(), ::testing::ElementsAre("message 0 true", "message 0 true"));
    });
}

TEST_F(ClipContentTimelineEndToEndTest, EachAutomationListStandsInItsChildListOfTheNode)
{
    createNodes();
    // With the log listening to the content too, model announcements (\"added\", \"removed\",
    // \"emptied\") and node calls (\"add\", \"remove\", \"clear\") fall into one sequence, and
    // their order is checked as well. An insertion is announced before the node hears of it; a
    // removal or a clearing reaches the node first.
    mSession.onDocumentThread([&] { object(CONTENT).addModelChangeListener(&mLog); });
    std::int32_t id = FIRST_AUTOMATION;
    std::int32_t inserted = 50;
    for (const AutomationList& list : AUTOMATION_LISTS) {
        SCOPED_TRACE(list.className);
        const std::string childList = std::to_string(list.childList) + " ";
        const std::string first = "#" + std::to_string(id);
        const std::string added = "#" + std::to_string(inserted);

        EXPECT_THAT(served(*insertAutomation(list, inserted, 0)),
                    ::testing::ElementsAre("added " + added, "add " + childList + "0 " + added));
        // For the later lists this also shows that emptying the earlier ones left them alone: the
        // additive list still holds 22 and 23 behind the new 51.
        EXPECT_THAT(idsIn(list.relationshipId), ::testing::ElementsAre(inserted, id, id + 1));

        // The insertion at the front has pushed the list's first timeline to index 1, so this
        // removes 20 from the absolute list and leaves 50 and 21.
        EXPECT_THAT(served(*RecordBuilder("remove_item_change_request")
                                .set("object_id", CONTENT)
                                .set("relationship_id", list.relationshipId)
                                .set("index_to_remove", 1)
                                .build()),
                    ::testing::ElementsAre("remove " + childList + "1 " + first, "removed " + first));
        EXPECT_THAT(idsIn(list.relationshipId), ::testing::ElementsAre(inserted, id + 1));

        const SmartPtr<ModelObject> removeAll = RecordBuilder("remove_all_items_change_request")
                                                    .set("object_id", CONTENT)
                                                    .set("relationship_id", list.relationshipId)
                                                    .build();
        EXPECT_THAT(served(*removeAll), ::testing::ElementsAre("clear " + std::to_string(list.childList), "emptied"));
        EXPECT_THAT(idsIn(list.relationshipId), ::testing::IsEmpty());
        // The node is told to clear even though its list is already empty; only the model's
        // announcement is missing this time.
        EXPECT_THAT(served(*removeAll), ::testing::ElementsAre("clear " + std::to_string(list.childList)))
            << "an empty list announces nothing";
        // Moves to the next list's pair of ids, matching the two timelines the document puts in
        // each list.
        id += 2;
        ++inserted;
    }
    mSession.onDocumentThread([&] { object(CONTENT).removeModelChangeListener(&mLog); });
}

TEST_F(ClipContentTimelineEndToEndTest, TheSameValueAtomSetAgainChangesNothingAndIsNeitherWrittenNorCopied)
{
    ChangeCounter counter;
    mSession.onDocumentThread([&] { object(FIRST_AUTOMATION).addModelChangeListener(&counter); });
    const SmartPtr<ModelObject> set = RecordBuilder("set_pointer_value_to_object_change_request")
                                          .set("object_id", FIRST_AUTOMATION)
                                          .set("property_id", Automation::ValueAtomRelationshipDefinition::ID)
                                          .set("to_object_id", ATOM)
                                          .build();
    // The same record is served twice, and the counter must end at one: the second request finds
    // the atom already set and announces no replacement.
    sendAndServe(*set);
    sendAndServe(*set);
    mSession.onDocumentThread([&] {
        auto& automation = object<core::AbsoluteClipAutomationTimeline>(FIRST_AUTOMATION);
        // The counter is a local of this test, so it has to be taken off before it goes out of
        // scope. Doing it here also keeps the later request to null out of the count.
        automation.removeModelChangeListener(&counter);
        EXPECT_EQ(counter.replaced, 1);
        EXPECT_EQ(automation.getValueAtom(), &object(ATOM));
        EXPECT_EQ(object(ATOM).getOwner(), &object(HOLDER_ID)) << "the value atom keeps its owner";

        auto& content = object<core::AudioNoteClipContentTimeline>(CONTENT);
        // Makes sure there is a helper to leave out. Otherwise its absence from the text and from
        // the copy would prove nothing.
        EXPECT_NE(content.getEngineSharedMemoryHelper(), nullptr);
        const std::string automationText = writtenForTheFrontEnd(automation);
        const std::string contentText = writtenForTheFrontEnd(content);
        EXPECT_THAT(automationText, ::testing::Not(::testing::HasSubstr("value_atom")));
        // Finding a member that is written shows that the text really holds the object's members,
        // so the missing value_atom is a matter of that member and not of an empty text.
        EXPECT_THAT(automationText, ::testing::HasSubstr("free_run"));
        EXPECT_THAT(contentText, ::testing::Not(::testing::HasSubstr("engine_shared_memory_helper")));
        EXPECT_THAT(contentText, ::testing::HasSubstr("engine_playback_events"));

        // The copy is a temporary that lives to the end of this statement, long enough for the
        // getter's result to be compared with null.
        EXPECT_EQ(dynamic_cast<core::AbsoluteClipAutomationTimeline&>(*automation.copy()).getValueAtom(), nullptr);
        EXPECT_EQ(dynamic_cast<core::AudioNoteClipContentTimeline&>(*content.copy()).getEngineSharedMemoryHelper(),
                  nullptr);
    });

    // Unlike the relationships in the next test, the value atom may be set to null by a request.
    sendAndServe(*setToNull(FIRST_AUTOMATION, Automation::ValueAtomRelationshipDefinition::ID));
    mSession.onDocumentThread(
        [&] { EXPECT_EQ(object<core::AbsoluteClipAutomationTimeline>(FIRST_AUTOMATION).getValueAtom(), nullptr); });
}

TEST_F(ClipContentTimelineEndToEndTest, RelationshipsGivenOnlyWithTheDataAreRefusedAndKept)
{
    std::vector<ModelObject*> before;
    // Reads the four relationships afresh at each call, and is called only on the document thread,
    // once before the requests and once after them.
    const auto held = [&] {
        return std::vector<ModelObject*>{
            object<core::AudioNoteClipContentTimeline>(CONTENT).getCueMarkerTimeline(),
            object<core::AudioNoteClipContentTimeline>(CONTENT).getEngineSharedMemoryHelper(),
            object<core::TrackTimeline>(TRACK).getClipTimeline(),
            object<core::AbsoluteClipAutomationTimeline>(FIRST_AUTOMATION).getCueMarkerTimeline(),
        };
    };
    mSession.onDocumentThread([&] { before = held(); });
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"content's cue markers", setToNull(CONTENT, Content::CueMarkerTimelineRelationshipDefinition::ID),
         "cue_marker_timeline is not settable"},
        {"content's helper", setToNull(CONTENT, Content::EngineSharedMemoryHelperRelationshipDefinition::ID),
         "engine_shared_memory_helper is not settable"},
        {"track's clips", setToNull(TRACK, core::TrackTimelineClass::ClipTimelineRelationshipDefinition::ID),
         "clip_timeline is not settable"},
        {"automation's cue markers",
         RecordBuilder("set_pointer_value_to_object_change_request")
             .set("object_id", FIRST_AUTOMATION)
             .set("property_id", Automation::CueMarkerTimelineRelationshipDefinition::ID)
             .set("to_object_id", FIRST_AUTOMATION + 1)
             .build(),
         "cue_marker_timeline is not settable"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        // Compares addresses, so an equal object put in place of the old one would count as a
        // change.
        EXPECT_EQ(held(), before);
        // Without this, four null pointers before and after would pass as kept.
        EXPECT_THAT(before, ::testing::Each(::testing::NotNull()));
    });
}

} // namespace
} // namespace kst::model_test
