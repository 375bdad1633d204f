/*
 * Runs the note source nodes one block at a time without a running engine. Records go into a ring,
 * an input slot or ready-made buffers, the node reads or merges them, and the events in its output
 * are compared in order. Event times count 256 units to a frame, so frame 10 reads as 10 * 256.
 * The context moves on only when a test sets its block time; the keyboard nodes are simply read
 * again for the next block. The last tests cover merging buffers by time and the limited list that
 * holds them.
 */
#include "engine/notes/NoteNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/midi/NoteEventRings.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/notes/NoteBufferList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kst::core {
namespace {

using engine::NoteEvent;

constexpr double RATE = 48000.0;
constexpr std::uint32_t FRAMES = 64;
// Any start well above 0 will do: stamps are taken relative to it and reach back about 1.33 ms,
// one callback.
constexpr std::int64_t CALLBACK_TIME = 5'000'000'000;
/// 20 ms at RATE.
constexpr std::int32_t WINDOW_FRAMES = 960;

// Callback and block have the same length, so each block is a whole callback. The inverse rate is
// stored separately and has to be changed along with the rate.
engine::Context blockContext()
{
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = FRAMES;
    context.callbackFrames = FRAMES;
    context.blockTimeNs = CALLBACK_TIME;
    return context;
}

/// The host time of a message that plays at frame of the context's block: one device callback earlier, rounded
/// away from the callback's start, so that truncating towards zero lands on the frame.
std::int64_t stampOfFrame(const engine::Context& context, std::int64_t frame)
{
    const auto rate = static_cast<std::int64_t>(context.sampleRate);
    // Negative for every frame inside the block, since the message is stamped one callback before
    // it plays: frame 10 gives 10 - 64 = -54 frames.
    const std::int64_t scaled = (frame - std::int64_t{context.callbackFrames}) * 1'000'000'000;
    // Integer division cuts towards zero, so rounding away from it is done by hand. Frame 5 lies
    // 59 frames back, 1229166.67 ns, and becomes 1229167; that converts back to 59.00002 frames,
    // cut to 59, which is frame 5. With 1229166 it would be 58.99997, cut to 58, and the event
    // would land on frame 6.
    return context.blockTimeNs + (scaled >= 0 ? (scaled + rate - 1) / rate : -((rate - 1 - scaled) / rate));
}

// Channel 0 and time 0 unless given, so two records made with the defaults carry the same time
// stamp. The glide test relies on this.
NoteEvent ringRecord(std::int32_t kind, std::int32_t key, float value = 0.5f, std::int32_t time = 0)
{
    return NoteEvent(time, kind, 0, key, value);
}

// Copies the events out, so that they can still be compared after the node refills its buffer.
std::vector<NoteEvent> eventsOf(const NoteEventBuffer& buffer)
{
    std::vector<NoteEvent> events;
    for (std::uint32_t index = 0; index < buffer.getCount(); ++index) {
        events.push_back(buffer[index]);
    }
    return events;
}

// The test framework builds a new fixture for each test, so each starts with an empty ring. Within
// a test the cases share that ring, and each has to read it empty before the next one writes.
class KeyboardSourcesTest : public ::testing::Test {
protected:
    std::unique_ptr<engine::NoteEventRing> mRing = std::make_unique<engine::NoteEventRing>();
    engine::Context mContext = blockContext();
};

TEST_F(KeyboardSourcesTest, ExpressiveRingGivesAtMost128RecordsPerBlockInRingOrder)
{
    // More than one block's limit of 128, so the rest has to stay in the ring for the next read:
    // 200 = 128 + 72.
    for (std::int32_t index = 0; index < 200; ++index) {
        mRing->write(ringRecord(NoteEvent::NOTE_ON, index % 100));
    }
    OnscreenKeyboardSourceNode node(nullptr);
    struct Block {
        std::size_t count;
        std::int32_t firstRecord;
    };
    for (const Block& block : {Block{128, 0}, Block{72, 128}, Block{0, 200}}) {
        node.readExpressiveRing(*mRing, &mContext);
        const std::vector<NoteEvent> events = eventsOf(node.getOutput());
        ASSERT_EQ(events.size(), block.count);
        for (std::size_t index = 0; index < events.size(); ++index) {
            // The key gives away the record's place in the ring: the second block starts at record
            // 128, so its first key is 128 % 100 = 28.
            EXPECT_EQ(events[index].key, (block.firstRecord + static_cast<std::int32_t>(index)) % 100);
        }
    }
}

TEST_F(KeyboardSourcesTest, ExpressiveRingKeepsNotesAndExpressionsAndDropsEveryOtherKind)
{
    struct Case {
        std::int32_t kind;
        bool kept;
    };
    // The last two rows are numbers that belong to no kind; they have to be dropped like the known
    // kinds that are not wanted.
    const Case cases[] = {
        {NoteEvent::NOTE_ON, true},           {NoteEvent::NOTE_OFF, true},
        {NoteEvent::TUNING_EXPRESSION, true}, {NoteEvent::GAIN_EXPRESSION, false},
        {NoteEvent::PAN_EXPRESSION, false},   {NoteEvent::TIMBRE_EXPRESSION, true},
        {NoteEvent::PRESSURE_EXPRESSION, true}, {NoteEvent::WRAPPED_MIDI_EVENT, false},
        {NoteEvent::NOTE_CHOKE, false},       {NoteEvent::NONE, false},
        {-1, false},                          {1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A new node for each case: one that had kept an expression would still owe the end of its
        // glide and could add it to a later case.
        OnscreenKeyboardSourceNode node(nullptr);
        // A key beyond 127 keeps its low seven bits.
        mRing->write(ringRecord(c.kind, 128 + 60, 0.25f));
        node.readExpressiveRing(*mRing, &mContext);
        const std::vector<NoteEvent> events = eventsOf(node.getOutput());
        ASSERT_EQ(events.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(events[0].eventType, c.kind);
            EXPECT_EQ(events[0].key, 60);
            EXPECT_EQ(events[0].channel, 0);
            EXPECT_EQ(events[0].value, 0.25f);
            EXPECT_EQ(events[0].count, 1);
        }
    }
}

// An expression takes effect at once, with a ramp of 0, only if the last note on before it in the
// block has the same key and the same time. Otherwise it glides over the window of 960 frames.
TEST_F(KeyboardSourcesTest, ExpressionStampedWithTheBlocksLastNoteOnAppliesAtOnceOtherwiseGlides)
{
    struct Case {
        const char* name;
        std::vector<NoteEvent> records;
        std::int32_t rampFrames;
    };
    const NoteEvent expression = ringRecord(NoteEvent::PRESSURE_EXPRESSION, 60, 0.5f);
    // The expression is for key 60 at time 0. In the third case key 62 has replaced 60 as the last
    // note on, so it glides; in the fourth the note off does not replace it, so it still applies
    // at once. In the last case the key matches but the times, 256 and 0, do not.
    const Case cases[] = {
        {"its note on", {ringRecord(NoteEvent::NOTE_ON, 60), expression}, 0},
        {"another key's note on", {ringRecord(NoteEvent::NOTE_ON, 61), expression}, WINDOW_FRAMES},
        {"a later note on of another key",
         {ringRecord(NoteEvent::NOTE_ON, 60), ringRecord(NoteEvent::NOTE_ON, 62), expression},
         WINDOW_FRAMES},
        {"its note on, then its note off",
         {ringRecord(NoteEvent::NOTE_ON, 60), ringRecord(NoteEvent::NOTE_OFF, 60), expression},
         0},
        {"no note on", {expression}, WINDOW_FRAMES},
        {"its note on at another time",
         {ringRecord(NoteEvent::NOTE_ON, 60, 0.5f, 256), expression},
         WINDOW_FRAMES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnscreenKeyboardSourceNode node(nullptr);
        for (const NoteEvent& record : c.records) {
            mRing->write(record);
        }
        node.readExpressiveRing(*mRing, &mContext);
        const std::vector<NoteEvent> events = eventsOf(node.getOutput());
        // All the kinds used here are kept, so the last event is the expression under test.
        ASSERT_EQ(events.size(), c.records.size());
        EXPECT_EQ(events.back().eventType, NoteEvent::PRESSURE_EXPRESSION);
        EXPECT_EQ(events.back().rampFrames, c.rampFrames);
    }
}

// The ring is read once with a record and then only empty. The context stays the same throughout,
// so the node has to keep count of the glide from the blocks it is asked for.
TEST_F(KeyboardSourcesTest, GlideEndIsCarriedIntoTheBlockWhereTheWindowEnds)
{
    OnscreenKeyboardSourceNode node(nullptr);
    mRing->write(ringRecord(NoteEvent::TIMBRE_EXPRESSION, 60, 2.0f));
    node.readExpressiveRing(*mRing, &mContext);
    ASSERT_EQ(node.getOutput().getCount(), 1);
    // 960 / 64 = 15: the glide starts in block 0, blocks 1 to 14 give nothing, and block 15 begins
    // exactly where the window ends.
    const std::int32_t endBlock = WINDOW_FRAMES / static_cast<std::int32_t>(FRAMES);
    for (std::int32_t block = 1; block < endBlock; ++block) {
        node.readExpressiveRing(*mRing, &mContext);
        ASSERT_EQ(node.getOutput().getCount(), 0) << "block " << block;
    }
    node.readExpressiveRing(*mRing, &mContext);
    const std::vector<NoteEvent> events = eventsOf(node.getOutput());
    ASSERT_EQ(events.size(), 1u);
    // The window ends 960 - 15 * 64 = 0 frames into this block. The event repeats the target value
    // with no ramp, which settles the glide.
    EXPECT_EQ(events[0].time, 0);
    EXPECT_EQ(events[0].value, 2.0f);
    EXPECT_EQ(events[0].rampFrames, 0);
}

TEST_F(KeyboardSourcesTest, DirectRingIsTakenWholeAndUnchangedUntilTheBlockEnds)
{
    // Far above the 128 records that the expressive read takes in a block, to show that the direct
    // read has no such limit.
    constexpr std::int32_t COUNT = 1000;
    // Fields that the expressive read would change or that ringRecord leaves alone are given
    // unusual values here, so that a lost or rewritten one shows.
    NoteEvent odd(77, NoteEvent::NOTE_OFF, 3, 45, 0.75f, 9, 0x123456);
    odd.sysexBytes[5] = 11;
    mRing->write(odd);
    for (std::int32_t index = 1; index < COUNT; ++index) {
        mRing->write(ringRecord(NoteEvent::NOTE_ON, index & 127));
    }
    ComputerKeyboardSourceNode node(nullptr);
    node.readDirectRing(*mRing, &mContext);
    const std::vector<NoteEvent> events = eventsOf(node.getOutput());
    ASSERT_EQ(events.size(), static_cast<std::size_t>(COUNT));
    // Compares the whole record byte by byte, including the sysex bytes and fields that no other
    // check here looks at.
    EXPECT_EQ(std::memcmp(&events[0], &odd, sizeof(NoteEvent)), 0);
    EXPECT_EQ(events[COUNT - 1].key, (COUNT - 1) & 127);

    // Emptying the output and reading again tells two things apart: the notes are gone from the
    // buffer, and the first read also took them out of the ring.
    node.clearNotes();
    EXPECT_EQ(node.getOutput().getCount(), 0);
    node.readDirectRing(*mRing, &mContext);
    EXPECT_EQ(node.getOutput().getCount(), 0);
}

/// Writes into and drains process-wide ring slots; each test uses slots of its own.
class ControlScriptNoteSourceNodeTest : public ::testing::Test {
protected:
    // The packed form of a note on: status in the low byte, the key above it, velocity 100 above
    // that.
    static std::int32_t noteOn(std::int32_t key) { return 0x90 | key << 8 | 100 << 16; }
    using KeyTimes = std::vector<std::pair<std::int32_t, std::int32_t>>;

    /// Runs the node's block: its notes as (key, time) pairs.
    KeyTimes drain(ControlScriptNoteSourceNode& node)
    {
        // Each call takes records out of the slot for good, so a second call at the same block
        // time gives only what has been written since.
        node.processf(&mContext);
        KeyTimes notes;
        for (const NoteEvent& event : eventsOf(node.getOutput())) {
            notes.emplace_back(event.key, event.time);
        }
        return notes;
    }

    engine::Context mContext = blockContext();
};

TEST_F(ControlScriptNoteSourceNodeTest, RecordsAfterTheBlockWaitAndEarlierOnesLandAtFrameZero)
{
    constexpr std::int32_t SLOT = 17;
    engine::NoteInputRing::Slot& slot = engine::NoteInputRing::slot(SLOT);
    slot.write({stampOfFrame(mContext, 10), noteOn(60)});
    // Frame 64 + 36 = 100 is past the block's 64 frames, so it falls on frame 36 of the next one.
    slot.write({stampOfFrame(mContext, FRAMES + 36), noteOn(61)});
    // Behind the late record in the ring, so it waits with it although its own time has come.
    slot.write({stampOfFrame(mContext, 5), noteOn(62)});
    // Made after the records were written and still expected to read them: the node starts from
    // the slot's read position, not from the moment it is built.
    ControlScriptNoteSourceNode node(nullptr, SLOT);

    EXPECT_EQ(drain(node), (KeyTimes{{60, 10 * 256}}));

    // The next callback: a callback of FRAMES frames later.
    mContext.blockTimeNs = stampOfFrame(mContext, 2 * FRAMES);
    // Key 61 keeps its place at 100 - 64 = 36. Key 62 was due at frame 5 of the block before, so
    // it is moved up to frame 0 but stays behind 61: the ring's order wins over the times.
    EXPECT_EQ(drain(node), (KeyTimes{{61, 36 * 256}, {62, 0}}));
    EXPECT_EQ(drain(node), KeyTimes{});
}

// The drain walks the unread records as two runs when they wrap around the ring's end: the order holds across
// the end and a late record in the second run still stops the block there.
TEST_F(ControlScriptNoteSourceNodeTest, RecordsAcrossTheRingsEndKeepTheirOrderAndStopAtALateOne)
{
    constexpr std::int32_t SLOT = 18;
    engine::NoteInputRing::Slot& slot = engine::NoteInputRing::slot(SLOT);
    ControlScriptNoteSourceNode node(nullptr, SLOT);
    // Note offs of keys nobody holds make no events: they only move the read position near the ring's end.
    constexpr std::int32_t BEFORE_END = 4;
    for (std::int32_t index = 0; index < engine::NoteInputRing::EVENT_COUNT - BEFORE_END; ++index) {
        slot.write({stampOfFrame(mContext, 0), 0x80 | 10 << 8});
    }
    // This read moves the read position to four places before the ring's end, and also shows that
    // the note offs leave no events.
    ASSERT_EQ(drain(node), KeyTimes{});

    // Five records for four places: keys 60 to 63 fill the ring's end and 64 is the first at its
    // start. Key 60 is due at frame 1, 64 at frame 5.
    for (std::int32_t key = 60; key <= 64; ++key) {
        slot.write({stampOfFrame(mContext, key - 59), noteOn(key)});
    }
    slot.write({stampOfFrame(mContext, FRAMES + 3), noteOn(65)});
    // Due within this block, but it follows the late key 65 and so has to wait for it.
    slot.write({stampOfFrame(mContext, 6), noteOn(66)});
    EXPECT_EQ(drain(node), (KeyTimes{{60, 256}, {61, 2 * 256}, {62, 3 * 256}, {63, 4 * 256}, {64, 5 * 256}}));

    mContext.blockTimeNs = stampOfFrame(mContext, 2 * FRAMES);
    EXPECT_EQ(drain(node), (KeyTimes{{65, 3 * 256}, {66, 0}}));
}

TEST_F(ControlScriptNoteSourceNodeTest, InputIdsWithoutASlotReadNothingAndAreNeverMerged)
{
    // The ids just outside the slots at both ends, and the extremes of the type. An id used as an
    // index without a check would reach outside the slots here.
    for (const std::int32_t id : {-1, engine::NoteInputRing::SLOT_COUNT, 900, 100000,
                                  std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(id);
        ControlScriptNoteSourceNode node(nullptr, id);
        node.processf(&mContext);
        EXPECT_EQ(node.getOutput().getCount(), 0);
        EXPECT_FALSE(node.isMerged());
    }
}

TEST_F(ControlScriptNoteSourceNodeTest, MergedOnlyWithItsFlagOnAndItsIdInTheMergeSet)
{
    constexpr std::int32_t SLOT = 300;
    struct Case {
        bool flagMessage;
        bool inMergeSet;
        bool merged;
    };
    for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false},
                          Case{false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << c.flagMessage << c.inMergeSet);
        // The merge set belongs to the process, not to the node, so each case sets its id in or
        // out explicitly and does not count on what the one before left.
        engine::NoteInputMergeSet::set(SLOT, c.inMergeSet);
        ControlScriptNoteSourceNode node(nullptr, SLOT);
        auto* arguments = new engine::Arguments;
        arguments->addBool(c.flagMessage);
        node.handleMessage(ControlScriptNoteSourceNode::INCLUDE_IN_ALL_INPUTS_MESSAGE, arguments);
        // The test deletes the arguments itself, so the node must neither take them over nor keep
        // the pointer.
        delete arguments;
        EXPECT_EQ(node.isMerged(), c.merged);
    }
    // Takes the id out again, so that tests run later in the same process do not find it merged.
    engine::NoteInputMergeSet::set(SLOT, false);
}

TEST(OmniNoteSourceNodeTest, MergedNotesAreStablySortedByTime)
{
    // Each buffer's key tells the event apart: tens for the buffer, units for its place in it.
    const auto bufferOf = [](std::int32_t tens, std::vector<std::int32_t> frames) {
        // Room for 8 events, so a list of frames must not be longer than that.
        auto buffer = std::make_unique<NoteEventBuffer>(8);
        for (std::size_t index = 0; index < frames.size(); ++index) {
            buffer->add(NoteEvent(frames[index] * 256, NoteEvent::NOTE_ON, 0, tens + static_cast<std::int32_t>(index),
                                  1.0f));
        }
        return buffer;
    };
    const auto first = bufferOf(10, {0, 2, 2, 5});
    const auto second = bufferOf(20, {1, 2});
    const auto third = bufferOf(30, {0, 5});
    NoteBufferList list;
    list.add(*first);
    list.add(*second);
    list.add(*third);
    std::vector<const NoteEventBuffer*> withNull(list.data(), list.data() + list.size());
    // A null between the first and second buffer must be passed over without ending the merge or
    // upsetting the order of the rest.
    withNull.insert(withNull.begin() + 1, nullptr);

    OmniNoteSourceNode node(nullptr);
    node.merge(withNull.data(), withNull.size());
    std::vector<std::int32_t> keys;
    for (const NoteEvent& event : eventsOf(node.getNotes())) {
        keys.push_back(event.key);
    }
    // Frame 0 gives 10 and 30, frame 1 gives 20, frame 2 gives 11, 12 and 21, frame 5 gives 13 and
    // 31. Events at the same time keep the order of the buffers, and within a buffer their own
    // order.
    EXPECT_EQ(keys, (std::vector<std::int32_t>{10, 30, 20, 11, 12, 21, 13, 31}));

    // The count is 4 and not 8 + 4 = 12, because each merge starts from an empty output.
    node.merge(list.data(), 1);
    EXPECT_EQ(node.getNotes().getCount(), 4);
}

TEST(NoteBufferListTest, BuffersBeyondItsRoomAreLeftOutAndCounted)
{
    NoteEventBuffer buffer(1);
    auto list = std::make_unique<NoteBufferList>();
    for (std::size_t index = 0; index < NoteBufferList::CAPACITY; ++index) {
        // The same buffer goes in every time: the list does not look for duplicates, so each add
        // takes a place.
        ASSERT_TRUE(list->add(buffer));
    }
    EXPECT_FALSE(list->add(buffer));
    EXPECT_FALSE(list->add(buffer));
    EXPECT_EQ(list->size(), NoteBufferList::CAPACITY);
    EXPECT_EQ(list->getLeftOutCount(), 2u);

    list->clear();
    EXPECT_EQ(list->size(), 0u);
    EXPECT_TRUE(list->add(buffer));
    // Clearing makes room again but keeps the count of buffers left out, which runs on over the
    // list's life.
    EXPECT_EQ(list->getLeftOutCount(), 2u);
}

} // namespace
} // namespace kst::core
