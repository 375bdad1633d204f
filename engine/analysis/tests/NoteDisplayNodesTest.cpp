/*
 * Tests two nodes that turn note events into values a front end reads from shared memory: one
 * writes a single integer that is 1 while a note is held, the other a record of sounding and
 * released bits and of velocity, tuning, timbre and pressure floats by key. A test adds events to
 * a rig's buffer, runs the node for a block and reads the memory back. Events stay in the buffer
 * until cleared, so a second run applies them again. Rigs of one test share a FrontEndMemory, so
 * the observer tests zero the record before they rely on its contents.
 */
#include "engine/analysis/NoteDisplayNodes.h"

#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/analysis/tests/NodeRig.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/NoteEvent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kst::core::tests {
namespace {

using engine::NoteEvent;

NoteEvent note(std::int32_t frame, std::int32_t type, std::int32_t channel, std::int32_t key, float value = 0.0f)
{
    // Event times count 1/256 of a frame, so frame 9 becomes 2304.
    return NoteEvent(frame * 256, type, channel, key, value);
}

// The table checks one block for each fresh rig; the part after it checks that the held state
// outlives the block that set it.
TEST(NoteLedAtomNodeTest, TheLedShowsWhetherANoteIsHeldByChannelAndKeyEveryBlock)
{
    FrontEndMemory memory;
    struct Case {
        const char* what;
        std::vector<NoteEvent> events;
        std::int32_t lit;
        // Events passed over for a key outside the keyboard. The count belongs to the node, so
        // each case needs its own rig to start from 0. The note-on and note-off at key -1 count
        // separately and give 2, while a wrapped MIDI message carries no key to check and counts
        // nothing.
        std::uint32_t skipped;
    };
    const Case cases[] = {
        {"on and off in one block", {note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f), note(9, NoteEvent::NOTE_OFF, 0, 60)}, 0,
         0},
        {"on at channel 3, off at channel 4",
         {note(0, NoteEvent::NOTE_ON, 3, 60, 1.0f), note(9, NoteEvent::NOTE_OFF, 4, 60)}, 1, 0},
        {"channel 19 is channel 3", {note(0, NoteEvent::NOTE_ON, 3, 60, 1.0f), note(9, NoteEvent::NOTE_OFF, 19, 60)},
         0, 0},
        {"an expression lights nothing", {note(0, NoteEvent::TIMBRE_EXPRESSION, 0, 60, 1.0f)}, 0, 0},
        {"a key of 200", {note(0, NoteEvent::NOTE_ON, 0, 200, 1.0f)}, 0, 1},
        {"a key below 0", {note(0, NoteEvent::NOTE_ON, 0, -1, 1.0f), note(0, NoteEvent::NOTE_OFF, 0, -1)}, 0, 2},
        {"a wrapped MIDI message with any key", {note(0, NoteEvent::WRAPPED_MIDI_EVENT, 0, 4000)}, 0, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        NodeRig<NoteLedAtomNode> led(memory, rigOutport(12));
        for (const NoteEvent& event : test.events) {
            led.events<NoteEvent>().add(event);
        }
        led.run();
        EXPECT_EQ(led.read<std::int32_t>(), test.lit);
        EXPECT_EQ(led.node().getSkippedEvents(), test.skipped);
    }

    NodeRig<NoteLedAtomNode> led(memory, rigOutport(12));
    led.events<NoteEvent>().add(note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f));
    led.run();
    led.events<NoteEvent>().clear();
    // Overwrites the output first, so that the 1 read below must have been written by the second
    // run and cannot be left over from the first.
    led.scribble();
    led.run();
    EXPECT_EQ(led.read<std::int32_t>(), 1) << "held: written again in a block without events";
    led.events<NoteEvent>().add(note(0, NoteEvent::NOTE_OFF, 0, 60));
    led.run();
    EXPECT_EQ(led.read<std::int32_t>(), 0);
}

// Each way of stopping the node must also forget its notes: the note-off may pass while it isn't
// running, and the light would then stay on after a restart.
TEST(NoteLedAtomNodeTest, HiddenDisconnectedStoppedOrClearedTheLedHoldsNoNote)
{
    FrontEndMemory memory;
    NodeRig<NoteLedAtomNode> led(memory, rigOutport(12));
    // Brings the node to a known held note. The events are cleared again before returning, so a
    // later run can't light the note anew from the same buffer. The ASSERT leaves only this lambda
    // when it fails; the test itself goes on.
    const auto hold = [&] {
        led.events<NoteEvent>().clear();
        led.events<NoteEvent>().add(note(0, NoteEvent::NOTE_ON, 5, 64, 1.0f));
        led.run();
        led.events<NoteEvent>().clear();
        ASSERT_TRUE(engine::hasActiveNotes(led.node().getNotes()));
    };

    hold();
    led.setPublishing(false);
    EXPECT_FALSE(led.running());
    EXPECT_FALSE(engine::hasActiveNotes(led.node().getNotes()));
    led.setPublishing(true);
    EXPECT_TRUE(led.running()) << "shown again, it resumes";

    hold();
    led.node().connectInport(0, nullptr);
    EXPECT_FALSE(led.running());
    EXPECT_FALSE(engine::hasActiveNotes(led.node().getNotes()));
    led.node().connectInport(1, nullptr);

    NodeRig<NoteLedAtomNode> other(memory, rigOutport(12));
    other.events<NoteEvent>().add(note(0, NoteEvent::NOTE_ON, 5, 64, 1.0f));
    other.run();
    other.node().stop();
    // Read without another run: stop() itself has to write the 0, since no block follows that
    // could.
    EXPECT_EQ(other.read<std::int32_t>(), 0);
    EXPECT_FALSE(engine::hasActiveNotes(other.node().getNotes()));

    // The note-on is still in the buffer, so running again after the start lights the output once
    // more and gives clearAllBuffers() something to clear.
    other.node().start();
    other.run();
    other.run();
    ASSERT_EQ(other.read<std::int32_t>(), 1);
    other.node().clearAllBuffers();
    // Without this the run below would take the note-on again and hide whether the held note was
    // forgotten.
    other.events<NoteEvent>().clear();
    other.run();
    EXPECT_EQ(other.read<std::int32_t>(), 0) << "cleared buffers hold no note";
}

/// The note observer's record as the front end reads it.
class ObserverRecord {
public:
    // Keeps a reference to the rig and reads the memory anew on each call, so one reader made
    // before the runs sees every later state. The rig must outlive it.
    explicit ObserverRecord(const NodeRig<NoteObserverAtomNode>& rig) : mRig(rig) {}

    bool sounding(std::int32_t key) const { return bit(NoteObserverAtomNode::SOUNDING_OFFSET, key); }
    bool released(std::int32_t key) const { return bit(NoteObserverAtomNode::RELEASED_OFFSET, key); }
    float value(std::size_t offset, std::int32_t key) const
    {
        // One 4-byte float for each key: key 70 lies 280 bytes after the start of its field.
        return mRig.read<float>(static_cast<std::int32_t>(offset) + 4 * key);
    }

private:
    bool bit(std::size_t offset, std::int32_t key) const
    {
        // The bits lie in 64-bit words of 8 bytes. Key 70 is in the word at offset + 8, since 70 /
        // 64 = 1, and is bit 6 there. The key must be 0 to 127; a negative one would give a
        // negative shift.
        const auto word = mRig.read<std::uint64_t>(static_cast<std::int32_t>(offset) + 8 * (key / 64));
        return (word >> (key % 64) & 1u) != 0;
    }

    const NodeRig<NoteObserverAtomNode>& mRig;
};

// Sends the delay as a message, the way the node receives it in use. The arguments live on the
// stack, which is enough because the node is called directly and not through a queue.
void setAbsoluteDelay(NoteObserverAtomNode& node, std::int32_t delay)
{
    engine::Arguments arguments;
    arguments.addInt32(delay);
    node.handleMessage(AnalysisAtomNode::ABSOLUTE_DELAY_MESSAGE, &arguments);
}

TEST(NoteObserverAtomNodeTest, EventsAreAppliedInTheBlockInWhichTheyAreHeard)
{
    FrontEndMemory memory;
    struct Case {
        std::int32_t processingDelay;
        std::int32_t absoluteDelay;
        std::int32_t frame;
        // Counted from 1: time h falls in block h / 512 + 1, and a negative time in the first. 10
        // + 1000 - 200 = 810 gives block 2, 511 + 1000 - 200 = 1311 block 3, and 2047 is the last
        // frame of block 4. 500 + 200 - 1000 = -300 is already past and is applied at once.
        int heardInBlock;
    };
    // 512-frame blocks: a note at frame f is heard at f + processing delay - absolute delay.
    for (const Case& test : {Case{0, 0, 10, 1}, Case{1000, 200, 10, 2}, Case{1000, 200, 511, 3},
                             Case{1000, 0, 30, 3}, Case{200, 1000, 500, 1}, Case{2047, 0, 0, 4}}) {
        SCOPED_TRACE(::testing::Message() << test.processingDelay << " - " << test.absoluteDelay << ", frame "
                                          << test.frame);
        NodeRig<NoteObserverAtomNode> observer(memory, rigOutport(12));
        // The memory is shared by the cases, so a sounding bit left by the previous one would
        // otherwise count as heard in block 1.
        std::memset(memory.bytes(RigLayout::OFFSET), 0, NoteObserverAtomNode::RECORD_SIZE);
        const ObserverRecord record(observer);
        observer.context().processingDelay = test.processingDelay;
        setAbsoluteDelay(observer.node(), test.absoluteDelay);
        observer.events<NoteEvent>().add(note(test.frame, NoteEvent::NOTE_ON, 0, 60, 0.5f));
        int heard = 0;
        // Stops at the first block in which the key sounds. A note that is never heard leaves
        // heard at 0 after five blocks, which matches no case.
        for (int block = 1; block <= 5 && heard == 0; ++block) {
            observer.run();
            // The note must enter the node once; left in the buffer, it would be queued again by
            // each following block.
            observer.events<NoteEvent>().clear();
            heard = record.sounding(60) ? block : 0;
        }
        EXPECT_EQ(heard, test.heardInBlock);
        EXPECT_EQ(record.value(NoteObserverAtomNode::VELOCITY_OFFSET, 60), 0.5f);
        EXPECT_EQ(observer.node().getPendingCount(), 0);
    }
}

// The steps build on each other: one rig runs them in order, and each row gives the whole state of
// the key after its event, so a write to a field the event doesn't own shows up as a mismatch.
TEST(NoteObserverAtomNodeTest, ANoteOnResetsItsKeysExpressionsAndEachEventWritesOnlyItsOwnField)
{
    FrontEndMemory memory;
    NodeRig<NoteObserverAtomNode> observer(memory, rigOutport(12));
    const ObserverRecord record(observer);
    constexpr std::int32_t KEY = 70;
    struct Step {
        NoteEvent event;
        bool sounding;
        bool released;
        float velocity, tuning, timbre, pressure;
    };
    // The rows fix these rules: a note-on sets the velocity, zeroes the three expressions and
    // clears the released bit; a note-off clears the sounding bit but neither sets the released
    // bit nor stores its own value, so 0.75 stays and 0.1 is dropped; a choke sets the released
    // bit; a gain expression changes nothing.
    const Step steps[] = {
        {note(0, NoteEvent::TUNING_EXPRESSION, 0, KEY, 2.0f), false, false, 0.0f, 2.0f, 0.0f, 0.0f},
        {note(0, NoteEvent::TIMBRE_EXPRESSION, 0, KEY, 3.0f), false, false, 0.0f, 2.0f, 3.0f, 0.0f},
        {note(0, NoteEvent::PRESSURE_EXPRESSION, 0, KEY, 0.25f), false, false, 0.0f, 2.0f, 3.0f, 0.25f},
        {note(0, NoteEvent::NOTE_ON, 0, KEY, 0.75f), true, false, 0.75f, 0.0f, 0.0f, 0.0f},
        {note(0, NoteEvent::TIMBRE_EXPRESSION, 0, KEY, -1.5f), true, false, 0.75f, 0.0f, -1.5f, 0.0f},
        {note(0, NoteEvent::GAIN_EXPRESSION, 0, KEY, 9.0f), true, false, 0.75f, 0.0f, -1.5f, 0.0f},
        {note(0, NoteEvent::NOTE_OFF, 0, KEY, 0.1f), false, false, 0.75f, 0.0f, -1.5f, 0.0f},
        {note(0, NoteEvent::NOTE_CHOKE, 0, KEY), false, true, 0.75f, 0.0f, -1.5f, 0.0f},
        {note(0, NoteEvent::NOTE_ON, 0, KEY, 0.5f), true, false, 0.5f, 0.0f, 0.0f, 0.0f},
        {note(0, NoteEvent::NOTE_CHOKE, 0, KEY), false, true, 0.5f, 0.0f, 0.0f, 0.0f},
    };
    std::memset(memory.bytes(RigLayout::OFFSET), 0, NoteObserverAtomNode::RECORD_SIZE);
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "type " << step.event.eventType);
        observer.events<NoteEvent>().clear();
        observer.events<NoteEvent>().add(step.event);
        observer.run();
        EXPECT_EQ(record.sounding(KEY), step.sounding);
        EXPECT_EQ(record.released(KEY), step.released);
        EXPECT_EQ(record.value(NoteObserverAtomNode::VELOCITY_OFFSET, KEY), step.velocity);
        EXPECT_EQ(record.value(NoteObserverAtomNode::TUNING_OFFSET, KEY), step.tuning);
        EXPECT_EQ(record.value(NoteObserverAtomNode::TIMBRE_OFFSET, KEY), step.timbre);
        EXPECT_EQ(record.value(NoteObserverAtomNode::PRESSURE_OFFSET, KEY), step.pressure);
    }
    // The first and last key of both 64-bit words: 63 is the top bit of the first word and 64 the
    // lowest bit of the second.
    for (const std::int32_t key : {0, 63, 64, 127}) {
        observer.events<NoteEvent>().clear();
        observer.events<NoteEvent>().add(note(0, NoteEvent::NOTE_ON, 0, key, 1.0f));
        observer.run();
        EXPECT_TRUE(record.sounding(key)) << key;
        EXPECT_EQ(record.value(NoteObserverAtomNode::VELOCITY_OFFSET, key), 1.0f) << key;
    }
    // Keys 69 and 71 share a word with 70, 64 and 127, so this shows that writing those bits left
    // their neighbours alone.
    EXPECT_FALSE(record.sounding(KEY - 1));
    EXPECT_FALSE(record.sounding(KEY + 1));
}

TEST(NoteObserverAtomNodeTest, ManyEventsOnTheSameKeyWordsEndAsTheirLastSaysWhetherAllAreHeardOrSomeWait)
{
    FrontEndMemory memory;
    struct Expected {
        std::int32_t key;
        bool sounding;
        bool released;
    };
    // The expected bits after the block that brings the events and after an empty block that
    // follows it. Key 3 lies in the first word; 64, 70 and 127 share the second, so several
    // changes to one word must be combined without losing any.
    struct Case {
        std::int32_t processingDelay;
        std::vector<Expected> afterFirst;
        std::vector<Expected> afterSecond;
    };
    // One 512-frame block of notes on keys sharing the record's words; with a delay of 100 the last two wait.
    const Case cases[] = {
        {0,
         {{3, false, false}, {70, false, true}, {127, true, false}, {64, true, false}},
         {{3, false, false}, {70, false, true}, {127, true, false}, {64, true, false}}},
        {100,
         {{3, false, false}, {70, true, false}, {127, true, false}, {64, false, false}},
         {{3, false, false}, {70, false, true}, {127, true, false}, {64, true, false}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.processingDelay);
        NodeRig<NoteObserverAtomNode> observer(memory, rigOutport(12));
        std::memset(memory.bytes(RigLayout::OFFSET), 0, NoteObserverAtomNode::RECORD_SIZE);
        const ObserverRecord record(observer);
        observer.context().processingDelay = test.processingDelay;
        // With a delay of 100 the choke at 450 is heard at 550 and the note-on at 500 at 600, both
        // past the block's 512 frames. After the first block key 70 therefore still sounds and key
        // 64 doesn't yet.
        for (const NoteEvent& event :
             {note(0, NoteEvent::NOTE_ON, 0, 3, 1.0f), note(5, NoteEvent::NOTE_ON, 0, 70, 1.0f),
              note(6, NoteEvent::NOTE_ON, 0, 127, 1.0f), note(10, NoteEvent::NOTE_OFF, 0, 3),
              note(450, NoteEvent::NOTE_CHOKE, 0, 70), note(500, NoteEvent::NOTE_ON, 0, 64, 1.0f)}) {
            observer.events<NoteEvent>().add(event);
        }
        for (const auto* expected : {&test.afterFirst, &test.afterSecond}) {
            SCOPED_TRACE(expected == &test.afterFirst ? "first block" : "second block");
            observer.run();
            // The second run gets no new events, so what changes in it comes from the events that
            // waited.
            observer.events<NoteEvent>().clear();
            for (const Expected& key : *expected) {
                EXPECT_EQ(record.sounding(key.key), key.sounding) << key.key;
                EXPECT_EQ(record.released(key.key), key.released) << key.key;
            }
        }
    }
}

// Covers two kinds of lost events with separate counters: dropped ones found no room in the ring,
// skipped ones had a key outside the record.
TEST(NoteObserverAtomNodeTest, AFullRingDropsAndCountsNewEventsAndBadKeysNeverReachTheRecord)
{
    FrontEndMemory memory;
    NodeRig<NoteObserverAtomNode> observer(memory, rigOutport(12));
    const ObserverRecord record(observer);
    // Far beyond the block, so nothing added below comes due and the ring can only fill.
    observer.context().processingDelay = 100000;
    auto& events = observer.events<NoteEvent>();
    events.reserve(5000);
    for (std::int32_t k = 0; k < 5000; ++k) {
        events.add(note(k % 512, NoteEvent::NOTE_ON, 0, k % 128, 1.0f));
    }
    {
        // Created after the events are in place and limited to this scope, so it counts the node's
        // run alone, including the part where the ring is full.
        const engine::tests::AllocationCounter counter;
        observer.run();
        EXPECT_EQ(counter.getCount(), 0u);
    }
    // A full ring holds one event less than its size. Of 5000 events 4095 wait and 905 are
    // dropped, and it is the newcomers that go, not those already waiting.
    EXPECT_EQ(observer.node().getPendingCount(), NoteObserverAtomNode::RING_SIZE - 1);
    EXPECT_EQ(observer.node().getDroppedEvents(), 5000u - 4095u);

    // What waits is kept; it is heard once the delay has passed.
    events.clear();
    // Without the delay each waiting event is due, so a single block has to take the ring from
    // 4095 to empty.
    observer.context().processingDelay = 0;
    observer.run();
    EXPECT_EQ(observer.node().getPendingCount(), 0);
    EXPECT_TRUE(record.sounding(0));

    // Clears 64 bytes beyond the record as well, so that the comparison at the end also catches a
    // write just past it.
    std::memset(memory.bytes(RigLayout::OFFSET), 0, NoteObserverAtomNode::RECORD_SIZE + 64);
    // 128 is the first key past the end, -1 would reach before a field, and 4 times 1 << 30 no
    // longer fits in 32 bits. Four keys with two events each make the 8 skipped events expected
    // below; the wrapped MIDI message isn't counted.
    for (const std::int32_t key : {128, 200, -1, 1 << 30}) {
        events.add(note(0, NoteEvent::NOTE_ON, 0, key, 1.0f));
        events.add(note(0, NoteEvent::PRESSURE_EXPRESSION, 0, key, 1.0f));
    }
    events.add(note(0, NoteEvent::WRAPPED_MIDI_EVENT, 0, 5000));
    observer.run();
    EXPECT_EQ(observer.node().getSkippedEvents(), 8u);
    const std::vector<unsigned char> zeros(NoteObserverAtomNode::RECORD_SIZE + 64, 0);
    EXPECT_EQ(std::memcmp(memory.bytes(RigLayout::OFFSET), zeros.data(), zeros.size()), 0) << "nothing written anywhere";
}

TEST(NoteObserverAtomNodeTest, ItRunsWhileShownAndWithoutARecordDrainsItsRingUnapplied)
{
    FrontEndMemory memory;
    NodeRig<NoteObserverAtomNode> observer(memory, rigOutport(12));
    const ObserverRecord record(observer);
    observer.node().connectInport(0, nullptr);
    EXPECT_TRUE(observer.running()) << "connected or not";
    observer.setPublishing(false);
    EXPECT_FALSE(observer.running());
    observer.setPublishing(true);

    NodeRig<NoteObserverAtomNode> silent(memory, rigOutport(12));
    // A note at frame 0 is then heard at 600, in the second block, so after one run it still
    // waits.
    silent.context().processingDelay = 600;
    silent.events<NoteEvent>().add(note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f));
    silent.run();
    ASSERT_EQ(silent.node().getPendingCount(), 1);
    silent.setPublishing(false);
    silent.setPublishing(true);
    EXPECT_EQ(silent.node().getPendingCount(), 1) << "hidden, it keeps what waits";
    engine::Arguments none;
    none.addPointer(nullptr);
    // A null pointer takes the record away while the note waits. The next block must still remove
    // the note when it falls due, or the ring would fill up for as long as there is no record.
    silent.helper().handleMessage(EngineSharedMemoryHelperNode::RECORD_MESSAGE, &none);
    silent.events<NoteEvent>().clear();
    silent.run();
    EXPECT_EQ(silent.node().getPendingCount(), 0);
}

} // namespace
} // namespace kst::core::tests
