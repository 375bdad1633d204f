/*
 * Sends packed MIDI messages to the converter and compares the note events it writes. Note
 * messages become events at once and track which keys are held on each channel. Channel values and
 * key pressure become expressions on the held keys: the queue writes a ramping event immediately
 * and keeps the ramp's end pending until drain() covers its time. Converter and queue write to the
 * same buffer, so the fixture sets the queue's target and ramp length before any message. Between
 * blocks, drain() comes first and advance() then moves the pending times into the next block.
 */
#include "engine/graph/MidiNoteEventConverter.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace engine::tests {
namespace {

constexpr std::int32_t RAMP_FRAMES = 32;
// Longer than a ramp, so an expression at frame 10 ends inside the block while one at frame 250
// ends in the next.
constexpr std::int32_t BLOCK_FRAMES = 256;

// Packs the status into the lowest byte and the kind into the highest: midi(0x90, 60, 100) is
// 0x00643C90. Nothing is masked, so an argument above 0xFF would spill into its neighbour.
std::uint32_t midi(std::uint32_t status, std::uint32_t first, std::uint32_t second, std::uint32_t kind = 0)
{
    return status | first << 8 | second << 16 | kind << 24;
}

// Event times are fixed point with 8 fraction bits: frame 5 is 1280, and at(250) + 17 lies 17/256
// of a frame after frame 250.
std::int32_t at(std::int32_t frame)
{
    return frame << 8;
}

class MidiNoteEventConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue().setTarget(&mNotes);
        queue().setRampFrames(RAMP_FRAMES);
    }

    NoteExpressionQueue& queue() { return mConverter.getExpressionQueue(); }
    void send(std::int32_t time, std::uint32_t message) { mConverter.addMidiMessage(mNotes, time, message); }

    /// The events written so far; the buffer is emptied.
    std::vector<NoteEvent> take()
    {
        std::vector<NoteEvent> events;
        for (std::uint32_t i = 0; i < mNotes.getCount(); ++i) {
            events.push_back(mNotes[i]);
        }
        // Emptying here lets each check see just the events since the previous take(), and gives
        // the 64 records of room back.
        mNotes.clear();
        return events;
    }

    // Floats are compared exactly, which works because the expected values have exact binary
    // forms. The default of 0 ramp frames suits note events and ramp ends.
    static void expectEvent(const NoteEvent& event, std::int32_t time, std::int32_t type, std::int32_t channel,
                            std::int32_t key, float value, std::int32_t rampFrames = 0)
    {
        EXPECT_EQ(event.time, time);
        EXPECT_EQ(event.eventType, type);
        EXPECT_EQ(event.channel, channel);
        EXPECT_EQ(event.key, key);
        EXPECT_EQ(event.value, value);
        EXPECT_EQ(event.rampFrames, rampFrames);
        EXPECT_EQ(event.count, 1);
    }

    EventBuffer<NoteEvent> mNotes{64};
    MidiNoteEventConverter mConverter;
};

TEST_F(MidiNoteEventConverterTest, VelocityRunsFromByteOneToByte127)
{
    const struct {
        std::uint32_t velocity;
        // The scale is (velocity - 1) / 126, so 64 gives 63 / 126 = 0.5.
        float value;
    } cases[] = {{1, 0.0f}, {64, 0.5f}, {127, 1.0f}};
    for (const auto& c : cases) {
        send(0, midi(0x91, 60, c.velocity));
        // The note-off also releases the key. Without it the next case's note-on would find the
        // key held and write an extra note-off.
        send(0, midi(0x81, 60, c.velocity));
        const std::vector<NoteEvent> events = take();
        ASSERT_EQ(events.size(), 2u);
        expectEvent(events[0], 0, NoteEvent::NOTE_ON, 1, 60, c.value);
        expectEvent(events[1], 0, NoteEvent::NOTE_OFF, 1, 60, c.value);
    }
}

TEST_F(MidiNoteEventConverterTest, ARepeatedNoteOnEndsTheHeldNoteFirst)
{
    send(at(0), midi(0x90, 60, 100));
    send(at(5), midi(0x90, 60, 127));
    const std::vector<NoteEvent> events = take();
    ASSERT_EQ(events.size(), 3u);
    // The inserted note-off takes the time and velocity of the new note-on: 1.0 from byte 127, not
    // the value of the first note's 100. It has to precede the note-on, or it would end the new
    // note.
    expectEvent(events[1], at(5), NoteEvent::NOTE_OFF, 0, 60, 1.0f);
    expectEvent(events[2], at(5), NoteEvent::NOTE_ON, 0, 60, 1.0f);
}

TEST_F(MidiNoteEventConverterTest, NoteOffsEndOnlyHeldKeys)
{
    send(0, midi(0x80, 60, 64));
    EXPECT_TRUE(take().empty()) << "the key is not down";

    send(0, midi(0x92, 61, 90));
    // A note-on with velocity 0 acts as a note-off with value 0.0. The repeat at frame 4 finds the
    // key up and writes nothing, so two events remain.
    send(at(3), midi(0x92, 61, 0));
    send(at(4), midi(0x92, 61, 0));
    const std::vector<NoteEvent> events = take();
    ASSERT_EQ(events.size(), 2u);
    expectEvent(events[1], at(3), NoteEvent::NOTE_OFF, 2, 61, 0.0f);
    EXPECT_FALSE(mConverter.isHeld(2, 61));
}

TEST_F(MidiNoteEventConverterTest, OtherChannelMessagesAreWrappedAndSystemMessagesDropped)
{
    send(at(1), midi(0xC3, 5, 0));
    send(at(2), midi(0xF8, 0, 0));
    const std::vector<NoteEvent> events = take();
    ASSERT_EQ(events.size(), 1u);
    expectEvent(events[0], at(1), NoteEvent::WRAPPED_MIDI_EVENT, 3, 0, 0.0f);
    // The wrapped event carries the whole packed message. Its channel comes from the low four bits
    // of the status, and key and value stay 0.
    EXPECT_EQ(events[0].midiMessage, static_cast<std::int32_t>(midi(0xC3, 5, 0)));
}

TEST_F(MidiNoteEventConverterTest, ChannelValuesDecodeByKindAndRampOnHeldKeys)
{
    // The two data bytes form a 14-bit number, second * 128 + first. Kind 1 reads it as signed and
    // divides by 128: 0x3F, 0x7F is 8191, hence 63.9921875, while 0x40, 0x00 is 8192, which wraps
    // to -8192, hence -64. Kind 4 is centred: (16383 - 8192) / 8192. Kind 5 runs from 0 to 1 over
    // the full range.
    const struct {
        std::uint32_t kind;
        std::uint32_t first;
        std::uint32_t second;
        std::int32_t type;
        float value;
    } cases[] = {
        {1, 0x00, 0x40, NoteEvent::TUNING_EXPRESSION, -64.0f},
        {1, 0x7F, 0x3F, NoteEvent::TUNING_EXPRESSION, 63.9921875f},
        {1, 0x7F, 0x7F, NoteEvent::TUNING_EXPRESSION, -0.0078125f},
        {4, 0x00, 0x40, NoteEvent::TIMBRE_EXPRESSION, 0.0f},
        {4, 0x7F, 0x7F, NoteEvent::TIMBRE_EXPRESSION, 8191.0f / 8192.0f},
        {5, 0x7F, 0x7F, NoteEvent::PRESSURE_EXPRESSION, 1.0f},
        {5, 0x00, 0x00, NoteEvent::PRESSURE_EXPRESSION, 0.0f},
    };
    // An expression needs a held key to produce an event. The note's own events are taken away so
    // that each case sees one, and since nothing is drained, ramp ends stay out of the results.
    send(0, midi(0x94, 70, 64));
    take();
    for (const auto& c : cases) {
        send(at(2), midi(0xE4, c.first, c.second, c.kind));
        const std::vector<NoteEvent> events = take();
        ASSERT_EQ(events.size(), 1u) << c.kind;
        expectEvent(events[0], at(2), c.type, 4, 70, c.value, RAMP_FRAMES);
    }
}

TEST_F(MidiNoteEventConverterTest, NewNotesStartAtTheChannelsTuningAndTimbre)
{
    // With no key held these messages write nothing, but the channel remembers its tuning and
    // timbre for later notes. The kind 5 and kind 2 values add no event to the new note, which is
    // why three events are expected below.
    send(0, midi(0xE4, 0x00, 0x40, 1));
    send(0, midi(0xE4, 0x00, 0x60, 4));
    send(0, midi(0xE4, 0x7F, 0x7F, 5));
    send(0, midi(0xE4, 0x7F, 0x7F, 2));
    EXPECT_TRUE(take().empty()) << "no key is held";

    send(at(2), midi(0x94, 70, 64));
    const std::vector<NoteEvent> events = take();
    ASSERT_EQ(events.size(), 3u);
    expectEvent(events[1], at(2), NoteEvent::TUNING_EXPRESSION, 4, 70, -64.0f);
    // 0x60, 0x00 is 12288, so the timbre is (12288 - 8192) / 8192 = 0.5. Starting values follow
    // the note-on at the same time without a ramp, which leaves nothing pending.
    expectEvent(events[2], at(2), NoteEvent::TIMBRE_EXPRESSION, 4, 70, 0.5f);
    EXPECT_EQ(queue().getPendingCount(), 0);
}

TEST_F(MidiNoteEventConverterTest, ANewerExpressionCancelsThePendingRampEnd)
{
    send(0, midi(0x90, 60, 100));
    send(at(0), midi(0xD0, 0x00, 0x60, 4));
    // This arrives before the first ramp's end at frame 32 and replaces it, so the one ramp end
    // written is at 10 + 32 = 42 with the newer value.
    send(at(10), midi(0xD0, 0x00, 0x70, 4));
    queue().drain(BLOCK_FRAMES);
    const std::vector<NoteEvent> events = take();
    ASSERT_EQ(events.size(), 4u);
    expectEvent(events[1], at(0), NoteEvent::TIMBRE_EXPRESSION, 0, 60, 0.5f, RAMP_FRAMES);
    expectEvent(events[2], at(10), NoteEvent::TIMBRE_EXPRESSION, 0, 60, 0.75f, RAMP_FRAMES);
    expectEvent(events[3], at(10 + RAMP_FRAMES), NoteEvent::TIMBRE_EXPRESSION, 0, 60, 0.75f);
    EXPECT_EQ(queue().getPendingCount(), 0);
}

TEST_F(MidiNoteEventConverterTest, RampEndsCarryIntoTheNextBlock)
{
    send(0, midi(0x93, 64, 100));
    send(0, midi(0x91, 64, 100));
    // Channel 5 holds no key itself. The pressure applies to key 64 wherever it is held, here on
    // channels 3 and 1, and both events carry the message's channel 5.
    send(at(250) + 17, midi(0xA5, 64, 127));
    EXPECT_EQ(mConverter.getKeyPressure(64), 1.0f);
    std::vector<NoteEvent> events = take();
    ASSERT_EQ(events.size(), 4u) << "one expression per channel holding the key";
    expectEvent(events[2], at(250) + 17, NoteEvent::PRESSURE_EXPRESSION, 5, 64, 1.0f, RAMP_FRAMES);
    expectEvent(events[3], at(250) + 17, NoteEvent::PRESSURE_EXPRESSION, 5, 64, 1.0f, RAMP_FRAMES);

    // The ramp ends at frame 250 + 32 = 282, beyond this block of 256. After advance() it is due
    // at frame 26, without the 17/256 fraction of the original time.
    queue().drain(BLOCK_FRAMES);
    EXPECT_TRUE(take().empty());
    queue().advance(BLOCK_FRAMES);
    queue().drain(BLOCK_FRAMES);
    events = take();
    ASSERT_EQ(events.size(), 1u) << "the first ramp end was cancelled by the second expression";
    expectEvent(events[0], at(250 + RAMP_FRAMES - BLOCK_FRAMES), NoteEvent::PRESSURE_EXPRESSION, 5, 64, 1.0f);
}

TEST_F(MidiNoteEventConverterTest, ConvertingWithinCapacityAllocatesNothing)
{
    const AllocationCounter counter;
    for (std::uint32_t key = 40; key < 50; ++key) {
        send(at(static_cast<std::int32_t>(key)), midi(0x90, key, 100));
    }
    send(at(60), midi(0xE0, 0, 0x50, 1));
    queue().drain(BLOCK_FRAMES);
    EXPECT_EQ(counter.getCount(), 0u);
    // Ten note-ons, ten ramping tunings and ten ramp ends at frame 60 + 32 = 92 make 30.
    EXPECT_EQ(mNotes.getCount(), 30);
}

TEST(NoteExpressionQueueTest, AFullRingDropsRampEndsAndKeepsTheOthersIntact)
{
    EventBuffer<NoteEvent> notes(512);
    NoteExpressionQueue queue;
    queue.setTarget(&notes);
    queue.setRampFrames(1000);
    constexpr std::int32_t SENT = 300;
    for (std::int32_t i = 0; i < SENT; ++i) {
        // Type and key together differ for all 300 expressions, so none cancels another's ramp
        // end: i = 200 gives type 3 and key 72.
        queue.addExpression(0, 2 + (i / 128) % 5, 0, i % 128, static_cast<float>(i) / 1000.0f, false);
    }
    // The ring holds at most CAPACITY - 1 ramp ends. Later ones are dropped and counted, but their
    // immediate events are still written, hence SENT notes.
    EXPECT_EQ(queue.getPendingCount(), NoteExpressionQueue::CAPACITY - 1);
    EXPECT_EQ(queue.getDroppedCount(), static_cast<std::uint32_t>(SENT - (NoteExpressionQueue::CAPACITY - 1)));
    ASSERT_EQ(notes.getCount(), SENT);

    notes.clear();
    // A block of 1001 frames just includes frame 1000, where all the ramps end. The ones kept are
    // the first sent, in sending order.
    queue.drain(1001);
    ASSERT_EQ(notes.getCount(), NoteExpressionQueue::CAPACITY - 1);
    for (std::int32_t i = 0; i < NoteExpressionQueue::CAPACITY - 1; ++i) {
        const NoteEvent& event = notes[static_cast<std::uint32_t>(i)];
        ASSERT_EQ(event.time, at(1000));
        ASSERT_EQ(event.eventType, 2 + (i / 128) % 5);
        ASSERT_EQ(event.key, i % 128);
        ASSERT_EQ(event.rampFrames, 0);
    }
    EXPECT_EQ(queue.getPendingCount(), 0);
}

TEST(NoteExpressionQueueTest, ValuesAreClampedToTheirTypesRange)
{
    const struct {
        std::int32_t type;
        float value;
        float clamped;
    } cases[] = {{2, -200.0f, -128.0f}, {3, -1.0f, 0.0f}, {3, 11.0f, 10.0f}, {4, 2.0f, 1.0f},
                 {5, -20.0f, -10.0f},   {6, 1.5f, 1.0f},  {6, 0.25f, 0.25f}};
    for (const auto& c : cases) {
        EventBuffer<NoteEvent> notes(4);
        NoteExpressionQueue queue;
        queue.setTarget(&notes);
        // With a ramp of one frame, draining two frames brings out the ramp end, which must carry
        // the clamped value as well as the immediate event.
        queue.setRampFrames(1);
        queue.addExpression(0, c.type, 0, 1, c.value, false);
        queue.drain(2);
        ASSERT_EQ(notes.getCount(), 2);
        EXPECT_EQ(notes[0].value, c.clamped) << c.type;
        EXPECT_EQ(notes[1].value, c.clamped) << c.type;
    }
}

} // namespace
} // namespace engine::tests
