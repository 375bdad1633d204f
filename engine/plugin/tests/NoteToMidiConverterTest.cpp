/*
 * Checks, record by record, what the converter puts into a plug-in's event queue for given note
 * events. A test fills the fixture's note source, converts one chunk and compares the queue with
 * an expected list. Held keys, ramps, member channels and the pending MPE configuration live on in
 * the converter from chunk to chunk, so the order of chunk calls within a test is part of what it
 * checks. An expression change for a sounding note often shows only in the following chunk, which
 * is why many tests convert an empty one.
 */
#include "engine/plugin/NoteToMidiConverter.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/notes/NoteDestinationNodes.h"
#include "engine/notes/NoteSourceNodes.h"

#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/tests/PluginAudioAreaFixture.h"
#include "pluginhost/tests/QueueOnlyAudioContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

namespace engine {
namespace {

using pluginhost::PluginMidiEvent;

constexpr std::int32_t FRAMES = 256;

/// One record as the plug-in reads it: kind, sample offset, the bytes of a message (the key and expression type
/// of a note expression), and the value of a note expression.
struct Record {
    std::int32_t kind = 0;
    std::int32_t offset = 0;
    std::vector<std::int32_t> bytes;
    float value = 0.0f;

    // Values are compared exactly; the expected ones are multiples of an eighth, which a float
    // holds without rounding.
    bool operator==(const Record& other) const
    {
        return kind == other.kind && offset == other.offset && bytes == other.bytes && value == other.value;
    }
};

// GoogleTest prints mismatching records through this. The offset is written before the switch to
// hexadecimal, and the stream is set back to decimal at the end.
std::ostream& operator<<(std::ostream& out, const Record& record)
{
    out << "{kind " << record.kind << " @" << record.offset << std::hex;
    for (const std::int32_t byte : record.bytes) {
        out << " " << byte;
    }
    return out << std::dec << " value " << record.value << "}";
}

Record midi(std::uint32_t status, std::uint32_t data1, std::uint32_t data2, std::int32_t offset = 0)
{
    return {PluginMidiEvent::MIDI_MESSAGE, offset,
            {static_cast<std::int32_t>(status), static_cast<std::int32_t>(data1), static_cast<std::int32_t>(data2)}};
}

// Splits the 14-bit value into low and high 7 bits: 8192, the centre, becomes 0 and 64, and 8192 +
// 170 = 8362 becomes 42 and 65.
Record bend(std::uint32_t channel, std::uint32_t value, std::int32_t offset = 0)
{
    return midi(0xE0 | channel, value & 0x7F, value >> 7, offset);
}

Record expression(std::uint32_t channel, std::uint32_t key, std::uint8_t type, float value)
{
    return {PluginMidiEvent::NOTE_EXPRESSION, 0,
            {static_cast<std::int32_t>(channel), static_cast<std::int32_t>(key), type}, value};
}

NoteEvent note(std::int32_t type, std::int32_t offset, std::int32_t channel, std::int32_t key, float value = 1.0f,
               std::int32_t rampFrames = 0)
{
    // Event positions count 256ths of a frame, so frame 96 is passed as 24576.
    return NoteEvent(offset * 256, type, channel, key, value, rampFrames);
}

NoteEvent on(std::int32_t offset, std::int32_t channel, std::int32_t key, float velocity = 1.0f)
{
    return note(NoteEvent::NOTE_ON, offset, channel, key, velocity);
}

NoteEvent off(std::int32_t offset, std::int32_t channel, std::int32_t key, float velocity = 1.0f)
{
    return note(NoteEvent::NOTE_OFF, offset, channel, key, velocity);
}

/// The configuration that announces a lower zone of 15 member channels with a bend range.
std::vector<Record> configuration(std::uint32_t range)
{
    // Controllers 100 and 101 select a registered parameter, 6 and 38 write its value. The first
    // four messages set parameter 6, the MPE configuration, to 15 members on channel 0. The next
    // four set parameter 0, the pitch bend range, on channel 0, and the last four repeat that on
    // member channel 1. That makes 12 records, which the full-queue test relies on.
    return {midi(0xB0, 100, 6), midi(0xB0, 101, 0), midi(0xB0, 6, 15),    midi(0xB0, 38, 0),
            midi(0xB0, 100, 0), midi(0xB0, 101, 0), midi(0xB0, 6, range), midi(0xB0, 38, 0),
            midi(0xB1, 100, 0), midi(0xB1, 101, 0), midi(0xB1, 6, range), midi(0xB1, 38, 0)};
}

class NoteToMidiConverterTest : public pluginhost::test::PluginAudioAreaFixture {
protected:
    // The converter receives plain pointers to the target, the context and the note source, and
    // each later convert call works through them.
    NoteToMidiConverterTest()
    {
        mTarget->bindToAudioThread(0);
        mContext.blockFrames = FRAMES;
        mContext.sampleRate = 48'000.0;
        mConverter->setTargetContext(mTarget.get());
        mConverter->setBlockContext(&mContext);
        mConverter->setNoteSource(&mSource);
    }

    /// Converts one chunk of the device's own notes and returns the records of the queue.
    std::vector<Record> chunk(const std::vector<NoteEvent>& events = {})
    {
        std::vector<Record> records;
        for (const PluginMidiEvent& event : chunkEvents(events)) {
            Record record{event.kind, event.sampleOffset, {}};
            if (event.kind == PluginMidiEvent::NOTE_EXPRESSION) {
                std::uint16_t channel = 0;
                // The fields of a note expression are read from the raw bytes of the event, and
                // memcpy keeps that free of alignment and aliasing trouble.
                std::uint16_t key = 0;
                // At the offsets of the record's layout: channel at 12, key at 14, value at 16, type at 20.
                std::memcpy(&channel, reinterpret_cast<const std::uint8_t*>(&event) + 12, 2);
                std::memcpy(&key, reinterpret_cast<const std::uint8_t*>(&event) + 14, 2);
                std::memcpy(&record.value, reinterpret_cast<const std::uint8_t*>(&event) + 16, 4);
                record.bytes = {channel, key, reinterpret_cast<const std::uint8_t*>(&event)[20]};
            } else {
                const std::int32_t count = event.kind == PluginMidiEvent::SYSTEM_EXCLUSIVE ? event.byteCount : 3;
                record.bytes.assign(event.data, event.data + count);
            }
            records.push_back(record);
        }
        return records;
    }

    // Setting the count to prefilled makes the queue look partly used, and only what the converter
    // appends after that point is returned. With the default of 0 each chunk starts on an empty
    // queue, as if the plug-in had read the last one.
    std::vector<PluginMidiEvent> chunkEvents(const std::vector<NoteEvent>& events, std::int32_t prefilled = 0)
    {
        mSource.clear();
        for (const NoteEvent& event : events) {
            mSource.add(event);
        }
        *mTarget->getNoteInputCount() = prefilled;
        mConverter->convert();
        const PluginMidiEvent* first = mTarget->getNoteInputEvents();
        return std::vector<PluginMidiEvent>(first + prefilled, first + *mTarget->getNoteInputCount());
    }

    void switchToMpe(std::int32_t range = 48)
    {
        mConverter->setMpeMode(true);
        mConverter->setPitchBendRange(range);
        // Sends the configuration now, so that its 12 records do not turn up in the next chunk a
        // test compares.
        chunk();
    }

    // The order of these members matters: the target is built from the I/O state, and the
    // converter, declared last, is destroyed before the objects it points to.
    const base::core::SmartPtr<pluginhost::PluginIOState> mIoState =
        new pluginhost::PluginIOState({}, {}, true, false, 0);
    const std::unique_ptr<pluginhost::test::QueueOnlyAudioContext> mTarget =
        std::make_unique<pluginhost::test::QueueOnlyAudioContext>(FRAMES, *mIoState);
    Context mContext;
    NoteToMidiConverter::NoteEventBuffer mSource{512};
    const std::unique_ptr<NoteToMidiConverter> mConverter = std::make_unique<NoteToMidiConverter>();
};

// Each setter makes the configuration due again, even when it sets the value already in force, as
// the second setMpeMode(true) does. Outside MPE mode nothing is due, and the configuration counts
// as sent.
TEST_F(NoteToMidiConverterTest, TheMpeConfigurationGoesOutOnceAfterEachChangeOfTheMpeSettings)
{
    EXPECT_TRUE(chunk().empty()) << "outside MPE mode";
    EXPECT_TRUE(mConverter->isMpeConfigurationSent());
    mConverter->setMpeMode(true);
    EXPECT_EQ(chunk(), configuration(48));
    EXPECT_TRUE(chunk().empty());
    mConverter->setPitchBendRange(24);
    EXPECT_EQ(chunk(), configuration(24));
    mConverter->setMpeMode(true);
    EXPECT_EQ(chunk(), configuration(24));
    auto unused = mConverter->setNoteExpressionsEnabled(false, nullptr);
    EXPECT_EQ(chunk(), configuration(24));
    mConverter->setMpeMode(false);
    EXPECT_TRUE(chunk().empty());
}

// The bend goes out before the note that it tunes, as both fall on the same offset.
TEST_F(NoteToMidiConverterTest, APitchExpressionBendsTheMemberChannelByTheRange)
{
    struct Case {
        std::int32_t range;
        float semitones;
        std::uint32_t bend;
    };
    // The offset from the centre is semitones / range * 8192, cut towards zero: 1 / 48 gives
    // 170.67 and so 170, and -0.5 / 96 gives -42.67 and so -42. A full upward bend would reach
    // 16384 and is held at 16383. A range of 0 must not break the division: one semitone up gives
    // the top value.
    for (const Case& test : {Case{48, 1.0f, 8192 + 170}, Case{48, -1.0f, 8192 - 170}, Case{1, 1.0f, 16383},
                             Case{1, -1.0f, 0}, Case{96, 1.0f, 8192 + 85}, Case{96, -0.5f, 8192 - 42},
                             Case{0, 1.0f, 16383}}) {
        SCOPED_TRACE(testing::Message() << "range " << test.range << ", " << test.semitones << " semitones");
        switchToMpe(test.range);
        const std::vector<Record> records =
            chunk({on(0, 0, 60), note(NoteEvent::TUNING_EXPRESSION, 0, 0, 60, test.semitones)});
        EXPECT_EQ(records, (std::vector<Record>{bend(1, test.bend), midi(0xB1, 74, 64), midi(0xD1, 0, 0),
                                                midi(0x91, 60, 127)}));
        // Frees member channel 1, so that the next case finds its note there again.
        chunk({off(0, 0, 60)});
    }
}

TEST_F(NoteToMidiConverterTest, ALaterExpressionRampsFromItsQueuedPoint)
{
    switchToMpe();
    // The tuning falls at frame 100, after the note has gone out at 0, so this chunk still sends
    // the centre value and the change follows at the start of the next one. The timbre is not
    // repeated there because it did not change.
    EXPECT_EQ(chunk({on(0, 0, 60), note(NoteEvent::TUNING_EXPRESSION, 100, 0, 60, 1.0f),
                     note(NoteEvent::PRESSURE_EXPRESSION, 0, 0, 60, 1.0f, 3)}),
              (std::vector<Record>{bend(1, 8192), midi(0xB1, 74, 64), midi(0xD1, 0, 0), midi(0x91, 60, 127)}));
    // The pressure ramp of 3 frames ends one step short of its target: 0.75 of it.
    EXPECT_EQ(chunk(), (std::vector<Record>{bend(1, 8192 + 170), midi(0xD1, 95, 0)}));
    EXPECT_TRUE(chunk().empty());
}

TEST_F(NoteToMidiConverterTest, MemberChannelsFollowKeyAndSourceChannel)
{
    switchToMpe();
    chunk({on(0, 0, 60), on(1, 0, 60), on(2, 0, 62), on(3, 4, 64)});
    EXPECT_EQ(mConverter->memberChannelOf(60, 0), 1u) << "one member channel for both notes of the key";
    EXPECT_EQ(mConverter->memberChannelOf(62, 0), 2u);
    EXPECT_EQ(mConverter->memberChannelOf(64, 4), 4u) << "a free source channel keeps its notes";
    std::vector<NoteEvent> more;
    // Channels 1, 2 and 4 are taken, which leaves 3 and 5 to 15. These 12 keys fill them exactly,
    // and the last, key 81, gets channel 15.
    for (std::int32_t key = 70; key < 82; ++key) {
        more.push_back(on(0, 0, key));
    }
    chunk(more);
    EXPECT_EQ(mConverter->memberChannelOf(81, 0), 15u);
    const std::vector<Record> sixteenth = chunk({on(0, 0, 90)});
    EXPECT_EQ(sixteenth, (std::vector<Record>{midi(0x90, 90, 127)})) << "all 15 owned: it keeps its channel";
    EXPECT_EQ(mConverter->memberChannelOf(90, 0), 0u);

    // A note off frees its channel with its ramps reset, so the next note there sends its expressions again.
    EXPECT_EQ(chunk({off(0, 0, 62)}), (std::vector<Record>{midi(0x82, 62, 127)}));
    EXPECT_EQ(chunk({on(0, 0, 91)}),
              (std::vector<Record>{bend(2, 8192), midi(0xB2, 74, 64), midi(0xD2, 0, 0), midi(0x92, 91, 127)}));
}

TEST_F(NoteToMidiConverterTest, VelocitiesMapOntoOneTo127AndARestruckKeyEndsFirst)
{
    // Velocities map as 1 + 126 * v, rounded: 0.5 gives 64, and 0.25 gives 32.5 and so 33. The
    // second strike of key 62 puts a note off before it at the same offset. Its velocity of 0
    // tells it from a played note off, whose lowest value is 1.
    EXPECT_EQ(chunk({on(0, 3, 60, 0.0f), off(5, 3, 60, 0.0f), on(6, 3, 61, 1.0f), off(7, 3, 61, 1.0f),
                     on(8, 3, 62, 0.5f), on(9, 3, 62, 0.25f)}),
              (std::vector<Record>{midi(0x93, 60, 1), midi(0x83, 60, 1, 5), midi(0x93, 61, 127, 6),
                                   midi(0x83, 61, 127, 7), midi(0x93, 62, 64, 8), midi(0x83, 62, 0, 9),
                                   midi(0x93, 62, 33, 9)}));
    EXPECT_TRUE(mConverter->isHeld(3, 62));
    EXPECT_FALSE(mConverter->isHeld(3, 60));
}

// More notes at one offset than the ring holds: the first ones go out early rather than being overwritten.
TEST_F(NoteToMidiConverterTest, AFullNoteRingSendsItsNotesEarlyAndLosesNone)
{
    std::vector<NoteEvent> events;
    for (std::int32_t index = 0; index < 257; ++index) {
        // Key 0 is struck, released with the others and struck again by the last event. These 257
        // events make one record more than the queue takes, so the held state of key 0, not the
        // queue, shows that the last strike was handled.
        events.push_back(index < 128 ? on(4, 0, index) : index < 256 ? off(4, 0, index - 128) : on(4, 0, 0));
    }
    const std::vector<PluginMidiEvent> records = chunkEvents(events);
    ASSERT_EQ(records.size(), 256u) << "the queue's capacity";
    EXPECT_EQ(records[0].data[0], 0x90);
    EXPECT_EQ(records[0].data[1], 0);
    for (std::int32_t key = 0; key < 128; ++key) {
        EXPECT_EQ(mConverter->isHeld(0, static_cast<std::uint32_t>(key)), key == 0) << key;
    }
}

TEST_F(NoteToMidiConverterTest, NoteExpressionModeSendsEverySlotOfAHeldKeyOnChange)
{
    auto unused = mConverter->setNoteExpressionsEnabled(true, NoteToMidiConverter::makeNoteExpressionBlocks());
    // A null return means that the converter kept the blocks and had no earlier ones to give back.
    ASSERT_EQ(unused, nullptr);
    ASSERT_TRUE(mConverter->isNoteExpressionMode());
    std::vector<NoteEvent> events{on(0, 2, 60)};
    for (std::int32_t type = NoteEvent::TUNING_EXPRESSION; type <= NoteEvent::PRESSURE_EXPRESSION; ++type) {
        // Each value is an eighth of the event's type number, so the expected list shows where a
        // type ends up: 0.25 comes from type 2 and arrives as 2, 0.375 from type 3 and arrives as
        // 0, 0.75 from type 6 and arrives as 4.
        events.push_back(note(type, 0, 2, 60, 0.125f * static_cast<float>(type)));
    }
    events.push_back(note(NoteEvent::TIMBRE_EXPRESSION, 0, 2, 61, 0.5f)); // a key not held sends nothing
    EXPECT_EQ(chunk(events), (std::vector<Record>{midi(0x92, 60, 127)}));
    EXPECT_EQ(chunk(), (std::vector<Record>{expression(2, 60, 2, 0.25f), expression(2, 60, 0, 0.375f),
                                            expression(2, 60, 1, 0.5f), expression(2, 60, 3, 0.625f),
                                            expression(2, 60, 4, 0.75f)}));
    EXPECT_TRUE(chunk().empty()) << "values go out only when they change";

    // The note off puts the key's slots at rest: gain 1, the others 0.
    chunk({off(0, 2, 60)});
    chunk({on(0, 2, 60)});
    // A new strike sends all five slots, even those at rest, so the plug-in does not carry over
    // values from the key's last note.
    EXPECT_EQ(chunk(), (std::vector<Record>{expression(2, 60, 2, 0.0f), expression(2, 60, 0, 1.0f),
                                            expression(2, 60, 1, 0.0f), expression(2, 60, 3, 0.0f),
                                            expression(2, 60, 4, 0.0f)}));
}

TEST_F(NoteToMidiConverterTest, PlainModeSendsOnlyPressureAsKeyPressureOfHeldKeys)
{
    // The pressure of the held key follows one chunk later: 0.5 * 127 = 63.5 rounds to 64. The
    // tuning has no record in this mode, and key 61 is not held.
    EXPECT_EQ(chunk({on(0, 1, 60), note(NoteEvent::PRESSURE_EXPRESSION, 0, 1, 60, 0.5f),
                     note(NoteEvent::TUNING_EXPRESSION, 0, 1, 60, 2.0f),
                     note(NoteEvent::PRESSURE_EXPRESSION, 0, 1, 61, 1.0f)}),
              (std::vector<Record>{midi(0x91, 60, 127)}));
    EXPECT_EQ(chunk(), (std::vector<Record>{midi(0xA1, 60, 64)}));
    EXPECT_TRUE(chunk().empty());
}

// Values that are not finite leave the ramp where it was, in every mode that reads them.
TEST_F(NoteToMidiConverterTest, AnExpressionThatIsNotFiniteChangesNothing)
{
    switchToMpe();
    chunk({on(0, 0, 60)});
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_TRUE(chunk({note(NoteEvent::TUNING_EXPRESSION, 0, 0, 60, value),
                           note(NoteEvent::PRESSURE_EXPRESSION, 0, 0, 60, value)})
                        .empty());
        // An accepted value could still appear one chunk late, so the chunk after it has to be
        // empty too.
        EXPECT_TRUE(chunk().empty());
    }
}

TEST_F(NoteToMidiConverterTest, WrappedMidiTakesTheChannelAndShortSystemExclusiveGoesOut)
{
    NoteEvent sysex15 = note(NoteEvent::SYSTEM_EXCLUSIVE, 3, 5, 0);
    sysex15.sysexLength = 15;
    for (std::int32_t byte = 0; byte < 15; ++byte) {
        // The bytes after the first run from 0xF0 to 0xF7. All have the top bit set, so the
        // comparison below would show any masking to 7 bits.
        sysex15.sysexBytes[byte] = static_cast<std::uint8_t>(0xF0 + (byte == 0 ? 0 : byte % 8));
    }
    NoteEvent sysex16 = sysex15;
    sysex16.sysexLength = 16;
    NoteEvent negative = sysex15;
    negative.sysexLength = -1;
    const auto wrapped = [](std::int32_t offset, std::uint32_t message) {
        return NoteEvent(offset * 256, NoteEvent::WRAPPED_MIDI_EVENT, 5, 0, 0.0f, 0, static_cast<std::int32_t>(message));
    };
    const std::vector<Record> records =
        chunk({wrapped(1, 0x7F4093), wrapped(2, 0xFFC0B2), wrapped(2, 0x0000F8), sysex15, sysex16, negative});
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], midi(0x95, 0x40, 0x7F, 1));
    EXPECT_EQ(records[1], midi(0xB5, 0x40, 0x7F, 2));
    EXPECT_EQ(records[2], midi(0xF8, 0, 0, 2));
    EXPECT_EQ(records[3].kind, PluginMidiEvent::SYSTEM_EXCLUSIVE);
    EXPECT_EQ(records[3].offset, 3);
    EXPECT_EQ(records[3].bytes, std::vector<std::int32_t>(sysex15.sysexBytes, sysex15.sysexBytes + 15));
}

TEST_F(NoteToMidiConverterTest, TheDestinationReleasesChangedChannelsAndItsBoundSourceReplacesTheDevicesNotes)
{
    kst::core::EngineDeviceMidiNoteDestinationNode destination(nullptr);
    mConverter->setNoteDestination(&destination);
    chunk({on(0, 2, 60), on(0, 2, 64), on(0, 4, 50)});

    engine::EventOutport outport{std::make_unique<NoteToMidiConverter::NoteEventBuffer>(32)};
    kst::core::SelectableNoteSourceNode bound(nullptr, 4, 0);
    bound.setNoteOutport(&outport);
    auto& boundNotes = *outport.getEvents<NoteEvent>();
    boundNotes.add(on(7, 9, 70)); // its notes play on its channel, whatever channel they name
    destination.insertSource(0, &bound);
    destination.markChannel(2);
    // The records come channel by channel, so the offsets run 0, 0, 5, 0, 7 rather than rising
    // throughout. Keys 60 and 64 end because channel 2 was marked, and key 50 ends as channel 4
    // goes over to the bound source. The device's own key 51 on channel 4 is ignored from then on.
    EXPECT_EQ(chunk({on(3, 4, 51), on(5, 2, 66)}),
              (std::vector<Record>{midi(0x82, 60, 64), midi(0x82, 64, 64), midi(0x92, 66, 127, 5),
                                   midi(0x84, 50, 64), midi(0x94, 70, 127, 7)}));
    EXPECT_FALSE(mConverter->isHeld(2, 60));
    EXPECT_TRUE(mConverter->isHeld(4, 70));
    EXPECT_FALSE(mConverter->isHeld(4, 51));
    destination.takeChangedChannels();
    destination.prepareForDelete();
    // The converter belongs to the fixture and outlives this local destination, so it has to let
    // go of it here.
    mConverter->setNoteDestination(nullptr);
}

TEST_F(NoteToMidiConverterTest, AFullQueueDropsRecordsTheConfigurationIncluded)
{
    mConverter->setMpeMode(true);
    const std::int32_t capacity = mTarget->getNoteInputCapacity();
    // Leaves room for 5 of the 12 configuration records. The other 7 are lost for good: the next
    // chunk does not send them again.
    const std::vector<PluginMidiEvent> events = chunkEvents({}, capacity - 5);
    EXPECT_EQ(events.size(), 5u);
    EXPECT_EQ(*mTarget->getNoteInputCount(), capacity);
    EXPECT_TRUE(chunkEvents({}, 0).empty()) << "the configuration counts as sent";
    EXPECT_TRUE(chunkEvents({on(0, 0, 60)}, capacity).empty());
    EXPECT_TRUE(mConverter->isHeld(1, 60)) << "the state moves on without the records";
}

TEST_F(NoteToMidiConverterTest, EachRecordCarriesTheBeatTimeOfItsSample)
{
    std::vector<BeatTime> table(FRAMES);
    for (std::int32_t frame = 0; frame < FRAMES; ++frame) {
        table[static_cast<std::size_t>(frame)] = BeatTime::fromBeats(8.0 + frame / 1024.0);
    }
    const double tempo = 120.0;
    mContext.beatPositions[0] = BeatTime::fromBeats(2.0);
    mContext.tempo = &tempo;
    struct Case {
        bool table;
        bool playing;
        double beats;
    };
    // The position is that of frame 96. A beat table decides it whether or not the transport
    // plays: 8 + 96 / 1024 = 8.09375. Without a table, a playing transport advances from the
    // block's start at 120 beats a minute, or 2 a second: 2 + 96 * 2 / 48000 = 2.004. A stopped
    // one stays at 2.
    for (const Case& test : {Case{true, true, 8.0 + 96 / 1024.0}, Case{true, false, 8.0 + 96 / 1024.0},
                             Case{false, true, 2.0 + 96 * 2.0 / 48'000.0}, Case{false, false, 2.0}}) {
        mContext.beatTables[0] = test.table ? table.data() : nullptr;
        mContext.beatTableFrames = test.table ? FRAMES : 0;
        mContext.playing = test.playing;
        // The release at frame 200 keeps the key from being held into the next case, where
        // striking it again would add a third record.
        const std::vector<PluginMidiEvent> events = chunkEvents({on(96, 0, 60), off(200, 0, 60)});
        ASSERT_EQ(events.size(), 2u);
        EXPECT_DOUBLE_EQ(events[0].beatTime, test.beats) << test.table << test.playing;
    }
}

TEST_F(NoteToMidiConverterTest, TenThousandChunksAllocateNothing)
{
    auto blocks = NoteToMidiConverter::makeNoteExpressionBlocks();
    kst::core::EngineDeviceMidiNoteDestinationNode destination(nullptr);
    mConverter->setNoteDestination(&destination);
    std::vector<std::vector<NoteEvent>> patterns;
    for (std::int32_t key = 0; key < 16; ++key) {
        // Each pattern strikes its own key and releases that of the pattern before: pattern 3
        // strikes key 43 on channel 3 and ends key 42 on channel 2. Run in a circle, they keep
        // notes sounding across chunk borders without piling up.
        patterns.push_back({on(0, key % 16, 40 + key), note(NoteEvent::TUNING_EXPRESSION, 0, key % 16, 40 + key, 0.5f, 8),
                            note(NoteEvent::PRESSURE_EXPRESSION, 100, key % 16, 40 + key, 0.5f, 8),
                            off(200, (key + 15) % 16, 40 + (key + 15) % 16)});
    }
    std::unique_ptr<NoteToMidiConverter::NoteExpressionBlocks> givenBack;
    {
        // Counting starts once the patterns and the expression blocks exist, so their own
        // allocations stay out of the result.
        tests::AllocationCounter counter;
        for (std::int32_t chunkIndex = 0; chunkIndex < 10'000; ++chunkIndex) {
            // Every 100 chunks the mode moves on from MPE to note expressions to plain, 100
            // switches in all. Whatever blocks the converter gives back are offered to it again at
            // the next switch, so none are made or freed inside the loop.
            if (chunkIndex % 100 == 0) {
                const std::int32_t mode = chunkIndex / 100 % 3;
                mConverter->setMpeMode(mode == 0);
                givenBack = mConverter->setNoteExpressionsEnabled(mode == 1, std::move(blocks));
                blocks = std::move(givenBack);
                destination.markChannel(chunkIndex / 100 % 16);
            }
            const std::vector<NoteEvent>& events = patterns[static_cast<std::size_t>(chunkIndex) % patterns.size()];
            // The source is filled by hand because chunkEvents returns a vector, whose allocation
            // would be counted.
            mSource.clear();
            for (const NoteEvent& event : events) {
                mSource.add(event);
            }
            *mTarget->getNoteInputCount() = 0;
            mConverter->convert();
            destination.takeChangedChannels();
        }
        EXPECT_EQ(counter.getCount(), 0u);
    }
    EXPECT_EQ(blocks, nullptr) << "the first blocks are kept";
}

} // namespace
} // namespace engine
