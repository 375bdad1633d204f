// Audio and note clips: their five classes as the tables give them, with the content timeline's class narrowing
// level by level; what a file holds of a clip and which data the reader refuses; then, between the scripted front end
// and a client over real TCP with the node edits recorded, which launch and fade settings reach a clip's node as
// which message, the fade events cut into whole records, and the engine's own change of the fade events.
#include "engine/model/core/AudioNoteClipEvent.h"
#include "engine/model/core/InstrumentNoteClipEvent.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/ClassTable.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/ObjectFiles.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/RelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using Clip = core::ClipEventClass;
using NoteClip = core::NoteClipEventClass;
using AudioClip = core::AudioNoteClipEventClass;

constexpr std::int32_t AUDIO = 10;
constexpr std::int32_t INSTRUMENT = 11;
// The document holds this clip too, but the fixture's SetUp leaves it out of createNodes, so an
// edit to it must be stored without a message to a node.
constexpr std::int32_t NODELESS = 12;
constexpr std::int32_t FADE_EVENTS = NoteClip::EngineClipFadeEventsAttributeDefinition::ID;

SmartPtr<ModelObject> make(const char* className, std::int32_t id)
{
    return newCoreObject(schemaModel(), className, id);
}

// Adds the module prefix to the name, so callers pass "clip_event" for kestrel_core.clip_event.
// The result is dereferenced unchecked, so the name has to be a class the schema model knows.
orrery::core::ClassDefinition& coreClass(const std::string& name)
{
    return *schemaModel().getClass(base::core::String(("kestrel_core." + name).c_str()));
}

/// count bytes that differ from one another and from those of another seed.
std::vector<std::uint8_t> bytesOf(std::size_t count, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t index = 0; index < count; ++index) {
        // The sum wraps modulo 256. As 7 and 256 have no common factor, a value comes back only
        // after 256 bytes, and two seeds differ at every index: with seed 3, index 99 gives 3 +
        // 693 = 696, stored as 184.
        bytes[index] = static_cast<std::uint8_t>(seed + index * 7);
    }
    return bytes;
}

// Checks the rows of classes against one shared member list. A subclass's members start with those
// of its superclass, so a count of members from the top describes a class: 5 reach original_event,
// 12 launch_quantization, 15 keywords, and 23 also take in the eight fade members that audio clips
// add. A member put in or moved at one level shifts the counts of the levels below it.
TEST(ClipEventClassesTest, TheFiveClassesTheirMembersAndTheNarrowingContentTimeline)
{
    // Every member of the family in order, level by level; a class has the first memberCount of them.
    const struct {
        const char* name;
        std::int32_t id;
        // Compared as text with what defaultOf gives, so strings keep their quotes, doubles their
        // decimal point and enumerations are value names.
        const char* defaultValue;
        // True for original_event, which is why a written file leaves that member out.
        bool transient;
    } members[] = {
        {"managed_object_ID", 14, "-", true},
        {"time", 687, "-", false},
        {"duration", 38, "-", false},
        {"content_timeline", 648, "-", false},
        {"original_event", 2704, "-", true},
        {"name", 646, "\"\"", false},
        {"should_use_track_color", 1861, "true", false},
        {"follow_action", 1186, "stop", false},
        {"use_loop_start_as_quantization_reference", 3041, "false", false},
        {"follow_action_delay", 1187, "0.0", false},
        {"launch_mode", 10309, "play_with_quantization", false},
        {"launch_quantization", 2379, "default", false},
        {"engine_clip_fade_events", 6669, "-", false},
        {"BPM", 5897, "-1.0", false},
        {"keywords", 2958, "\"\"", false},
        {"fade_in_time", 6471, "0.0", false},
        {"fade_out_time", 6472, "0.0", false},
        {"fade_in_center_gain", 6653, "1.0", false},
        {"fade_out_center_gain", 6654, "1.0", false},
        {"fade_in_curve_exponent", 6712, "1.0", false},
        {"fade_out_curve_exponent", 6713, "1.0", false},
        {"fade_in_shape", 6655, "s_curve", false},
        {"fade_out_shape", 6656, "s_curve", false},
    };
    const struct {
        const char* name;
        std::int32_t id;
        const char* superClass;
        bool abstract;
        const char* contentTimeline;
        // How many entries of members this class has, inherited ones included. It must not exceed
        // the 23 entries there, since the loop below indexes both lists with it. The instrument
        // clip has the same 15 as its superclass, as it adds none of its own.
        std::size_t memberCount;
    } classes[] = {
        {"note_or_clip_event", 255, "enduring_event", true, "timeline", 5},
        {"clip_event", 252, "note_or_clip_event", true, "clip_content_timeline", 12},
        {"note_clip_event", 208, "clip_event", true, "note_clip_content_timeline", 15},
        {"audio_note_clip_event", 238, "note_clip_event", false, "audio_note_clip_content_timeline", 23},
        {"instrument_note_clip_event", 71, "note_clip_event", false, "instrument_note_clip_content_timeline", 15},
    };
    for (const auto& row : classes) {
        SCOPED_TRACE(row.name);
        orrery::core::ClassDefinition& type = coreClass(row.name);
        EXPECT_EQ(type.getId(), row.id);
        EXPECT_EQ(nameOf(type.getSuperClass()), row.superClass);
        EXPECT_EQ(type.isAbstract(), row.abstract);
        // An assertion that ends the test, because the loop below indexes getMembers() up to
        // memberCount and would run past the end of a shorter list.
        ASSERT_EQ(type.getMembers().size(), row.memberCount);
        for (std::size_t index = 0; index < row.memberCount; ++index) {
            orrery::core::MemberDefinition& member = *type.getMembers()[index];
            SCOPED_TRACE(members[index].name);
            EXPECT_EQ(nameOf(&member), members[index].name);
            EXPECT_EQ(member.getId(), members[index].id);
            EXPECT_EQ(defaultOf(member), members[index].defaultValue);
            // The cast to a reference throws for a member that is no property, so relationships
            // such as content_timeline have to be properties as well.
            EXPECT_EQ(dynamic_cast<orrery::core::PropertyDefinition&>(member).isTransient(), members[index].transient);
        }
        // Looked up by id, because each level keeps 648 for the member while changing its target
        // class. The pointer cast lets the next line report a wrong kind of member instead of
        // throwing.
        auto* timeline = dynamic_cast<orrery::core::RelationshipDefinition*>(type.getMember(648));
        ASSERT_NE(timeline, nullptr);
        EXPECT_EQ(timeline->getTargetClassName().toUtf8(), std::string("kestrel_core.") + row.contentTimeline);
        EXPECT_TRUE(timeline->isStrong());
        EXPECT_TRUE(timeline->isRequired());
        // Each level makes the member with its own definition, which the levels below it inherit.
        if (orrery::core::MemberDefinition* inherited = type.getSuperClass()->getMember(648)) {
            // Compares addresses: the id is the same on both levels, but the definition must be a
            // separate object. A superclass that has no member 648 skips the check.
            EXPECT_NE(timeline, inherited);
        }
    }
}

// Writes a complete clip as JSON, cuts 19 of its 23 members out and reads the rest back. What
// stays is the object id, time, duration and the content timeline. The expected values repeat the
// defaults of the class table above, so a changed default has to be changed in both tests.
TEST(ClipEventFilesTest, AnAudioClipReadWithoutItsOptionalMembersTakesTheirDefaults)
{
    const SmartPtr<ModelObject> clip = make("audio_note_clip_event", 5);
    std::string data = frontend::toJSONLine(*clip);
    for (const char* key :
         {"original_event(2704)", "name(646)", "should_use_track_color(1861)", "follow_action(1186)",
          "use_loop_start_as_quantization_reference(3041)", "follow_action_delay(1187)", "launch_mode(10309)",
          "launch_quantization(2379)", "engine_clip_fade_events(6669)", "BPM(5897)", "keywords(2958)",
          "fade_in_time(6471)", "fade_out_time(6472)", "fade_in_center_gain(6653)", "fade_out_center_gain(6654)",
          "fade_in_curve_exponent(6712)", "fade_out_curve_exponent(6713)", "fade_in_shape(6655)",
          "fade_out_shape(6656)"}) {
        data = withMember(data, key, "");
    }
    std::string failure;
    const SmartPtr<ModelObject> read = readFromAFile(data, failure);
    // Ends the test on a refusal, since the object is dereferenced next, and prints the reader's
    // own reason.
    ASSERT_NE(read, nullptr) << failure;
    const auto& audio = dynamic_cast<const core::AudioNoteClipEvent&>(*read);
    EXPECT_NE(audio.getContentTimeline(), nullptr);
    EXPECT_EQ(audio.getOriginalEvent(), nullptr);
    for (const double value : {audio.getFadeInCenterGain(), audio.getFadeOutCenterGain(),
                               audio.getFadeInCurveExponent(), audio.getFadeOutCurveExponent()}) {
        // Gains and exponents default to 1.0 while the fade times default to 0.0, so a reader that
        // merely left missing numbers at zero would fail here.
        EXPECT_EQ(value, 1.0);
    }
    EXPECT_EQ(audio.getFadeInTime(), 0.0);
    EXPECT_EQ(audio.getFadeOutTime(), 0.0);
    // Enumeration values are compared by address: the getter has to return the type's own
    // constant, not an equal copy.
    EXPECT_EQ(audio.getFadeInShape(), &core::FadeShape::S_CURVE);
    EXPECT_EQ(audio.getFadeOutShape(), &core::FadeShape::S_CURVE);
    EXPECT_EQ(audio.getBPM(), -1.0);
    EXPECT_TRUE(audio.getShouldUseTrackColor());
    EXPECT_FALSE(audio.getUseLoopStartAsQuantizationReference());
    EXPECT_EQ(audio.getFollowAction(), &core::FollowAction::STOP);
    EXPECT_EQ(audio.getLaunchMode(), &core::LaunchMode::PLAY_WITH_QUANTIZATION);
    EXPECT_EQ(audio.getLaunchQuantization(), &core::LaunchQuantization::DEFAULT);
    EXPECT_EQ(audio.getFollowActionDelay(), 0.0);
    EXPECT_TRUE(audio.getEngineClipFadeEvents().empty());
    EXPECT_TRUE(audio.getName().isEmpty());
}

// Covers two refusals: a clip without a content timeline, and one whose timeline belongs to the
// other kind of clip. In both, the reader must return null and explain itself in failure.
TEST(ClipEventFilesTest, TheContentTimelineIsRequiredAndOfTheClipsOwnKind)
{
    std::string failure;
    EXPECT_EQ(readFromAFile(withoutMember(*make("audio_note_clip_event", 5), "content_timeline(648)"), failure),
              nullptr);
    // The reader names the class that declares the member, whose narrowed definitions stay that class's.
    EXPECT_EQ(failure, "Required property content_timeline in class kestrel_core.note_or_clip_event not found.");

    // An instrument clip's data named as an audio clip: its content timeline is an instrument clip's.
    std::string data = frontend::toJSONLine(*make("instrument_note_clip_event", 6));
    // The quotes and the class id in the text make the search match the complete class name of the
    // clip and not part of a longer one.
    const std::string instrument = "\"kestrel_core.instrument_note_clip_event(71)\"";
    const std::size_t at = data.find(instrument);
    // Without this stop, a failed search would hand npos to replace, which throws and hides the
    // data printed here.
    ASSERT_NE(at, std::string::npos) << data;
    // Only the clip's class name changes, and the nested timeline still names the instrument kind.
    // The fade members that the data lacks for an audio clip are not the reason for the refusal,
    // as the test before shows that they may be missing.
    data.replace(at, instrument.size(), "\"kestrel_core.audio_note_clip_event(238)\"");
    // Drops the text of the first refusal, so that the next check can only see what the second
    // read wrote.
    failure.clear();
    EXPECT_EQ(readFromAFile(data, failure), nullptr);
    EXPECT_THAT(failure, ::testing::HasSubstr("Expected an object of type kestrel_core.audio_note_clip_content_timeline "
                                              "but found an object of type "
                                              "kestrel_core.instrument_note_clip_content_timeline."));
}

// The original event is set before writing, so its absence from the file comes from the member
// being transient and not from a null value.
TEST(ClipEventFilesTest, AFileLeavesTheOriginalEventOutAndKeepsEveryFadeByte)
{
    const SmartPtr<ModelObject> clip = make("audio_note_clip_event", 5);
    auto& audio = dynamic_cast<core::AudioNoteClipEvent&>(*clip);
    audio.setOriginalEvent(make("audio_note_clip_event", 6).get());
    // 43 bytes are one record of 40 and three bytes more. A file that kept only whole records
    // would lose those three.
    setAsRead<NoteClip::EngineClipFadeEventsAttributeDefinition>(*clip, bytesOf(43, 1));

    const std::string written = writtenToAFile(*clip);
    EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr("original_event")));
    std::string failure;
    const SmartPtr<ModelObject> read = readFromAFile(written, failure);
    ASSERT_NE(read, nullptr) << failure;
    EXPECT_EQ(dynamic_cast<const core::NoteClipEvent&>(*read).getEngineClipFadeEvents(), bytesOf(43, 1));
}

SmartPtr<FamilyHolder> newClipEventsDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"audio_note_clip_event", AUDIO},
                        {"instrument_note_clip_event", INSTRUMENT},
                        {"audio_note_clip_event", NODELESS}},
                       [](ModelObject&) {});
}

class ClipEventsEndToEndTest : public RecordedNodesTest {
protected:
    ClipEventsEndToEndTest() : RecordedNodesTest(&newClipEventsDocument, HOLDER_ID) {}

    // The base class sets up first, then two of the three clips get nodes. The cases for NODELESS
    // depend on it being left out here.
    void SetUp() override
    {
        RecordedNodesTest::SetUp();
        createNodes({AUDIO, INSTRUMENT});
    }

    // Only builds the request. The caller sends it, so one test can clear the recorded edits
    // between building and serving.
    static SmartPtr<ModelObject> fadeEventsRequest(std::int32_t objectId, const std::vector<std::uint8_t>& bytes)
    {
        return change("byte_array_value_change_request", objectId, FADE_EVENTS, "value", bytes);
    }

    /// The records the fade-event messages of the last request carried, each message's bytes.
    std::vector<std::vector<std::uint8_t>> fadeRecordsSent() const
    {
        // Filled by reference from the document thread and returned here, so the call below has to
        // be finished before the return. Other edits in the recording are skipped, and a message
        // without records still adds an empty entry, which keeps "sent nothing" apart from "sent
        // no records".
        std::vector<std::vector<std::uint8_t>> sent;
        mSession.onDocumentThread([&] {
            for (const auto& record : nodes.records) {
                // The kind is tested first, as only a message's id and arguments are of interest
                // here.
                if (record.kind != node_test::RecordingNodeManager::Kind::MESSAGE ||
                    record.messageId != core::NoteClipEvent::FADE_EVENTS_MESSAGE) {
                    continue;
                }
                const engine::Arguments& arguments = *record.arguments;
                EXPECT_EQ(arguments.getCount(), 2);
                EXPECT_EQ(arguments.getTag(0), engine::Arguments::OWNED_BLOCK);
                EXPECT_EQ(arguments.getTag(1), engine::Arguments::INT32);
                const auto* block = static_cast<const std::uint8_t*>(arguments.getOwnedBlock(0));
                // The second argument counts records, not bytes: a count of 2 stands for 2 * 40 =
                // 80 bytes of the block.
                const std::size_t size = static_cast<std::size_t>(arguments.getInt32(1)) *
                                         core::NoteClipEvent::FADE_EVENT_SIZE;
                // An empty list travels as a null block with a count of 0, and a block is present
                // exactly when there is something in it.
                EXPECT_EQ(block == nullptr, size == 0);
                // The expectation above does not stop the test, so a null block is given length 0
                // here whatever the count says, and no range is formed from a null pointer.
                sent.emplace_back(block, block + (block != nullptr ? size : 0));
            }
        });
        return sent;
    }
    // Copies the bytes on the document thread, so the test compares its own copy and does not read
    // the document from another thread.
    std::vector<std::uint8_t> storedFadeEvents(std::int32_t objectId) const
    {
        std::vector<std::uint8_t> bytes;
        mSession.onDocumentThread([&] { bytes = object<core::NoteClipEvent>(objectId).getEngineClipFadeEvents(); });
        return bytes;
    }
};

// Serves the rows in order on one document, so later rows build on earlier ones. A store that
// leaves the value as it was still sends its message: the launch mode is set to 2 twice, and the
// instrument clip's flag is set to false, its default.
TEST_F(ClipEventsEndToEndTest, LaunchSettingsAndTheFadeInTimeReachTheNodeOnEveryStore)
{
    constexpr std::int32_t FLAG = Clip::UseLoopStartAsQuantizationReferenceAttributeDefinition::ID;
    const struct {
        const char* name;
        SmartPtr<ModelObject> request;
        // Each text is the object id, the message id, then the argument's type and value: "#11 4
        // int32 9" is message 4 to the instrument clip with value 9. An empty list means that the
        // setting is stored and no node hears of it.
        std::vector<std::string> messages;
    } cases[] = {
        // Enumerations as their value ids, which for the launch modes are not their places in the type.
        {"continue with quantization", enumStoreRequest(AUDIO, Clip::LaunchModeAttributeDefinition::ID, 1),
         {"#10 10 int32 1"}},
        {"continue immediately", enumStoreRequest(AUDIO, Clip::LaunchModeAttributeDefinition::ID, 2),
         {"#10 10 int32 2"}},
        {"the same launch mode again", enumStoreRequest(AUDIO, Clip::LaunchModeAttributeDefinition::ID, 2),
         {"#10 10 int32 2"}},
        {"round robin", enumStoreRequest(INSTRUMENT, Clip::FollowActionAttributeDefinition::ID, 9),
         {"#11 4 int32 9"}},
        {"follow action delay", doubleStoreRequest(INSTRUMENT, Clip::FollowActionDelayAttributeDefinition::ID, 2.5),
         {"#11 5 double 2.500000"}},
        {"a bar's quantization", enumStoreRequest(AUDIO, Clip::LaunchQuantizationAttributeDefinition::ID, 5),
         {"#10 6 int32 5"}},
        {"loop start as reference", boolStoreRequest(AUDIO, FLAG, true), {"#10 7 bool true"}},
        {"loop start no longer", boolStoreRequest(INSTRUMENT, FLAG, false), {"#11 7 bool false"}},
        {"fade-in time", doubleStoreRequest(AUDIO, AudioClip::FadeInTimeAttributeDefinition::ID, 0.5),
         {"#10 9 double 0.500000"}},
        {"fade-out time", doubleStoreRequest(AUDIO, AudioClip::FadeOutTimeAttributeDefinition::ID, 0.75), {}},
        {"fade-in gain", doubleStoreRequest(AUDIO, AudioClip::FadeInCenterGainAttributeDefinition::ID, 0.5), {}},
        {"fade-out gain", doubleStoreRequest(AUDIO, AudioClip::FadeOutCenterGainAttributeDefinition::ID, 0.5), {}},
        {"fade-in exponent", doubleStoreRequest(AUDIO, AudioClip::FadeInCurveExponentAttributeDefinition::ID, 2.0),
         {}},
        {"fade-out exponent", doubleStoreRequest(AUDIO, AudioClip::FadeOutCurveExponentAttributeDefinition::ID, 2.0),
         {}},
        {"fade-in shape", enumStoreRequest(AUDIO, AudioClip::FadeInShapeAttributeDefinition::ID, 0), {}},
        {"fade-out shape", enumStoreRequest(AUDIO, AudioClip::FadeOutShapeAttributeDefinition::ID, 0), {}},
        {"tempo", doubleStoreRequest(AUDIO, NoteClip::BPMAttributeDefinition::ID, 120.0), {}},
        {"track colour", boolStoreRequest(AUDIO, Clip::ShouldUseTrackColorAttributeDefinition::ID, false), {}},
        {"without a node", enumStoreRequest(NODELESS, Clip::LaunchModeAttributeDefinition::ID, 2), {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(serveAndRecord(*row.request), row.messages);
    }
    // The rows above only prove what was sent. These reads prove that the values arrived in the
    // document too, among them settings without a message, such as the fade-out time, and the clip
    // without a node.
    EXPECT_EQ(stored(AUDIO, Clip::LaunchModeAttributeDefinition::ID), 2);
    EXPECT_EQ(stored(INSTRUMENT, Clip::FollowActionAttributeDefinition::ID), 9);
    EXPECT_EQ(stored(AUDIO, AudioClip::FadeOutTimeAttributeDefinition::ID), 0.75);
    EXPECT_EQ(stored(AUDIO, AudioClip::FadeInShapeAttributeDefinition::ID), 0);
    EXPECT_EQ(stored(AUDIO, NoteClip::BPMAttributeDefinition::ID), 120.0);
    EXPECT_EQ(stored(NODELESS, Clip::LaunchModeAttributeDefinition::ID), 2);
}

// The row sizes sit around the record length of 40: 100 bytes send 80, 120 send 120, and 39 send
// none, while the document keeps 100, 120 and 39.
TEST_F(ClipEventsEndToEndTest, FadeEventsReachTheNodeAsWholeRecordsAndTheDocumentKeepsEveryByte)
{
    const std::vector<std::uint8_t> hundred = bytesOf(100, 3);
    // 100 / 40 gives 2 whole records, so 80 bytes go to the node. The row that flips byte 99
    // changes only the cut-off part, and therefore expects these same 80 bytes in a new message.
    const std::vector<std::uint8_t> wholeRecords(hundred.begin(), hundred.begin() + 80);
    const struct {
        const char* name;
        std::int32_t clip;
        std::vector<std::uint8_t> bytes;
        // One entry per message. {{}} is one message with no records, which tells the node to drop
        // what it had, while {} is no message at all, as for the clip without a node.
        std::vector<std::vector<std::uint8_t>> sent;
    } cases[] = {
        {"two records and a part", AUDIO, hundred, {wholeRecords}},
        {"the same bytes again", AUDIO, hundred, {wholeRecords}},
        {"one byte other", AUDIO, [&] { auto other = hundred; other[99] ^= 1; return other; }(), {wholeRecords}},
        {"an instrument clip's", INSTRUMENT, bytesOf(120, 9), {bytesOf(120, 9)}},
        {"less than a record", INSTRUMENT, bytesOf(39, 9), {{}}},
        {"none", AUDIO, {}, {{}}},
        {"without a node", NODELESS, hundred, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Keeps the messages of the previous row out of this row's counts.
        clearRecords();
        sendAndServe(*fadeEventsRequest(row.clip, row.bytes));
        EXPECT_EQ(fadeRecordsSent(), row.sent);
        // Counts messages of every kind, where fadeRecordsSent picks out fade events only, so an
        // extra message of another kind fails here.
        EXPECT_EQ(messages().size(), row.sent.size()) << "nothing else is sent";
        EXPECT_EQ(storedFadeEvents(row.clip), row.bytes);
    }
}

// A value set through the attribute definition takes another way than a served request: it goes
// out as a change request to the front end, and neither the stored bytes nor the node change.
TEST_F(ClipEventsEndToEndTest, TheEnginesOwnFadeEventsGoToTheFrontEndAndAreNotStored)
{
    // Stores 80 bytes first, so that the 40 different ones set below would show if they replaced
    // them.
    sendAndServe(*fadeEventsRequest(AUDIO, bytesOf(80, 1)));
    // The request just served sent the node a message of its own, which would break the check for
    // no messages at the end.
    clearRecords();
    mSession.onDocumentThread([&] {
        auto& clip = object<core::AudioNoteClipEvent>(AUDIO);
        NoteClip::EngineClipFadeEventsAttributeDefinition::in(*clip.getClassDefinition())
            .setValue(clip, bytesOf(40, 5));
    });
    // Waits for one line and checks its start, which names the request, the clip and the attribute
    // as "10/6669". The bytes themselves are not compared.
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::ElementsAre(::testing::StartsWith("byte_array_value_change_request " +
                                                             std::to_string(AUDIO) + "/" +
                                                             std::to_string(FADE_EVENTS))));
    EXPECT_EQ(storedFadeEvents(AUDIO), bytesOf(80, 1));
    EXPECT_THAT(messages(), ::testing::IsEmpty());
}

} // namespace
} // namespace kst::model_test
