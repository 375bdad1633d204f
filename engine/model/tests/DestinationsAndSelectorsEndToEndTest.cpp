// The routing's destinations and selectors between the scripted front end and a client over real TCP, with the
// node edits recorded: the cue flag and the compensation members reach the nodes on every store, the other
// members are only stored, the engine's own changes go back to the front end alone, and what the front end may
// not change or send is refused with the stored value kept. Then the sources list, and what copies keep.
#include "engine/model/core/DestinationSelector.h"
#include "engine/model/core/DeviceMidiNoteDestination.h"
#include "engine/model/core/DirectMidiNoteDestination.h"
#include "engine/model/core/EngineHardwareAudioDestination.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/SourceSelector.h"
#include "engine/model/core/TrackAudioDestination.h"
#include "engine/model/tests/ChangeCounter.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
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
using HardwareClass = core::EngineHardwareAudioDestinationClass;
using SourceSelectorClass = core::SourceSelectorClass;
using DestinationSelectorClass = core::DestinationSelectorClass;

// The ids of the ten objects in the document, used in requests, in lookups and in the expected
// "#id" lines. Objects that a test adds or asks for in vain use other numbers, such as 5 and 999.
constexpr std::int32_t HARDWARE = 10;
constexpr std::int32_t TRACK_INPUT = 20;
constexpr std::int32_t DIRECT = 30;
constexpr std::int32_t DEVICE_DESTINATION = 40;
constexpr std::int32_t ENGINE_DEVICE_DESTINATION = 50;
constexpr std::int32_t TRACK_NOTE_DESTINATION = 60;
constexpr std::int32_t SOURCE_SELECTOR = 70;
constexpr std::int32_t DESTINATION_SELECTOR = 80;
constexpr std::int32_t AUDIO_SOURCE = 90;
constexpr std::int32_t NOTE_SOURCE = 95;
// Not an id but the MIDI device index that the direct destination holds from the start. The
// refused request asks for 3, so finding 2 afterwards shows that nothing was written.
constexpr std::int32_t DEVICE_INDEX = 2;

// Member ids come from the definitions, so the requests and the reads of the stored value name the
// same member. The bus type and the unconnected value are declared by the audio destination class
// and used here on the track destination.
constexpr std::int32_t CUE = HardwareClass::ShouldBeUsedForCueAndPreviewAttributeDefinition::ID;
constexpr std::int32_t DELAY = SourceSelectorClass::CompensationDelayAttributeDefinition::ID;
constexpr std::int32_t COMPENSATE = SourceSelectorClass::ShouldCompensateDelayAttributeDefinition::ID;
constexpr std::int32_t BUS_TYPE = core::AudioDestinationClass::AudioBusTypeAttributeDefinition::ID;
constexpr std::int32_t UNCONNECTED = core::AudioDestinationClass::UnconnectedValueAttributeDefinition::ID;
constexpr std::int32_t HAS_CHANNEL = DestinationSelectorClass::SelectedDestinationHasMidiChannelAttributeDefinition::ID;
constexpr std::int32_t CHANNEL = DestinationSelectorClass::MidiChannelAttributeDefinition::ID;
constexpr std::int32_t SOURCES = core::DestinationIoBusClass::SourcesRelationshipDefinition::ID;

// Only the front end changes a device destination's engine destination: the engine has no setter to call.
template <typename T>
concept HasEngineSideDestinationSetter = requires(T& destination) { destination.setEngineDestinationAndReport(nullptr); };
// The concept holds only when a call with nullptr compiles. The build therefore stops here as soon
// as the class gains a setter of this name that accepts a null pointer.
static_assert(!HasEngineSideDestinationSetter<core::DeviceMidiNoteDestination>);

// Builds the holder with all ten objects and then fills in the members that requests may not
// change: the device name, the device index and the channel routing. They need values that can be
// told apart from those in the refused requests.
SmartPtr<FamilyHolder> newDestinationsAndSelectorsDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"engine_hardware_audio_destination", HARDWARE},
                        {"track_audio_destination", TRACK_INPUT},
                        {"direct_midi_note_destination", DIRECT},
                        {"device_midi_note_destination", DEVICE_DESTINATION},
                        {"engine_device_midi_note_destination", ENGINE_DEVICE_DESTINATION},
                        {"track_note_destination", TRACK_NOTE_DESTINATION},
                        {"source_selector", SOURCE_SELECTOR},
                        {"destination_selector", DESTINATION_SELECTOR},
                        {"selectable_audio_source", AUDIO_SOURCE},
                        {"selectable_note_source", NOTE_SOURCE}},
                       [](ModelObject& object) {
                           using Direct = core::DirectMidiNoteDestinationClass;
                           // An object of any other class fails both casts and keeps the values it
                           // was made with.
                           if (auto* direct = dynamic_cast<core::DirectMidiNoteDestination*>(&object)) {
                               setAsRead<Direct::MidiDeviceNameAttributeDefinition>(*direct, String("Synth"));
                               setAsRead<Direct::MidiDeviceIndexAttributeDefinition>(*direct, DEVICE_INDEX);
                           } else if (auto* hardware = dynamic_cast<core::EngineHardwareAudioDestination*>(&object)) {
                               setAsRead<HardwareClass::ChannelRoutingAttributeDefinition>(
                                   *hardware, std::vector<std::uint8_t>{0, 1});
                           }
                       });
}

// Names the source by id instead of carrying its data, so it can only insert an object the
// document already has. Neither id nor index is checked here, which lets the refusal test ask for
// id 999 or an index past the end.
SmartPtr<ModelObject> insertSource(std::int32_t destination, std::int32_t source, std::int32_t index)
{
    return RecordBuilder("insert_item_with_id_change_request")
        .set("object_id", destination)
        .set("relationship_id", SOURCES)
        .set("insert_index", index)
        .set("object_id_to_insert", source)
        .build();
}

// Starts from the ten-object document, and each test then asks createNodes for the nodes it needs.
// Leaving an object without a node is part of some tests, so the choice is not made here.
class DestinationsAndSelectorsEndToEndTest : public RecordedNodesTest {
protected:
    DestinationsAndSelectorsEndToEndTest() : RecordedNodesTest(&newDestinationsAndSelectorsDocument, HOLDER_ID) {}

    // Compares by bit pattern because comparing doubles cannot answer these questions: a NaN
    // differs from itself, and -0.0 equals 0.0.
    std::uint64_t unconnectedBits() const
    {
        return std::bit_cast<std::uint64_t>(stored(TRACK_INPUT, UNCONNECTED));
    }
};

// Each row sends one request and checks two things, the lines the nodes recorded and the value
// then stored. A member that is only stored must change without leaving a line.
TEST_F(DestinationsAndSelectorsEndToEndTest, TheCueFlagAndCompensationReachTheNodeOnEveryStoreAndTheRestIsOnlyStored)
{
    // The track destination and the destination selector get nodes too, although their rows expect
    // no line. Without a node, an empty record would prove nothing about them.
    createNodes({HARDWARE, TRACK_INPUT, SOURCE_SELECTOR, DESTINATION_SELECTOR});
    const struct {
        const char* name;
        std::int32_t object;
        std::int32_t member;
        SmartPtr<ModelObject> record;
        const char* message;   // "" when nothing goes to the node
        // One column of doubles serves flags, integers, enum ids and doubles alike: true is 1, a
        // delay of 512 is 512, and the smallest 32-bit integer is still exact.
        double stored;
    } rows[] = {
        {"cue flag unchanged", HARDWARE, CUE, boolStoreRequest(HARDWARE, CUE, false), "3 bool false", 0},
        {"cue flag on", HARDWARE, CUE, boolStoreRequest(HARDWARE, CUE, true), "3 bool true", 1},
        {"cue flag on again", HARDWARE, CUE, boolStoreRequest(HARDWARE, CUE, true), "3 bool true", 1},
        {"delay 512", SOURCE_SELECTOR, DELAY, int32StoreRequest(SOURCE_SELECTOR, DELAY, 512), "1 int32 512", 512},
        {"delay 512 again", SOURCE_SELECTOR, DELAY, int32StoreRequest(SOURCE_SELECTOR, DELAY, 512), "1 int32 512", 512},
        {"negative delay", SOURCE_SELECTOR, DELAY,
         int32StoreRequest(SOURCE_SELECTOR, DELAY, std::numeric_limits<std::int32_t>::min()), "1 int32 -2147483648",
         std::numeric_limits<std::int32_t>::min()},
        {"compensation off", SOURCE_SELECTOR, COMPENSATE, boolStoreRequest(SOURCE_SELECTOR, COMPENSATE, false),
         "2 bool false", 0},
        {"compensation off again", SOURCE_SELECTOR, COMPENSATE, boolStoreRequest(SOURCE_SELECTOR, COMPENSATE, false),
         "2 bool false", 0},
        {"bus type", TRACK_INPUT, BUS_TYPE,
         change("enum_value_change_request", TRACK_INPUT, BUS_TYPE, "enum_value_id", 1), "", 1},
        {"unconnected value", TRACK_INPUT, UNCONNECTED, doubleStoreRequest(TRACK_INPUT, UNCONNECTED, 0.5), "", 0.5},
        {"has a MIDI channel", DESTINATION_SELECTOR, HAS_CHANNEL,
         boolStoreRequest(DESTINATION_SELECTOR, HAS_CHANNEL, true),
         "", 1},
        {"MIDI channel 15", DESTINATION_SELECTOR, CHANNEL, int32StoreRequest(DESTINATION_SELECTOR, CHANNEL, 15), "", 15},
    };
    // The rows run in order on one document, and the "again" rows depend on that: the delay is
    // already 512 when the second 512 arrives, and the node must be told once more.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> lines = serveAndRecord(*row.record);
        if (*row.message == '\0') {
            EXPECT_THAT(lines, ::testing::IsEmpty());
        } else {
            // The expected line is the object's id followed by the row's text, for example "#10 3
            // bool true" for the cue flag. Exactly one line may come, so a message sent twice
            // fails as well.
            EXPECT_THAT(lines, ::testing::ElementsAre("#" + std::to_string(row.object) + " " + row.message));
        }
        EXPECT_EQ(stored(row.object, row.member), row.stored);
    }

    // Pointer members cannot share the table above, because their stored value is an object and
    // not a number. They too must be stored without a line from any node.
    const struct {
        std::int32_t object;
        std::int32_t member;
        std::int32_t target;
    } pointers[] = {
        {DESTINATION_SELECTOR, DestinationSelectorClass::EngineDestinationRelationshipDefinition::ID, TRACK_INPUT},
        {DESTINATION_SELECTOR, DestinationSelectorClass::AudioSourceToPullRelationshipDefinition::ID, AUDIO_SOURCE},
        {DESTINATION_SELECTOR, DestinationSelectorClass::NoteSourceToPullRelationshipDefinition::ID, NOTE_SOURCE},
        {DEVICE_DESTINATION, core::DeviceMidiNoteDestinationClass::EngineDestinationRelationshipDefinition::ID,
         ENGINE_DEVICE_DESTINATION},
    };
    for (const auto& pointer : pointers) {
        SCOPED_TRACE(pointer.member);
        EXPECT_THAT(serveAndRecord(*pointerStoreRequest(pointer.object, pointer.member, pointer.target)),
                    ::testing::IsEmpty());
        mSession.onDocumentThread([&] {
            // Finds the relationship by its member id in the object's own class, so one loop can
            // check members of different classes without calling their getters.
            auto* relationship = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(
                object(pointer.object).getClassDefinition()->getMember(pointer.member));
            ASSERT_NE(relationship, nullptr);
            // The request carried only an id. The stored pointer must be the document's own object
            // with that id, not an equal one.
            EXPECT_EQ(relationship->getValue(object(pointer.object)), &object(pointer.target));
        });
    }
}

// The selector's node is given the node of the selected source, so the outcome depends on whether
// that source has one at the time of the store.
TEST_F(DestinationsAndSelectorsEndToEndTest, TheSelectedSourceReachesTheNodeOnEveryStoreAsTheNodeItHasAlready)
{
    // The note source is left without a node on purpose; the third row needs a source that exists
    // in the document but has no node to hand over.
    createNodes({SOURCE_SELECTOR, AUDIO_SOURCE});
    constexpr std::int32_t ENGINE_SOURCE = SourceSelectorClass::EngineSourceRelationshipDefinition::ID;
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* message;
    } rows[] = {
        {"a source with a node", pointerStoreRequest(SOURCE_SELECTOR, ENGINE_SOURCE, AUDIO_SOURCE), "0 node set"},
        {"the same source again", pointerStoreRequest(SOURCE_SELECTOR, ENGINE_SOURCE, AUDIO_SOURCE), "0 node set"},
        {"a source without a node", pointerStoreRequest(SOURCE_SELECTOR, ENGINE_SOURCE, NOTE_SOURCE), "0 node null"},
        {"no source", nullPointerStoreRequest(SOURCE_SELECTOR, ENGINE_SOURCE), "0 node null"},
    };
    // The third row stores a real source and yet gives "0 node null", the same line as storing no
    // source. The line therefore tells what the node received, not whether the selector holds a
    // source.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(serveAndRecord(*row.record),
                    ::testing::ElementsAre("#" + std::to_string(SOURCE_SELECTOR) + " " + row.message));
    }
    // The last row cleared the selection. The second check makes sure that selecting the note
    // source did not create a node for it along the way.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::SourceSelector>(SOURCE_SELECTOR).getEngineSource(), nullptr);
        EXPECT_EQ(object<core::EngineObject>(NOTE_SOURCE).getNode(), nullptr) << "the selector made no node";
    });
}

TEST_F(DestinationsAndSelectorsEndToEndTest, AnUnconnectedNaNAlwaysStoresAndANegativeZeroOverZeroDoesNot)
{
    // Two NaNs that differ only in their lowest bits, 1 and 2. With equal patterns, a second store
    // and a skipped one would look the same.
    const double first = std::bit_cast<double>(std::uint64_t{0x7FF8000000000001});
    const double second = std::bit_cast<double>(std::uint64_t{0x7FF8000000000002});
    sendAndServe(*doubleStoreRequest(TRACK_INPUT, UNCONNECTED, first));
    EXPECT_EQ(unconnectedBits(), std::bit_cast<std::uint64_t>(first));
    sendAndServe(*doubleStoreRequest(TRACK_INPUT, UNCONNECTED, second));
    EXPECT_EQ(unconnectedBits(), std::bit_cast<std::uint64_t>(second)) << "NaN over NaN stores again";

    // The first request replaces the NaN with 0.0, whose bits are all zero. The second compares
    // equal to it and is dropped; had it been stored, the sign bit would be set and the bit check
    // would fail.
    sendAndServe(*doubleStoreRequest(TRACK_INPUT, UNCONNECTED, 0.0));
    sendAndServe(*doubleStoreRequest(TRACK_INPUT, UNCONNECTED, -0.0));
    EXPECT_EQ(unconnectedBits(), std::bit_cast<std::uint64_t>(0.0)) << "-0.0 equals the stored 0.0";
}

// The AndReport setters are the engine's way to change a member: the value is stored and reported
// to the front end, while the node hears nothing, even for members whose front-end requests do
// reach it.
TEST_F(DestinationsAndSelectorsEndToEndTest, EngineSideChangesReachTheFrontEndAndSendNoMessage)
{
    createNodes({HARDWARE, TRACK_INPUT, SOURCE_SELECTOR, DESTINATION_SELECTOR});
    mSession.onDocumentThread([&] {
        // Cleared in the same call that makes the changes, so whatever was recorded before cannot
        // be mistaken for a message caused by them.
        nodes.records.clear();
        object<core::EngineHardwareAudioDestination>(HARDWARE).setShouldBeUsedForCueAndPreviewAndReport(true);
        object<core::SourceSelector>(SOURCE_SELECTOR).setCompensationDelayAndReport(7);
        object<core::SourceSelector>(SOURCE_SELECTOR).setShouldCompensateDelayAndReport(false);
        object<core::DestinationSelector>(DESTINATION_SELECTOR).setSelectedDestinationHasMidiChannelAndReport(true);
        object<core::DestinationSelector>(DESTINATION_SELECTOR).setMidiChannelAndReport(4);
        object<core::TrackAudioDestination>(TRACK_INPUT).setAudioBusTypeAndReport(&core::AudioBusType::MONO);
        object<core::TrackAudioDestination>(TRACK_INPUT).setUnconnectedValueAndReport(0.25);
    });
    // Builds a line as the receiver prints it, with the request's class, then object and member
    // ids, then the value, such as "= 7" for the delay. An empty value leaves a prefix that ends
    // after the equals sign.
    const auto line = [](const char* request, std::int32_t object, std::int32_t member, const char* value) {
        return "| " + std::string(request) + " " + std::to_string(object) + "/" + std::to_string(member) + " = " + value;
    };
    // Seven changes made in one call on the document thread arrive as one composite request, hence
    // eight lines: its heading and seven parts. The order of the parts is left open, and so is the
    // way the bus type's value is written, since only its prefix is compared.
    EXPECT_THAT(orrery::client::testing::receiveLines(8, [&] { return mSession.receive(); }),
                ::testing::UnorderedElementsAre(
                    "composite_request", line("bool_value_change_request", HARDWARE, CUE, "true"),
                    line("int32_value_change_request", SOURCE_SELECTOR, DELAY, "7"),
                    line("bool_value_change_request", SOURCE_SELECTOR, COMPENSATE, "false"),
                    line("bool_value_change_request", DESTINATION_SELECTOR, HAS_CHANNEL, "true"),
                    line("int32_value_change_request", DESTINATION_SELECTOR, CHANNEL, "4"),
                    ::testing::StartsWith(line("enum_value_change_request", TRACK_INPUT, BUS_TYPE, "")),
                    line("double_value_change_request", TRACK_INPUT, UNCONNECTED, "0.25")));
    EXPECT_THAT(messages(), ::testing::IsEmpty());
    // The changes also took effect on the engine's side. MONO is stored as 0, the number that the
    // enum member is read back as.
    EXPECT_EQ(stored(HARDWARE, CUE), 1);
    EXPECT_EQ(stored(SOURCE_SELECTOR, DELAY), 7);
    EXPECT_EQ(stored(DESTINATION_SELECTOR, CHANNEL), 4);
    EXPECT_EQ(stored(TRACK_INPUT, BUS_TYPE), 0);
}

// The cases cover a value out of range, members that cannot be changed, objects of the wrong
// class, an unknown id, a bad index and a null where the reader demands an object. Each row pairs
// a request with a piece of the report it must cause.
TEST_F(DestinationsAndSelectorsEndToEndTest, BadValuesFixedMembersAndWrongItemsAreRefusedAndTheValueStays)
{
    createNodes({HARDWARE, TRACK_INPUT});
    using Direct = core::DirectMidiNoteDestinationClass;
    using Device = core::DeviceMidiNoteDestinationClass;
    // Channels 16 and -1 lie just outside the range, of which 15 is accepted in an earlier test.
    // The insert at index 1 fails because the sources list is empty: 0 is then the only valid
    // index, which the report words as "0 to 0".
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"channel 16", int32StoreRequest(DESTINATION_SELECTOR, CHANNEL, 16), "midi_channel"},
        {"channel -1", int32StoreRequest(DESTINATION_SELECTOR, CHANNEL, -1), "midi_channel"},
        {"channel routing",
         change("byte_array_value_change_request", HARDWARE, HardwareClass::ChannelRoutingAttributeDefinition::ID,
                "value", std::vector<std::uint8_t>{3}),
         "The value of the channel_routing attribute cannot be changed"},
        {"device name",
         change("string_value_change_request", DIRECT, Direct::MidiDeviceNameAttributeDefinition::ID, "value",
                String("Other")),
         "The value of the midi_device_name attribute cannot be changed"},
        {"device index", int32StoreRequest(DIRECT, Direct::MidiDeviceIndexAttributeDefinition::ID, 3),
         "The value of the midi_device_index attribute cannot be changed"},
        {"device item reference",
         RecordBuilder("set_pointer_value_to_null_change_request")
             .set("object_id", DEVICE_DESTINATION)
             .set("property_id", Device::DeviceItemReferenceRelationshipDefinition::ID)
             .build(),
         "device_item_reference is not settable"},
        {"engine destination of another class",
         pointerStoreRequest(DEVICE_DESTINATION, Device::EngineDestinationRelationshipDefinition::ID,
                             TRACK_NOTE_DESTINATION),
         "is not of the class that engine_destination holds"},
        {"a selector as a source", insertSource(TRACK_INPUT, SOURCE_SELECTOR, 0),
         "is not of the class that sources holds"},
        {"a source outside the document", insertSource(TRACK_INPUT, 999, 0), "No object with id 999 found"},
        {"an index past the list", insertSource(TRACK_INPUT, AUDIO_SOURCE, 1), "The insert index 1 lies outside 0 to 0"},
        {"no device item reference on read",
         mFamily.insertData(withMember(
             frontend::toJSONLine(*newCoreObject(schemaModel(), "device_midi_note_destination", 5)),
             "device_item_reference(5193)", "null")),
         "Null value is not allowed for relationship device_item_reference"},
    };
    // Drops what was recorded before the cases run, so the check after them can demand that
    // nothing at all reached a node.
    clearRecords();
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_THAT(messages(), ::testing::IsEmpty()) << "a refused value reaches no node";
    // The rows are checked together at the end, against the values the document began with: the
    // routing is still 0 and 1 rather than 3, the name is still "Synth" and the index is still 2.
    // A refusal that reported the error but wrote anyway would show here.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::DestinationSelector>(DESTINATION_SELECTOR).getMidiChannel(), 0);
        EXPECT_EQ(object<core::EngineHardwareAudioDestination>(HARDWARE).getChannelRouting(),
                  (std::vector<std::uint8_t>{0, 1}));
        EXPECT_EQ(object<core::DirectMidiNoteDestination>(DIRECT).getMidiDeviceName(), String("Synth"));
        EXPECT_EQ(object<core::DirectMidiNoteDestination>(DIRECT).getMidiDeviceIndex(), DEVICE_INDEX);
        EXPECT_NE(object<core::DeviceMidiNoteDestination>(DEVICE_DESTINATION).getDeviceItemReference(), nullptr);
        EXPECT_EQ(object<core::DeviceMidiNoteDestination>(DEVICE_DESTINATION).getEngineDestination(), nullptr);
        EXPECT_EQ(object<core::TrackAudioDestination>(TRACK_INPUT).getSourcesCount(), 0u);
        // Still the ten original objects: the device destination with id 5, sent with a null item
        // reference, was not added to the holder.
        EXPECT_EQ(mFamily.replica().getObjectsCount(), 10u);
    });
}

// Works on a bare object from the shared model, with no session and no nodes, since only the list
// and its listener calls are of interest.
TEST(DestinationSourcesTest, TheListKeepsItsOrderAndAnEmptyListTellsNoListenerWhenCleared)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<core::TrackAudioDestination> destination =
        newCoreObject<core::TrackAudioDestination>(model, "track_audio_destination", 1);
    ChangeCounter counter;
    destination->addModelChangeListener(&counter);
    // Clearing a list that is already empty must not call the listener; the counter is still 0
    // afterwards.
    destination->removeAllSources();
    EXPECT_EQ(counter.emptied, 0);

    // Keeps references to the three sources, so they can be compared by pointer after some have
    // left the list.
    std::vector<SmartPtr<ModelObject>> sources;
    for (std::int32_t id = 2; id <= 4; ++id) {
        sources.push_back(newCoreObject(model, "track_post_fader_audio_source", id));
        // Inserting at the current count appends, so ids 2, 3 and 4 end up at indexes 0, 1 and 2.
        destination->insertIntoSources(sources.back().get(), destination->getSourcesCount());
    }
    const SmartPtr<ModelObject> absent = newCoreObject(model, "track_post_fader_audio_source", 5);
    // An absent object gives the count, here 3, and not a negative number. A caller has to compare
    // the result with the count before using it as an index.
    EXPECT_EQ(destination->indexOfSources(absent.get()), 3u) << "absent: the count";
    // Takes out the middle source, id 3. The one behind it moves from index 2 to 1, and the order
    // of the others stays.
    destination->removeFromSources(sources[1].get(), 1, false);
    ASSERT_EQ(destination->getSourcesCount(), 2u);
    EXPECT_EQ(destination->getSourcesItem(0), sources[0].get());
    EXPECT_EQ(destination->getSourcesItem(1), sources[2].get());
    destination->removeAllSources();
    // Two sources were still in the list, yet the listener is told once: the call counts as one
    // emptying and not as one per item.
    EXPECT_EQ(counter.emptied, 1);
    // The counter is declared after the destination and so is destroyed first. It has to be taken
    // off here, or the destination would hold a pointer to a listener that is gone.
    destination->removeModelChangeListener(&counter);
}

// Every member gets a value other than the one a copy starts with, since a member left at its
// default would look the same whether it was copied or reset.
TEST(DestinationAndSelectorCopyTest, CopiesResetWhatIsNotCopied)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<ModelObject> direct = newCoreObject(model, "direct_midi_note_destination", 1);
    setAsRead<core::DirectMidiNoteDestinationClass::MidiDeviceNameAttributeDefinition>(*direct, String("Synth"));
    setAsRead<core::DirectMidiNoteDestinationClass::MidiDeviceIndexAttributeDefinition>(*direct, 3);
    const SmartPtr<ModelObject> source = newCoreObject(model, "selectable_audio_source", 2);
    dynamic_cast<core::DirectMidiNoteDestination&>(*direct).insertIntoSources(source.get(), 0);
    const SmartPtr<ModelObject> directCopy = direct->copy();
    const auto& copiedDirect = dynamic_cast<core::DirectMidiNoteDestination&>(*directCopy);
    EXPECT_EQ(copiedDirect.getMidiDeviceName(), String(""));
    // The original holds 3, so 0 can only be the starting value. The name and the list of sources
    // likewise start empty in the copy.
    EXPECT_EQ(copiedDirect.getMidiDeviceIndex(), 0) << "no index of its own";
    EXPECT_EQ(copiedDirect.getSourcesCount(), 0u);

    const SmartPtr<ModelObject> selector = newCoreObject(model, "source_selector", 3);
    auto& sourceSelector = dynamic_cast<core::SourceSelector&>(*selector);
    sourceSelector.setCompensationDelay(512);
    sourceSelector.setShouldCompensateDelay(false);
    const SmartPtr<ModelObject> selectorCopy = selector->copy();
    // Both settings fall back to their starting values: 512 becomes 0, and the compensation that
    // was switched off is on again.
    EXPECT_EQ(dynamic_cast<core::SourceSelector&>(*selectorCopy).getCompensationDelay(), 0);
    EXPECT_TRUE(dynamic_cast<core::SourceSelector&>(*selectorCopy).getShouldCompensateDelay());

    const SmartPtr<ModelObject> destination = newCoreObject(model, "track_audio_destination", 4);
    const SmartPtr<ModelObject> note = newCoreObject(model, "selectable_note_source", 5);
    const SmartPtr<ModelObject> chooser = newCoreObject(model, "destination_selector", 6);
    auto& destinationSelector = dynamic_cast<core::DestinationSelector&>(*chooser);
    destinationSelector.setEngineDestination(destination.get());
    destinationSelector.setAudioSourceToPull(source.get());
    destinationSelector.setNoteSourceToPull(note.get());
    destinationSelector.setSelectedDestinationHasMidiChannel(true);
    destinationSelector.setMidiChannel(15);
    const SmartPtr<ModelObject> chooserCopy = chooser->copy();
    const auto& copiedChooser = dynamic_cast<core::DestinationSelector&>(*chooserCopy);
    // The copy points at the same destination object and not at a copy of it.
    EXPECT_EQ(copiedChooser.getEngineDestination(), destination.get());
    // The channel number is kept while the flag that the destination has a channel is reset, so
    // the copy holds 15 together with false. The two sources to pull are dropped, unlike the
    // destination itself.
    EXPECT_EQ(copiedChooser.getMidiChannel(), 15);
    EXPECT_EQ(copiedChooser.getAudioSourceToPull(), nullptr);
    EXPECT_EQ(copiedChooser.getNoteSourceToPull(), nullptr);
    EXPECT_FALSE(copiedChooser.getSelectedDestinationHasMidiChannel());
}

} // namespace
} // namespace kst::model_test
