/*
 * Feeds hand-written note events to DirectMidiNoteDestinationNode and compares the MIDI that
 * reaches a recording output, bytes, host times and order, with what is expected. A typical test
 * fills the event buffer of a TestSource, inserts its node into a destination on SLOT, calls
 * sendNotes once per block and drains the recorder with take(). The destination's converter
 * carries held keys and pressure from block to block, so later blocks depend on earlier ones, and
 * a buffer that is not cleared plays again. The recorder, the provider's slots and batches and the
 * merge set outlive a test, so they are drained or put back. The last test leaves the nodes out
 * and checks the host-time arithmetic against 128-bit division.
 */
#include "engine/notes/NoteNodes.h"

#include "base/core/FixedBlockPool.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/NoteEventRings.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/notes/NoteBufferList.h"
#include "engine/notes/tests/RecordingMidiOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kst::core {
namespace {

using engine::MidiProvider;
using engine::NoteEvent;
using tests::RecordingMidiOutput;
using tests::SentMidi;

/// The output slots of this file; the provider's slots are process-wide.
constexpr std::int32_t SLOT = 40;
constexpr std::int32_t SECOND_SLOT = 41;

/// 1,000 frames per second: a frame is a millisecond.
constexpr double RATE = 1000.0;
constexpr std::int64_t CALLBACK_TIME = 7'000'000'000;
constexpr std::uint32_t CALLBACK_FRAMES = 128;
// The block is the second half of its callback: 64 frames of offset and 64 of block make the 128.
// An offset other than 0 lets a stamp that leaves it out show up as 64 ms too early.
constexpr std::uint32_t BLOCK_OFFSET = 64;
constexpr std::int32_t ALL = SelectableNoteSourceNode::ALL_CHANNELS;

engine::Context blockContext()
{
    engine::Context context;
    context.sampleRate = RATE;
    context.blockFrames = 64;
    context.callbackFrames = CALLBACK_FRAMES;
    context.blockOffset = BLOCK_OFFSET;
    context.blockTimeNs = CALLBACK_TIME;
    return context;
}

/// The host time of a frame of the block: one callback later.
std::int64_t timeOf(std::int64_t frame)
{
    // Frame 0 gives 7,000,000,000 + 192 * 1,000,000 = 7,192,000,000. The 64-bit frame widens the
    // unsigned frame counts before they are multiplied.
    return CALLBACK_TIME + (frame + CALLBACK_FRAMES + BLOCK_OFFSET) * 1'000'000;
}

// A short message packs its status lowest and its data bytes above: 0x7F3C90 is a note on (0x90)
// on channel 0, key 0x3C = 60, velocity 127. The empty bytes set it apart from a system-exclusive
// record, which has message 0 and its content in the third field.
SentMidi at(std::int64_t frame, std::int32_t message)
{
    return {message, timeOf(frame), {}};
}

NoteEvent note(std::int32_t frame, std::int32_t type, std::int32_t channel, std::int32_t key, float velocity)
{
    // Event positions count 256ths of a frame, so frame 5 is stored as 1280.
    return NoteEvent(frame * 256, type, channel, key, velocity);
}

// The message is packed as in at() and its status holds a channel of its own. The tests keep that
// equal to the event's channel, except for 0xF8, a system message without one.
NoteEvent wrapped(std::int32_t frame, std::int32_t channel, std::int32_t message)
{
    return NoteEvent(frame * 256, NoteEvent::WRAPPED_MIDI_EVENT, channel, 0, 0.0f, 0, message);
}

NoteEvent pressure(std::int32_t frame, std::int32_t key, float value, std::int32_t rampFrames = 0)
{
    return NoteEvent(frame * 256, NoteEvent::PRESSURE_EXPRESSION, 0, key, value, rampFrames);
}

NoteEvent sysex(std::int32_t frame, const std::string& bytes, std::int32_t length)
{
    NoteEvent event(frame * 256, NoteEvent::SYSTEM_EXCLUSIVE, 0, 0, 0.0f);
    // The length is stored as given, apart from the bytes, so a case can claim more than the
    // record holds or a negative length. The copy below is bounded by the array instead and stays
    // inside it whatever the length says.
    event.sysexLength = length;
    std::memcpy(event.sysexBytes, bytes.data(), std::min<std::size_t>(bytes.size(), sizeof(event.sysexBytes)));
    return event;
}

/// A selectable source whose notes the test writes, as its owner would.
struct TestSource {
    // With ALL the events keep their own channels; a channel number moves every event onto that
    // channel. The outport owns the buffer and the node points at the outport, so the outport is
    // declared first: members are destroyed in reverse order and the node goes before what it
    // points at.
    explicit TestSource(std::int32_t channel = ALL, std::uint32_t capacity = 32)
        : outport(std::make_unique<NoteEventBuffer>(capacity)), node(nullptr, channel, 0)
    {
        node.setNoteOutport(&outport);
    }

    // This is the buffer the node reads, so what a test adds or clears here takes effect at the
    // next sendNotes.
    NoteEventBuffer& notes() { return *outport.getEvents<NoteEvent>(); }

    engine::EventOutport outport;
    SelectableNoteSourceNode node;
};

class DirectMidiNoteDestinationNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        base::core::createFixedBlockPools();
        sOutput = &RecordingMidiOutput::installIn(SLOT);
    }

    // One recorder serves the whole suite, so messages a test left unread would otherwise appear
    // in the next test's take().
    void TearDown() override { sOutput->take(); }

    static inline RecordingMidiOutput* sOutput = nullptr;
    engine::Context mContext = blockContext();
};

TEST_F(DirectMidiNoteDestinationNodeTest, ConvertsEachBlockOfItsSourceToStampedMessages)
{
    // Each inner vector of blocks is one call of sendNotes, while sent lists the messages of all
    // the blocks together.
    struct Case {
        const char* name;
        std::int32_t sourceChannel;
        std::vector<std::vector<NoteEvent>> blocks;
        std::vector<SentMidi> sent;
        std::uint64_t droppedSysex = 0;
    };
    // A velocity is scaled to 127 and rounded: 0.5 gives 63.5 and so 0x40, and 1 gives 0x7F.
    // Velocity 0 is raised to 1, because MIDI reads a note on of velocity 0 as a note off. The
    // note off put in front of a key that sounds again has velocity 0 instead, hence 0x003C80
    // before 0x403C90. Among the wrapped messages, 0x8180B9 on channel 2 becomes 0x0100B2: the top
    // bit of both data bytes is cut and the status nibble 9 replaced.
    const std::vector<Case> cases = {
        {"a sounding key ends before it sounds again; velocities 0, 0.5 and 1",
         ALL,
         {{note(0, NoteEvent::NOTE_ON, 0, 60, 0.0f), note(5, NoteEvent::NOTE_ON, 0, 60, 0.5f),
           note(9, NoteEvent::NOTE_ON, 0, 60, 1.0f), note(9, NoteEvent::NOTE_OFF, 0, 60, 1.0f)}},
         {at(0, 0x013C90), at(5, 0x003C80), at(5, 0x403C90), at(9, 0x003C80), at(9, 0x7F3C90), at(9, 0x7F3C80)}},
        {"the source's channel 3 takes every event",
         3,
         {{note(0, NoteEvent::NOTE_ON, 7, 61, 1.0f), note(1, NoteEvent::NOTE_ON, 0, 60, 1.0f),
           wrapped(2, 9, 0x0107B9)}},
         {at(0, 0x7F3D93), at(1, 0x7F3C93), at(2, 0x0107B3)}},
        {"every channel keeps its own, channel by channel",
         ALL,
         {{note(0, NoteEvent::NOTE_ON, 7, 61, 1.0f), note(1, NoteEvent::NOTE_ON, 0, 60, 1.0f)}},
         {at(1, 0x7F3C90), at(0, 0x7F3D97)}},
        {"wrapped messages: routed to the source's channel, system ones unchanged, data bytes to 7 bits",
         2,
         {{wrapped(0, 9, 0x0107B9), wrapped(1, 9, 0x0000F8), wrapped(2, 9, 0x8180B9)}},
         {at(0, 0x0107B2), at(1, 0x0000F8), at(2, 0x0100B2)}},
        {"wrapped messages go before the note ons and offs of their frame",
         ALL,
         {{note(4, NoteEvent::NOTE_ON, 1, 60, 1.0f), wrapped(4, 1, 0x0107B1), note(6, NoteEvent::NOTE_OFF, 1, 60, 0.0f)}},
         {at(4, 0x0107B1), at(4, 0x7F3C91), at(6, 0x013C81)}},
        {"system exclusive: a copy of its bytes with a 0 byte after them",
         ALL,
         {{sysex(3, std::string("\xF0\x7E\x7F\xF7", 4), 4)}},
         {{0, timeOf(3), std::string("\xF0\x7E\x7F\xF7\0", 5)}}},
        {"the note ons and offs met before a system-exclusive message go before it",
         ALL,
         {{note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f), sysex(1, std::string("\xF0\x01\xF7", 3), 3),
           note(2, NoteEvent::NOTE_OFF, 0, 60, 1.0f)}},
         {at(0, 0x7F3C90), {0, timeOf(1), std::string("\xF0\x01\xF7\0", 4)}, at(2, 0x7F3C80)}},
        {"system exclusive longer than the record holds, or of a negative length, is dropped and counted",
         ALL,
         {{sysex(0, std::string(20, '\x11'), NoteEvent::MAX_SYSEX_BYTES + 1), sysex(0, "", -1),
           sysex(1, std::string(20, '\x22'), NoteEvent::MAX_SYSEX_BYTES), note(2, NoteEvent::NOTE_ON, 0, 1, 1.0f)}},
         {{0, timeOf(1), std::string(20, '\x22') + '\0'}, at(2, 0x7F0190)},
         2},
        {"pressure: sent at the next block's start, once while its byte stays",
         ALL,
         {{note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f), pressure(0, 60, 0.5f)},
          {pressure(0, 60, 0.501f)},
          {pressure(0, 60, 0.503f, 32)},
          {}},
         {at(0, 0x7F3C90), at(0, 0x403CA0)}},
        {"negative pressure is none, not full pressure",
         ALL,
         {{note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f), pressure(0, 60, 1.0f)}, {pressure(0, 60, -0.5f)}, {}},
         {at(0, 0x7F3C90), at(0, 0x7F3CA0), at(0, 0x003CA0)}},
        {"a point later in the block moves the pressure from there",
         ALL,
         {{note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f), pressure(10, 60, 1.0f)}, {}},
         {at(0, 0x7F3C90), at(0, 0x7F3CA0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source and node for each case keep held keys, pressure and the count of dropped
        // messages from crossing into the next one.
        TestSource source(c.sourceChannel);
        DirectMidiNoteDestinationNode node(nullptr, SLOT);
        ASSERT_TRUE(node.insertSource(0, &source.node));
        for (const std::vector<NoteEvent>& block : c.blocks) {
            source.notes().clear();
            for (const NoteEvent& event : block) {
                source.notes().add(event);
            }
            // A pressure point goes out at the start of the following block, which is why those
            // cases end in further blocks, even empty ones. The values 0.5, 0.501 and 0.503 scale
            // to 63.5, 63.6 and 63.9, all rounded to 0x40, so only the first of them is sent.
            node.sendNotes(&mContext);
        }
        // Order counts here, and it is not the order of time: with ALL, channel 0's note of frame
        // 1 comes before channel 7's note of frame 0.
        EXPECT_EQ(sOutput->take(), c.sent);
        EXPECT_EQ(node.getConverter().getDroppedSysexCount(), c.droppedSysex);
    }
}

// A block's messages go to the sender in batches: more than one batch holds arrive whole and in order.
TEST_F(DirectMidiNoteDestinationNodeTest, ABlockOfMoreMessagesThanABatchHoldsArrivesInOrder)
{
    TestSource first;
    TestSource second;
    DirectMidiNoteDestinationNode node(nullptr, SLOT);
    ASSERT_TRUE(node.insertSource(0, &first.node));
    ASSERT_TRUE(node.insertSource(1, &second.node));
    std::vector<SentMidi> expected;
    // The first block strikes 32 keys on each of two channels; the second strikes them again, each key's note
    // off before its note on: 64 messages, then 128.
    for (const bool again : {false, true}) {
        // Sources are sent in list order, so all of channel 0's messages are expected before
        // channel 1's, although both cover frames 0 to 31.
        for (TestSource* source : {&first, &second}) {
            const std::int32_t channel = source == &first ? 0 : 1;
            source->notes().clear();
            for (std::int32_t key = 0; key < 32; ++key) {
                source->notes().add(note(key, NoteEvent::NOTE_ON, channel, key, 1.0f));
                if (again) {
                    // The shift binds tighter than the bitwise or: key 5 on channel 1 gives
                    // 0x000581, a note off of velocity 0.
                    expected.push_back(at(key, 0x80 | channel | key << 8));
                }
                expected.push_back(at(key, 0x7F0090 | channel | key << 8));
            }
        }
        node.sendNotes(&mContext);
    }
    EXPECT_EQ(sOutput->take(), expected);
}

// Streams of notes alone take a shorter way than those with a wrapped or system-exclusive message, which hold a
// frame's notes back behind it: beside one such message that lands last, the same notes must send the same
// messages, block after block, whatever the stream's length, channels, re-struck keys and pressure.
TEST_F(DirectMidiNoteDestinationNodeTest, NotesSendTheSameMessagesBesideAWrappedOne)
{
    // A slot of its own keeps the second node's messages apart from the first's. TearDown drains
    // only the recorder of SLOT, so this one is emptied by the take() after each block.
    RecordingMidiOutput& secondOutput = RecordingMidiOutput::installIn(SECOND_SLOT);
    // The clock sits at frame 63 while the notes stop at frame 62, and its event is on channel 15,
    // above the note channels 0, 3 and 9. It therefore comes last both in time and channel by
    // channel.
    const SentMidi clock = at(63, 0x0000F8);
    for (const std::int32_t sourceChannel : {ALL, 5}) {
        SCOPED_TRACE(sourceChannel);
        TestSource notesAlone(sourceChannel, 160);
        TestSource withClock(sourceChannel, 160);
        DirectMidiNoteDestinationNode node(nullptr, SLOT);
        DirectMidiNoteDestinationNode second(nullptr, SECOND_SLOT);
        ASSERT_TRUE(node.insertSource(0, &notesAlone.node));
        ASSERT_TRUE(second.insertSource(0, &withClock.node));
        // The fixed seed gives the same streams in every run, so a failing length can be repeated.
        std::mt19937 random(sourceChannel + 119);
        const std::int32_t channels[] = {9, 0, 3};
        // Note ons and note offs stand twice, so each is drawn for a third of the events, and
        // pressure and tuning for a sixth each.
        const std::int32_t types[] = {NoteEvent::NOTE_ON, NoteEvent::NOTE_ON, NoteEvent::NOTE_OFF,
                                      NoteEvent::NOTE_OFF, NoteEvent::PRESSURE_EXPRESSION,
                                      NoteEvent::TUNING_EXPRESSION};
        // Lengths on both sides of the one-pass limit, the longest twice a batch.
        for (const std::int32_t count : {3, 40, 128, 129, 150, 0, 128, 64, 127, 1, 100}) {
            // Only the events are cleared between the lengths. Both nodes keep their held keys and
            // pressure, so a block also checks the state the earlier ones left behind.
            notesAlone.notes().clear();
            withClock.notes().clear();
            std::int32_t frame = 0;
            for (std::int32_t index = 0; index < count; ++index) {
                // Mostly onward, now and then the same frame twice or a step back.
                frame = std::clamp(frame + static_cast<std::int32_t>(random() % 4) - 1, 0, 62);
                // Six keys, 60 to 62 and 66 to 68, are few enough for the same key to be struck
                // again while it is held.
                const std::int32_t key = 60 + static_cast<std::int32_t>(random() % 3) + (random() % 4 == 0 ? 6 : 0);
                // The event is built once and added to both buffers. The order in which the
                // random() calls of these arguments run is unspecified, so two separate
                // constructions could differ. The random part below 256 places the event inside
                // its frame, at most at 62 and 255/256, still before the clock.
                const NoteEvent event(frame * 256 + static_cast<std::int32_t>(random() % 256), types[random() % 6],
                                      channels[random() % 3], key, static_cast<float>(random() % 1001) / 1000.0f);
                notesAlone.notes().add(event);
                withClock.notes().add(event);
            }
            // The clock makes this stream one event longer than the other, 151 at most, which the
            // capacity of 160 holds.
            withClock.notes().add(wrapped(63, 15, 0x0000F8));
            node.sendNotes(&mContext);
            second.sendNotes(&mContext);
            std::vector<SentMidi> expected = sOutput->take();
            expected.push_back(clock);
            // Stops at the first difference, since the two nodes' states may have parted and later
            // blocks would then fail for that reason alone.
            ASSERT_EQ(secondOutput.take(), expected) << count << " events";
        }
    }
}

// A block's batch comes from the provider's pool: with none free its messages are dropped and counted, as a full
// sender queue's are, the held keys stay as played, and once blocks are free again the next block goes out.
TEST_F(DirectMidiNoteDestinationNodeTest, WithNoBatchBlockFreeABlocksMessagesAreDroppedAndCounted)
{
    // Takes batches until the provider returns null, which leaves none for the node's own block.
    const auto claimAll = [] {
        std::vector<engine::MidiShortMessageBatch*> batches;
        while (engine::MidiShortMessageBatch* batch = MidiProvider::claimShortMessageBatchRtSafe()) {
            batches.push_back(batch);
        }
        return batches;
    };
    // Queues each batch with 0 messages, which hands its block back without adding anything to the
    // recorded output.
    const auto giveBack = [](const std::vector<engine::MidiShortMessageBatch*>& batches) {
        for (engine::MidiShortMessageBatch* batch : batches) {
            EXPECT_TRUE(MidiProvider::queueShortMessageBatchRtSafe(SLOT, batch, 0));
        }
    };
    TestSource source;
    source.notes().add(note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f));
    DirectMidiNoteDestinationNode node(nullptr, SLOT);
    ASSERT_TRUE(node.insertSource(0, &source.node));
    const std::vector<engine::MidiShortMessageBatch*> claimed = claimAll();
    ASSERT_FALSE(claimed.empty());
    // The count belongs to the provider and not to the node, so the test compares its rise instead
    // of its value.
    const std::int64_t dropped = MidiProvider::getDroppedSenderCommandCount();
    node.sendNotes(&mContext);
    EXPECT_EQ(MidiProvider::getDroppedSenderCommandCount() - dropped, 1);
    EXPECT_TRUE(sOutput->take().empty());
    // The key counts as held although its note on was dropped. The next block therefore starts
    // with a note off for it, as the messages expected below show.
    EXPECT_TRUE(node.getConverter().isHeld(0, 60));
    giveBack(claimed);

    node.sendNotes(&mContext);
    EXPECT_EQ(sOutput->take(), (std::vector<SentMidi>{at(0, 0x003C80), at(0, 0x7F3C90)}));
    const std::vector<engine::MidiShortMessageBatch*> again = claimAll();
    // Claiming everything a second time must yield as many batches as before, or a block was lost
    // on the way through the node or the sender.
    EXPECT_EQ(again.size(), claimed.size()) << "every block came back";
    giveBack(again);
}

TEST_F(DirectMidiNoteDestinationNodeTest, SourcesPlayInListOrderAndHeldKeysLastAcrossBlocks)
{
    TestSource first;
    TestSource second(15);
    first.notes().add(note(0, NoteEvent::NOTE_ON, 3, 60, 1.0f));
    second.notes().add(note(5, NoteEvent::NOTE_ON, 0, 62, 1.0f));
    DirectMidiNoteDestinationNode node(nullptr, SLOT);
    // Both go in at index 0, so the one inserted later, first, ends up in front.
    node.insertSource(0, &second.node);
    node.insertSource(0, &first.node);
    node.sendNotes(&mContext);
    EXPECT_EQ(sOutput->take(), (std::vector<SentMidi>{at(0, 0x7F3C93), at(5, 0x7F3E9F)}));
    EXPECT_TRUE(node.getConverter().isHeld(3, 60));

    // The buffers were not cleared, so the same notes play again. Each key is still held from the
    // block before and gets its note off first: 0x003E8F before 0x7F3E9F on channel 15.
    node.sendNotes(&mContext);
    EXPECT_EQ(sOutput->take(), (std::vector<SentMidi>{at(0, 0x003C83), at(0, 0x7F3C93), at(5, 0x003E8F),
                                                       at(5, 0x7F3E9F)}));
}

// The ramps are the destination's, not a source's: a second source must not move them on a second time.
TEST_F(DirectMidiNoteDestinationNodeTest, PressureRampsMoveOncePerBlockWhateverTheSourceCount)
{
    const auto run = [&](std::size_t sources) {
        TestSource playing;
        TestSource idle[2];
        // Declared after the sources it points to, so it is destroyed before them when run
        // returns.
        DirectMidiNoteDestinationNode node(nullptr, SLOT);
        node.insertSource(0, &playing.node);
        for (std::size_t index = 1; index < sources; ++index) {
            node.insertSource(index, &idle[index - 1].node);
        }
        playing.notes().add(note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f));
        // The ramp lasts 256 frames, four blocks of 64, so it is still moving in each of the three
        // blocks sent below.
        playing.notes().add(pressure(0, 60, 1.0f, 256));
        node.sendNotes(&mContext);
        // Without this the next block would strike the key and start the ramp again instead of
        // carrying it on.
        playing.notes().clear();
        node.sendNotes(&mContext);
        node.sendNotes(&mContext);
        return sOutput->take();
    };
    const std::vector<SentMidi> alone = run(1);
    ASSERT_EQ(alone.size(), 3u) << "the note on and two steps of the ramp";
    EXPECT_EQ(run(2), alone);
    EXPECT_EQ(run(3), alone);
}

// The output is an outside synthesizer: a note it plays ends only with its note off, whether the source went or
// now plays on another channel.
TEST_F(DirectMidiNoteDestinationNodeTest, NotesLeftWithoutTheirSourceOrChannelAreReleased)
{
    // The converter's own release has velocity 64 (0x40), unlike the 0 of a note off before a
    // repeated key. It is on channel 3 because the source moved the event there from channel 0.
    const SentMidi offChannel3 = at(0, 0x403C83);
    struct Case {
        const char* name;
        // Runs between two blocks, while key 60 is held on channel 3 and its note on has already
        // been taken from the recorder.
        std::function<void(DirectMidiNoteDestinationNode&, TestSource&)> change;
        std::vector<SentMidi> sent;
    };
    const std::vector<Case> cases = {
        {"the last source removed", [](auto& node, auto&) { node.removeSource(0); }, {offChannel3}},
        {"the sources cleared",
         [](auto& node, auto&) { node.handleMessage(DestinationIoBusNode::SOURCES_CLEARED_MESSAGE, nullptr); },
         {offChannel3}},
        {"the source forced onto another channel",
         [](auto&, auto& source) {
             engine::Arguments arguments;
             arguments.addInt32(5);
             source.node.handleMessage(SelectableNoteSourceNode::MIDI_CHANNEL_MESSAGE, &arguments);
         },
         {offChannel3}},
        {"another source still plays on the channel: its notes may be these",
         [](auto& node, auto&) {
             // Static because the node keeps a pointer to it and plays on after this function has
             // returned. Its buffer stays empty: its channel alone keeps the note from being
             // released.
             static TestSource other(3);
             node.insertSource(1, &other.node);
             node.removeSource(0);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSource source(3);
        DirectMidiNoteDestinationNode node(nullptr, SLOT);
        node.insertSource(0, &source.node);
        source.notes().add(note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f));
        node.sendNotes(&mContext);
        source.notes().clear();
        sOutput->take();
        c.change(node, source);
        node.sendNotes(&mContext);
        // A second block shows that the release goes out once and is not repeated.
        node.sendNotes(&mContext);
        EXPECT_EQ(sOutput->take(), c.sent);
        // The key must stop counting as held exactly when its note off was sent, and stay held
        // where another source may still own it.
        EXPECT_EQ(node.getConverter().isHeld(3, 60), c.sent.empty());
    }
}

TEST_F(DirectMidiNoteDestinationNodeTest, SendsNothingWithoutAnOpenedOutputASourceOrASampleRate)
{
    TestSource source;
    source.notes().add(note(0, NoteEvent::NOTE_ON, 0, 60, 1.0f));
    // None of these indices has an output slot, and sendNotes must cope with a node that did not
    // open.
    for (const std::int32_t index : {DirectMidiNoteDestinationNode::NO_DEVICE, MidiProvider::MAX_MIDI_DEVICES, 600}) {
        SCOPED_TRACE(index);
        DirectMidiNoteDestinationNode node(nullptr, index);
        EXPECT_FALSE(node.isOpened());
        node.insertSource(0, &source.node);
        node.sendNotes(&mContext);
    }
    DirectMidiNoteDestinationNode withoutSource(nullptr, SLOT);
    withoutSource.sendNotes(&mContext);
    DirectMidiNoteDestinationNode withoutRate(nullptr, SLOT);
    withoutRate.insertSource(0, &source.node);
    // The context is a member of the fixture, built anew for each test, so the rate of 0 does not
    // reach other tests.
    mContext.sampleRate = 0.0;
    withoutRate.sendNotes(&mContext);
    EXPECT_TRUE(sOutput->take().empty());
}

TEST_F(DirectMidiNoteDestinationNodeTest, ASteadyStateBlockOfEveryNoteNodeMakesNoHeapCall)
{
    auto expressive = std::make_unique<engine::NoteEventRing>();
    auto direct = std::make_unique<engine::NoteEventRing>();
    constexpr std::int32_t INPUT = 23;
    // The merge set is process-wide: the script node's input is entered here and taken out again
    // at the end of the test.
    engine::NoteInputMergeSet::set(INPUT, true);
    OnscreenKeyboardSourceNode onscreen(nullptr);
    ComputerKeyboardSourceNode computer(nullptr);
    ControlScriptNoteSourceNode script(nullptr, INPUT);
    OmniNoteSourceNode omni(nullptr);
    DirectMidiNoteDestinationNode destination(nullptr, SLOT);
    destination.insertSource(0, &omni);
    TestSource selectable(4);
    NoteDestinationNode track(nullptr);
    track.insertSource(0, &omni);
    track.insertSource(1, &selectable.node);
    auto list = std::make_unique<NoteBufferList>();
    // One block in the order the nodes depend on: the sources read their rings, the omni node
    // merges their outputs, and the track and the destination then read the omni node. The three
    // sources use separate keys, 0 to 19, 40 to 59 and 80 to 99, so no note ends another's.
    const auto block = [&] {
        for (std::int32_t key = 0; key < 20; ++key) {
            expressive->write(NoteEvent(0, NoteEvent::NOTE_ON, 0, key, 1.0f));
            expressive->write(NoteEvent(0, NoteEvent::PRESSURE_EXPRESSION, 0, key, 0.5f));
            direct->write(NoteEvent(0, NoteEvent::NOTE_ON, 0, key + 40, 1.0f));
            // Stamped a callback before this one's start: played at the block's first frame.
            engine::NoteInputRing::slot(INPUT).write(
                {CALLBACK_TIME - CALLBACK_FRAMES * 1'000'000, 0x7F0090 | (key + 80) << 8});
        }
        onscreen.readExpressiveRing(*expressive, &mContext);
        computer.readDirectRing(*direct, &mContext);
        list->clear();
        list->add(computer.getOutput());
        list->add(onscreen.getOutput());
        script.processf(&mContext);
        if (script.isMerged()) {
            list->add(script.getOutput());
        }
        omni.merge(list->data(), list->size());
        omni.runNoteProcessor(&mContext);
        track.processf(&mContext);
        destination.sendNotes(&mContext);
        // Cleared last, once the track and the destination have taken the block's notes.
        computer.clearNotes();
    };
    // The first block runs outside the counter, so memory that is set up on first use does not
    // count against the steady state.
    block();
    // Note ons of 20 keys from each of the three sources and the pressure of the 20 on-screen keys.
    ASSERT_EQ(sOutput->take().size(), 60u);
    // The track passes pressure on as events in the same block: 60 note ons and 20 pressures.
    EXPECT_EQ(track.getOutput().getCount(), 80);
    {
        // Only the block runs while the counter lives; the recorder is drained after this scope,
        // where its vectors may allocate.
        const engine::tests::AllocationCounter heap;
        block();
        EXPECT_EQ(heap.getCount(), 0u);
    }
    // Each key sounds again: its note off, then its note on; the on-screen pressures now go out.
    EXPECT_EQ(sOutput->take().size(), 140u);
    // Left set, the input would still be merged in tests that run later in the same process.
    engine::NoteInputMergeSet::set(INPUT, false);
}

// Each message's host time is the callback's plus the frames' nanoseconds, truncated: a multiplication by the
// rate's reciprocal stands in for the division, and must land on the same nanosecond for every rate and frame,
// exact quotients above all, where a product that falls short by one would stamp a nanosecond early.
TEST(NoteToMidiTimingTest, HostTimesAreTheTruncatedQuotientForEveryRateAndFrame)
{
    constexpr std::int64_t NANOSECONDS = 1'000'000'000;
    // Beside the usual rates, primes and the neighbours of powers of two, where the reciprocal's rounding
    // changes.
    std::vector<double> rates = {1.0,      2.0,       3.0,        7.0,        1000.0,       22050.0,
                                 44100.0,  48000.0,   96000.0,    192000.0,   999'983.0,    1e9,
                                 1e9 + 7.0, 2147483647, 4294967311.0, 4611686018427387904.0};
    for (const int power : {4, 16, 20, 32, 52}) {
        const double bit = std::ldexp(1.0, power);
        rates.insert(rates.end(), {bit - 1.0, bit, bit + 1.0});
    }
    // The first number is callbackFrames and the second blockOffset. The last pair is the largest
    // the two fields can hold, and its sum no longer fits in 32 bits.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> offsets = {
        {0, 0}, {128, 64}, {4096, 4095}, {UINT32_MAX, UINT32_MAX}};
    // Frame -193 with the offsets 128 and 64 gives -1, just before the callback, where truncating
    // and rounding down differ: at a rate of 3, -333,333,333 and not -333,333,334.
    std::vector<std::int32_t> frames = {INT32_MIN, INT32_MIN + 1, -1'000'000, -193, -1, INT32_MAX - 1, INT32_MAX};
    for (std::int32_t frame = 0; frame <= 2000; ++frame) {
        frames.push_back(frame);
    }
    std::mt19937 random(119);
    std::uniform_int_distribution<std::int32_t> anyFrame(INT32_MIN, INT32_MAX);
    for (std::int32_t index = 0; index < 2000; ++index) {
        frames.push_back(anyFrame(random));
    }
    // One timing for all, as a node keeps it from block to block: it works the reciprocal out as the rate
    // changes and keeps it while the rate stays.
    NoteToMidiConverter::Timing timing;
    for (const double rate : rates) {
        for (const auto& [callbackFrames, blockOffset] : offsets) {
            engine::Context context;
            context.sampleRate = rate;
            context.callbackFrames = callbackFrames;
            context.blockOffset = blockOffset;
            context.blockTimeNs = CALLBACK_TIME;
            // Reusing the timing means a reciprocal left over from the previous rate would show up
            // in the frames below.
            ASSERT_TRUE(NoteToMidiConverter::Timing::of(context, timing));
            for (const std::int32_t frame : frames) {
                // Starting from a 128-bit frame keeps both the sum and the product from
                // overflowing. The largest case is 10,737,418,237 frames, about 1.07e19 ns, beyond
                // the 9.22e18 of 64 bits.
                const __int128 scaled =
                    (__int128{frame} + callbackFrames + blockOffset) * NANOSECONDS;
                // Products outside 64 bits are left out, so the test makes no demand on hostTimeOf
                // there.
                if (scaled > INT64_MAX || scaled < INT64_MIN) {
                    continue;
                }
                // Truncated toward zero, as the integer division of the nanoseconds does.
                const auto expected = CALLBACK_TIME + static_cast<std::int64_t>(scaled / static_cast<__int128>(rate));
                ASSERT_EQ(timing.hostTimeOf(frame), expected)
                    << "rate " << rate << ", frames before " << callbackFrames + std::uint64_t{blockOffset}
                    << ", frame " << frame;
            }
        }
    }
}

} // namespace
} // namespace kst::core
