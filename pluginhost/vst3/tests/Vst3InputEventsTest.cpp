// The host's input records as a VST 3 plug-in gets them: the events each kind becomes, and the parameter points
// of MIDI controllers, channel pressure, pitch bend and program changes, mirrored to the edit controller.
#include "engine/dsp/tests/AllocationCounter.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/vst3/Vst3EventList.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Points = std::vector<std::pair<int32, double>>;

// The status byte packs two values: 0x93 is a note-on in its high half and channel 3 in its low
// half. The beat time is fixed at 1.5 so that a test can look for it as the event's `ppqPosition`;
// other fields start at zero.
PluginMidiEvent midi(std::uint8_t status, std::uint8_t first, std::uint8_t second, std::int16_t offset = 0)
{
    PluginMidiEvent record{};
    record.kind = PluginMidiEvent::MIDI_MESSAGE;
    record.sampleOffset = offset;
    record.beatTime = 1.5;
    record.data[0] = status;
    record.data[1] = first;
    record.data[2] = second;
    return record;
}

PluginMidiEvent expression(std::uint16_t channel, std::uint16_t key, float value, std::uint8_t type)
{
    PluginMidiEvent record{};
    record.kind = PluginMidiEvent::NOTE_EXPRESSION;
    record.sampleOffset = 7;
    // The fields sit at byte offsets inside the `data` array, so they are copied in byte by byte
    // instead of through a cast pointer, which could break alignment and aliasing rules.
    std::memcpy(record.data + PluginMidiEvent::NOTE_CHANNEL, &channel, 2);
    std::memcpy(record.data + PluginMidiEvent::NOTE_KEY, &key, 2);
    std::memcpy(record.data + PluginMidiEvent::NOTE_VALUE, &value, 4);
    record.data[PluginMidiEvent::EXPRESSION_TYPE] = type;
    return record;
}

/// The tables of a plug-in with five MIDI-driven parameters: CC 1 on channel 0, CC 7 on channel 2, channel
/// pressure on channels 0 and 1, pitch bend on channel 0; and a program-change parameter of 9 steps.
const char* const MAPPED = "param count=7\nparam 1=1001 0 0 0 A\nparam 2=1002 0 0 0 B\nparam 3=1003 0 0 0 C\n"
                           "param 4=1004 0 0 0 D\nparam 5=1005 0 0 0 E\nparam 6=50 32768 9 0 Program\n"
                           "units=1\nprogramList=1\n"
                           "midi=0 0 1 1001,0 2 7 1002,0 0 128 1003,0 1 128 1004,0 0 129 1005";

class Vst3InputEventsTest : public Vst3Fixture {
protected:
    /// The one event a record becomes, or none.
    std::optional<Event> convert(Vst3PluginInstance& made, const PluginMidiEvent& record)
    {
        // The list owns its events, so the one wanted is copied out before the release. A system
        // exclusive event still points into `record` after that copy and is good only while the
        // caller's record lives.
        Vst3EventList* list = new Vst3EventList(4);
        made.convertInputEvent(record, *list);
        std::optional<Event> event;
        // This check is the non-fatal kind because the fatal ones return without a value, which a
        // function with a result can't do.
        EXPECT_LE(list->getEvents().size(), 1u);
        if (!list->getEvents().empty()) {
            event = list->getEvents().front();
        }
        list->release();
        return event;
    }

    /// The points of a parameter in the instance's input changes.
    static Points points(Vst3PluginInstance& made, ParamID id)
    {
        Vst3ParameterChanges& changes = made.getInputParameterChanges();
        Points result;
        for (int32 index = 0; index < changes.getParameterCount(); ++index) {
            IParamValueQueue* queue = changes.getParameterData(index);
            // A parameter without a queue simply gives an empty result, so callers can tell "no
            // point" from "a point of value 0".
            if (queue->getParameterId() != id) {
                continue;
            }
            for (int32 point = 0; point < queue->getPointCount(); ++point) {
                int32 offset = 0;
                ParamValue value = 0;
                queue->getPoint(point, offset, value);
                result.emplace_back(offset, value);
            }
        }
        return result;
    }
};

TEST_F(Vst3InputEventsTest, eachRecordKindBecomesItsEvent)
{
    SmartPtr<Vst3PluginInstance> made = withList("");
    // Velocity 0 is chosen on purpose: in MIDI such a note-on often stands for a note-off, but
    // here it has to stay a note-on with velocity 0.
    const auto noteOn = convert(*made, midi(0x93, 60, 0, 12));
    ASSERT_TRUE(noteOn);
    EXPECT_EQ(noteOn->type, Event::kNoteOnEvent);
    EXPECT_EQ(noteOn->busIndex, 0);
    EXPECT_EQ(noteOn->sampleOffset, 12);
    EXPECT_EQ(noteOn->ppqPosition, 1.5);
    EXPECT_EQ(noteOn->flags, 0);
    EXPECT_EQ(noteOn->noteOn.channel, 3);
    EXPECT_EQ(noteOn->noteOn.pitch, 60);
    EXPECT_EQ(noteOn->noteOn.velocity, 0.0f);
    EXPECT_EQ(noteOn->noteOn.length, -1);
    EXPECT_EQ(noteOn->noteOn.tuning, 0.0f);
    // The note id is channel * 256 + key, here 828. Note-offs, poly pressure and note expressions
    // must compute the same number, or the plug-in can't match them to the sounding note.
    EXPECT_EQ(noteOn->noteOn.noteId, 3 * 256 + 60);
    EXPECT_EQ(convert(*made, midi(0x90, 60, 127))->noteOn.velocity, 1.0f);

    const auto noteOff = convert(*made, midi(0x8F, 61, 64));
    ASSERT_TRUE(noteOff);
    EXPECT_EQ(noteOff->type, Event::kNoteOffEvent);
    EXPECT_EQ(noteOff->noteOff.channel, 15);
    EXPECT_EQ(noteOff->noteOff.pitch, 61);
    // The division is done in float, as the comparison is exact and a double quotient would differ
    // in its last bits.
    EXPECT_EQ(noteOff->noteOff.velocity, 64 / 127.0f);
    EXPECT_EQ(noteOff->noteOff.noteId, 15 * 256 + 61);
    EXPECT_EQ(noteOff->noteOff.tuning, 0.0f);

    const auto poly = convert(*made, midi(0xA1, 62, 127));
    ASSERT_TRUE(poly);
    EXPECT_EQ(poly->type, Event::kPolyPressureEvent);
    EXPECT_EQ(poly->polyPressure.channel, 1);
    EXPECT_EQ(poly->polyPressure.pitch, 62);
    EXPECT_EQ(poly->polyPressure.pressure, 1.0f);
    EXPECT_EQ(poly->polyPressure.noteId, 256 + 62);

    // System exclusive data points into the record; a count beyond the record's bytes is cut to them.
    PluginMidiEvent sysex{};
    sysex.kind = PluginMidiEvent::SYSTEM_EXCLUSIVE;
    sysex.sampleOffset = 5;
    const std::uint8_t bytes[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    std::memcpy(sysex.data, bytes, sizeof bytes);
    sysex.byteCount = sizeof bytes;
    const auto data = convert(*made, sysex);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, Event::kDataEvent);
    EXPECT_EQ(data->sampleOffset, 5);
    EXPECT_EQ(data->data.type, DataEvent::kMidiSysEx);
    EXPECT_EQ(data->data.size, sizeof bytes);
    // Comparing addresses, not contents, shows that the bytes aren't copied. This works because
    // `convert` takes the record by reference.
    EXPECT_EQ(data->data.bytes, sysex.data);
    sysex.byteCount = 200;
    EXPECT_EQ(convert(*made, sysex)->data.size, sizeof sysex.data);

    // Ignored: system messages, data bytes as status, note kinds the engine keeps for itself, unknown types.
    PluginMidiEvent noteKind = midi(0x90, 60, 100);
    noteKind.kind = PluginMidiEvent::NOTE_ON;
    for (const PluginMidiEvent& ignored : {midi(0xF8, 0, 0), midi(0x40, 1, 2), noteKind,
                                           expression(0, 60, 1.0f, 5)}) {
        EXPECT_FALSE(convert(*made, ignored));
    }
}

TEST_F(Vst3InputEventsTest, noteExpressionsMapToThePluginsRanges)
{
    struct Case {
        float value;
        std::uint8_t type;
        NoteExpressionTypeID typeId;
        double expected;
    };
    // Without a volume expression of the controller: min(v^3 / 4, 1).
    SmartPtr<Vst3PluginInstance> made = withList("");
    // Pan maps as (v + 1) / 2, so -1 gives 0 and 1 gives 1. Tuning adds v / 240 to the centre 0.5,
    // so 12 semitones give 0.55 and -12 give 0.45. Brightness passes unchanged. For volume, 1
    // gives 1 / 4 = 0.25, while 2 gives 8 / 4 = 2 and is cut to 1.
    for (const Case& test : {Case{-1.0f, 1, kPanTypeID, 0.0}, Case{1.0f, 1, kPanTypeID, 1.0},
                             Case{12.0f, 2, kTuningTypeID, 0.55}, Case{-12.0f, 2, kTuningTypeID, 0.45},
                             Case{0.3f, 3, kBrightnessTypeID, 0.3f}, Case{1.0f, 0, kVolumeTypeID, 0.25},
                             Case{2.0f, 0, kVolumeTypeID, 1.0}}) {
        SCOPED_TRACE(test.value);
        SCOPED_TRACE(test.type);
        const auto event = convert(*made, expression(2, 64, test.value, test.type));
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, Event::kNoteExpressionValueEvent);
        EXPECT_EQ(event->sampleOffset, 7);
        EXPECT_EQ(event->noteExpressionValue.typeId, test.typeId);
        EXPECT_EQ(event->noteExpressionValue.noteId, 2 * 256 + 64);
        EXPECT_NEAR(event->noteExpressionValue.value, test.expected, 1e-6);
    }
    // Expression type 4 leaves the pattern of the table above: it becomes a poly pressure event,
    // with channel and key of its own, and its value passes unscaled.
    const auto pressure = convert(*made, expression(2, 64, 0.7f, 4));
    ASSERT_TRUE(pressure);
    EXPECT_EQ(pressure->type, Event::kPolyPressureEvent);
    EXPECT_EQ(pressure->polyPressure.channel, 2);
    EXPECT_EQ(pressure->polyPressure.pitch, 64);
    EXPECT_EQ(pressure->polyPressure.pressure, 0.7f);
    EXPECT_EQ(pressure->polyPressure.noteId, 2 * 256 + 64);

    // With one, 1 is its default, and above and below scale towards its maximum and minimum. Its description
    // is read with the parameter list, not asked for while converting.
    made = withList("volume expression=0.5 0 1");
    // Building the instance reads the volume description, so the log is emptied here; otherwise
    // those calls would fail the final check that conversion makes none.
    mLibrary.clearLog();
    // With default 0.5, minimum 0 and maximum 1, a value of 1 lands on 0.5, 2 reaches the maximum
    // 1.0, and 0.5 lies halfway between minimum and default at 0.25.
    for (const auto& [value, expected] : {std::pair(1.0f, 0.5), std::pair(2.0f, 1.0), std::pair(0.5f, 0.25)}) {
        EXPECT_DOUBLE_EQ(convert(*made, expression(0, 60, value, 0))->noteExpressionValue.value, expected) << value;
    }
    EXPECT_THAT(calls({"NoteExpressions::"}), IsEmpty());
}

TEST_F(Vst3InputEventsTest, controllersBecomePointsOfTheirParametersMirroredToTheEditor)
{
    SmartPtr<Vst3PluginInstance> made = withList(MAPPED);
    // Two CC 1 values share sample 10 to show what happens to a duplicate offset. Channel pressure
    // carries its value in the first data byte, and pitch bend has its low seven bits first: 0x7F,
    // 0x7F is 16383, and 0, 0x40 is 64 * 128 = 8192.
    const std::vector<PluginMidiEvent> records = {
        midi(0xB0, 2, 100, 3),  // unmapped
        midi(0xB1, 1, 100, 3),  // CC 1 on another channel: unmapped
        midi(0xB0, 1, 20, 10),  midi(0xB0, 1, 40, 10), midi(0xD0, 64, 0, 4), midi(0xD1, 127, 0, 4),
        midi(0xE0, 0x7F, 0x7F, 0), midi(0xE0, 0, 0, 1), midi(0xE0, 0, 0x40, 2), midi(0xC2, 3, 0, 20),
        midi(0xC0, 9, 0, 21), // past the programs: ignored
    };
    for (const PluginMidiEvent& record : records) {
        // No controller record yields an event, whether mapped or not; a mapped one shows up only
        // in the parameter changes.
        EXPECT_FALSE(convert(*made, record));
    }
    // Each value equals its sample offset, 0 to 16, so the points that survive can be told apart.
    // That is one point more than the queue keeps.
    for (std::int16_t offset = 0; offset < 17; ++offset) {
        convert(*made, midi(0xB2, 7, static_cast<std::uint8_t>(offset), offset));
    }
    // One queue for each of the five mapped controllers and one for the program parameter; the
    // unmapped records must not open a queue.
    EXPECT_EQ(made->getInputParameterChanges().getParameterCount(), 6);
    // The later value at the same sample replaces the earlier one: 40 / 127 remains and 20 / 127
    // is gone.
    EXPECT_THAT(points(*made, 1001), ElementsAre(std::pair(10, 40 / 127.0)));
    EXPECT_THAT(points(*made, 1003), ElementsAre(std::pair(4, 64 / 127.0)));
    EXPECT_THAT(points(*made, 1004), ElementsAre(std::pair(4, 1.0)));
    // The middle position is divided in float and then widened, because the points are compared
    // exactly. The centre 8192 / 16383 comes out slightly above one half.
    EXPECT_THAT(points(*made, 1005),
                ElementsAre(std::pair(0, 1.0), std::pair(1, 0.0), std::pair(2, static_cast<double>(8192 / 16383.0f))));
    EXPECT_NEAR(points(*made, 1005)[2].second, 0.50003, 1e-5);
    // Program 3 over 9 steps gives 3 / 9. The change came on channel 2 and still reached the
    // parameter.
    EXPECT_THAT(points(*made, 50), ElementsAre(std::pair(20, 3 / 9.0)));
    const Points cc7 = points(*made, 1002);
    ASSERT_EQ(cc7.size(), 16u);
    // The sixteenth point, 15 / 127 at sample 15, is the last one kept; the value 16 at sample 16
    // found the queue full.
    EXPECT_EQ(cc7.back(), std::pair(15, 15 / 127.0));

    // The block's values reach the edit controller at the next idle after the commit, the last one of each
    // (of CC 7 the dropped 17th, which the editor is still shown).
    mLibrary.clearLog();
    // Before the commit an idle call must show the controller nothing, since the block isn't
    // finished yet.
    made->idle();
    EXPECT_THAT(calls({"Controller::setParamNormalized"}), IsEmpty());
    made->commitMirroredValues();
    made->idle();
    // The order is that of the plug-in's parameter list, not of arrival or of id: CC 7 came last
    // in the block yet stands second, and id 50 stands last. For 1002 the value is 16 / 127 =
    // 0.125984, which the queue itself no longer holds.
    EXPECT_THAT(calls({"Controller::setParamNormalized"}),
                ElementsAre("Controller::setParamNormalized 1001 0.314961",
                            "Controller::setParamNormalized 1002 0.125984",
                            "Controller::setParamNormalized 1003 0.503937",
                            "Controller::setParamNormalized 1004 1.000000",
                            "Controller::setParamNormalized 1005 0.500031",
                            "Controller::setParamNormalized 50 0.333333"));
}

TEST_F(Vst3InputEventsTest, convertingTakesNoHeapOnceTheListHasRoom)
{
    SmartPtr<Vst3PluginInstance> made = withList(std::string(MAPPED) + "\nvolume expression=0.5 0 1");
    const std::vector<PluginMidiEvent> records = {
        midi(0x90, 60, 100, 1), midi(0x80, 60, 0, 2), midi(0xA0, 60, 10, 3), midi(0xB0, 1, 20, 4),
        midi(0xB2, 7, 20, 4),   midi(0xD1, 9, 0, 5),  midi(0xE0, 1, 2, 6),   midi(0xC0, 2, 0, 7),
        expression(0, 60, 1.2f, 0), expression(0, 60, 0.2f, 1), expression(0, 60, 1.0f, 4),
    };
    // Room for one event per record is more than needed, so the list never has to grow while the
    // allocations are counted.
    Vst3EventList* list = new Vst3EventList(records.size());
    // The second round shows that clearing keeps the storage for reuse; a list or queue that gave
    // it up would allocate again.
    for (int block = 0; block < 2; ++block) {
        list->clear();
        made->getInputParameterChanges().clear();
        // The counter starts after both clears, so it covers conversion and commit only, the work
        // repeated for each block.
        engine::tests::AllocationCounter counter;
        for (const PluginMidiEvent& record : records) {
            made->convertInputEvent(record, *list);
        }
        made->commitMirroredValues();
        EXPECT_EQ(counter.getCount(), 0u) << block;
    }
    // Note-on, note-off, poly pressure and the three expressions make six events; the other five
    // records become parameter points. The first block's events are gone, as the list is cleared
    // at the start of each round.
    EXPECT_EQ(list->getEvents().size(), 6u);
    list->release();
    made->getInputParameterChanges().clear();
}

} // namespace
} // namespace pluginhost::test
