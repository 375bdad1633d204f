/*
 * Feeds packed MIDI words and sysex bytes into MidiProvider's static entry points and checks where
 * they come out: the front end's queue, the note input ring slots, the input's clock and transport
 * rings, or a drop counter. The queues, slots, counters and the raw-forwarding switch outlive a
 * test, so the fixture drains or resets them and counters are compared as differences. The first
 * cases follow one message through mappings and note inputs. The later ones install block pools,
 * dispatch from a new thread to count heap calls, then exhaust a pool or queue to see what is
 * dropped.
 */
#include "engine/midi/MidiProvider.h"

#include "base/core/Exception.h"
#include "base/core/FixedBlockPool.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/midi/tests/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::MidiProvider;
using engine::NoteInput;
using engine::NoteInputRing;
using engine::testing::LoggingMapping;
using engine::testing::Posted;
using engine::testing::shortMessage;
using Log = std::vector<std::string>;

constexpr std::int32_t INPUT_ID = 9;
// Words are packed with the status in the low byte, the first data byte above it and the second
// above that: 0x643C90 is status 0x90, then 0x3C = 60, then 0x64 = 100.
constexpr std::int32_t NOTE_ON = 0x643C90;    // key 60, velocity 100
constexpr std::int32_t NOTE_OFF = 0x3C80;
constexpr std::int32_t CONTROL_CHANGE = 0x4007B0;
constexpr std::int32_t PROGRAM_CHANGE = 0x05C0;
/// Takes note on and off of every channel.
const std::vector<NoteInput::Filter> NOTES = {{0xE0, 0x80}};

/// A dummy input whose note inputs and mappings each case sets up; the front end's queue and the used ring
/// slots start empty.
class MidiProviderTest : public ::testing::Test {
public:
    // The queue and the slots are static, unlike mInput and mLog, so records left by an earlier
    // test would show up in this one's results.
    void SetUp() override
    {
        engine::testing::takePosted();
        for (const std::int32_t slot : {0, 5, 6, 511}) {
            engine::testing::readAll(NoteInputRing::slot(slot));
        }
    }
    // Tests that switch raw forwarding on leave it on, so it is reset here; otherwise later tests
    // would see notes pass their mappings by.
    void TearDown() override { MidiProvider::setRawForwarding(false); }

    // The returned reference stays good when more note inputs are added, because the list holds
    // pointers and growing it does not move the objects.
    NoteInput& addNoteInput(std::int32_t id, const std::vector<NoteInput::Filter>& filters, bool consumes = true)
    {
        auto noteInput = std::make_unique<NoteInput>(id);
        noteInput->setFilters(filters);
        noteInput->setConsumesEvents(consumes);
        mInput->getNoteInputs().push_back(std::move(noteInput));
        return *mInput->getNoteInputs().back();
    }

    // The fixture owns the mapping and the input is handed a reference, so an input must not
    // dispatch to it once mMappings has let it go. The early flag picks the list it joins, before
    // or after the note inputs.
    LoggingMapping& addMapping(const std::string& name, bool early, bool consumes, bool seesTaken = false)
    {
        mMappings.push_back(std::make_unique<LoggingMapping>(name, consumes, seesTaken, mLog));
        mInput->addMapping(*mMappings.back(), early);
        return *mMappings.back();
    }

    // Declared before mInput, whose initializer calls it, and therefore destroyed after it.
    engine::MidiSystem::DummyMidiApi mApi;
    std::unique_ptr<engine::MidiSystem::MidiInput> mInput = mApi.createInput("Keys", INPUT_ID);
    std::vector<std::unique_ptr<LoggingMapping>> mMappings;
    // Shared by the mappings of a test, so the order of entries is the order in which they were
    // called.
    Log mLog;
};

// Each message doubles as its own time stamp, which is why the last realtime time must be 0xFC.
// The clock 0xF8 lands in the clock ring; start, continue and stop give transport kinds 1, 2 and
// 3. Reading the rings out in each round lets the second round expect the same counts.
TEST_F(MidiProviderTest, RealtimeMessagesFillTheRingsAndNeverReachTheFrontEnd)
{
    for (const bool raw : {false, true}) {
        MidiProvider::setRawForwarding(raw);
        for (const std::int32_t message : {0xF8, 0xFA, 0xFB, 0xFC}) {
            MidiProvider::handleMidiMessage(*mInput, message, message);
        }
        EXPECT_TRUE(engine::testing::takePosted().empty());
        EXPECT_EQ(engine::testing::readAll(mInput->getClockRing()).size(), 1u);
        std::vector<std::int32_t> kinds;
        for (const auto& event : engine::testing::readAll(mInput->getTransportRing())) {
            kinds.push_back(event.kind);
        }
        EXPECT_EQ(kinds, (std::vector<std::int32_t>{1, 2, 3}));
        EXPECT_EQ(mInput->getLastRealtimeTime(), 0xFC);
    }
}

// The early mapping consumes whatever it is offered, so the four posts prove that it was passed
// by. The fifth message, a program change, is neither posted nor missing from the log: it went to
// the mapping.
TEST_F(MidiProviderTest, RawForwardingBypassesMappingsForNotesControllersAndPitchBend)
{
    addMapping("early", true, true);
    MidiProvider::setRawForwarding(true);
    for (const std::int32_t message : {NOTE_ON, NOTE_OFF, CONTROL_CHANGE, 0x4000E0, PROGRAM_CHANGE}) {
        MidiProvider::handleMidiMessage(*mInput, message, 1);
    }
    EXPECT_EQ(engine::testing::takePosted(),
              (std::vector<Posted>{shortMessage(INPUT_ID, NOTE_ON, 1), shortMessage(INPUT_ID, NOTE_OFF, 1),
                                   shortMessage(INPUT_ID, CONTROL_CHANGE, 1), shortMessage(INPUT_ID, 0x4000E0, 1)}));
    EXPECT_EQ(mLog, Log{"early:free"}) << "the program change took the normal path and was consumed";
}

// The order under test is early mappings, note inputs, late mappings, then the post to the front
// end. Whether a note input takes the message is settled before the early mappings run, since they
// are already told about it.
TEST_F(MidiProviderTest, MappingsNoteInputsAndThePostInOrder)
{
    struct Case {
        const char* name;
        // Runs inside the loop, after the case's fresh input exists, so it must add to the fixture
        // passed in and not to state captured earlier.
        std::function<void(MidiProviderTest&)> setUp;
        std::int32_t message;
        Log offered;
        bool posted;
        std::vector<std::int32_t> slot5;
    };
    const std::vector<Case> cases = {
        {"nothing set up posts", [](MidiProviderTest&) {}, NOTE_ON, {}, true, {}},
        {"an early consumer stops the walk",
         [](MidiProviderTest& t) {
             // Logged as taken although slot 5 stays empty: the note input's claim is known up
             // front, but its record is written after the early mappings, and early1 ends the walk
             // before that.
             t.addMapping("early1", true, true, true);
             t.addMapping("early2", true, true, true);
             t.addNoteInput(5, NOTES);
             t.addMapping("late", false, false);
         },
         NOTE_ON, {"early1:taken"}, false, {}},
        {"a taken message reaches only the early mappings that see taken ones",
         [](MidiProviderTest& t) {
             // Would consume the message if it were offered it. Slot 5 receiving the note shows
             // that a mapping which does not see taken messages is skipped, not asked and ignored.
             t.addMapping("blind", true, true);
             t.addMapping("seeing", true, false, true);
             t.addNoteInput(5, NOTES);
             t.addMapping("lateBlind", false, true);
             t.addMapping("lateSeeing", false, false, true);
         },
         NOTE_ON, {"seeing:taken", "lateSeeing:taken"}, false, {NOTE_ON}},
        {"a note input that does not consume lets the message through",
         [](MidiProviderTest& t) { t.addNoteInput(5, NOTES, false); }, NOTE_ON, {}, true, {NOTE_ON}},
        {"every taking note input must consume",
         [](MidiProviderTest& t) {
             // Input 5 consumes and input 6 does not, so the message still counts as free and is
             // posted, while slot 5 gets its record all the same.
             t.addNoteInput(5, NOTES, true);
             t.addNoteInput(6, NOTES, false);
         },
         NOTE_OFF, {}, true, {NOTE_OFF}},
        {"a note input without a matching filter does not take",
         [](MidiProviderTest& t) {
             // The filter compares the status under the mask 0xE0: 0x90 and 0x80 both give 0x80,
             // but the controller's 0xB0 gives 0xA0 and does not match.
             t.addNoteInput(5, NOTES);
             t.addMapping("late", false, false);
         },
         CONTROL_CHANGE, {"late:free"}, true, {}},
        {"late consumption stops the post, every late mapping is called",
         [](MidiProviderTest& t) {
             // Unlike an early consumer, this one does not end the walk, and late2 still sees the
             // message as free; the consumption shows in the missing post.
             t.addMapping("late1", false, true);
             t.addMapping("late2", false, false);
         },
         CONTROL_CHANGE, {"late1:free", "late2:free"}, false, {}},
        {"ids outside the slots take but write nowhere",
         [](MidiProviderTest& t) {
             // Taking does not depend on having a slot: nothing is posted, yet slots 0 and 511,
             // where ids clamped to that range would land, must stay empty.
             t.addNoteInput(-1, NOTES);
             t.addNoteInput(600, NOTES);
         },
         NOTE_ON, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new input drops the previous case's mappings and note inputs from the walk. The old
        // mappings live on in mMappings, but this input does not know them.
        mInput = mApi.createInput("Keys", INPUT_ID);
        mLog.clear();
        c.setUp(*this);
        MidiProvider::handleMidiMessage(*mInput, c.message, 42);
        EXPECT_EQ(mLog, c.offered);
        const std::vector<Posted> expected =
            c.posted ? std::vector<Posted>{shortMessage(INPUT_ID, c.message, 42)} : std::vector<Posted>{};
        EXPECT_EQ(engine::testing::takePosted(), expected);
        std::vector<std::int32_t> slot5;
        for (const auto& event : engine::testing::readAll(NoteInputRing::slot(5))) {
            EXPECT_EQ(event.time, 42);
            slot5.push_back(event.message);
        }
        EXPECT_EQ(slot5, c.slot5);
        // Checked after each case, though the last one, with ids -1 and 600, is the one that could
        // reach these slots by clamping.
        EXPECT_TRUE(engine::testing::readAll(NoteInputRing::slot(0)).empty());
        EXPECT_TRUE(engine::testing::readAll(NoteInputRing::slot(511)).empty());
    }
}

TEST_F(MidiProviderTest, NoteInputsKeepTheirHeldKeys)
{
    NoteInput& noteInput = addNoteInput(5, NOTES);
    // Keys 60 and 61 go down, then come up in two ways: by a note off, and by a note on with
    // velocity 0 (0x003D90).
    const std::pair<std::int32_t, bool> steps[] = {
        {NOTE_ON, true}, {0x643D90, true}, {NOTE_OFF, false}, {0x003D90, false}};
    for (const auto& [message, held] : steps) {
        MidiProvider::handleMidiMessage(*mInput, message, 0);
        // The key is the second byte: 0x643D90 >> 8 is 0x643D, and & 0x7F leaves 0x3D = 61.
        EXPECT_EQ(noteInput.heldKeys().test((static_cast<std::size_t>(message) >> 8) & 0x7F), held);
    }
    EXPECT_TRUE(noteInput.heldKeys().none());
    EXPECT_EQ(engine::testing::readAll(NoteInputRing::slot(5)).size(), std::size(steps));
}

// Song position carries 14 bits, low seven first: 0x10 + 0x02 * 128 = 272. Unlike the realtime
// messages it also walks the mappings and is posted, so it must show up in both places.
TEST_F(MidiProviderTest, SongPositionIsRecordedAndDispatched)
{
    addMapping("late", false, false);
    MidiProvider::handleMidiMessage(*mInput, 0x0210F2, 11);
    const auto transport = engine::testing::readAll(mInput->getTransportRing());
    ASSERT_EQ(transport.size(), 1u);
    EXPECT_EQ(transport[0].kind, engine::MidiTransportEvent::SONG_POSITION);
    EXPECT_EQ(transport[0].value, 272);
    EXPECT_EQ(transport[0].time, 11);
    EXPECT_EQ(mLog, Log{"late:free"});
    EXPECT_EQ(engine::testing::takePosted(), (std::vector<Posted>{shortMessage(INPUT_ID, 0x0210F2, 11)}));
}

TEST_F(MidiProviderTest, RemovedMappingsAreOfferedNothing)
{
    LoggingMapping& early = addMapping("early", true, true);
    addMapping("late", false, false);
    // The flag repeats the one given to addMapping. Had the mapping stayed, it would have logged
    // "early:free" and its consumption would have kept the message from being posted.
    mInput->removeMapping(early, true);
    MidiProvider::handleMidiMessage(*mInput, CONTROL_CHANGE, 0);
    EXPECT_EQ(mLog, Log{"late:free"});
    EXPECT_EQ(engine::testing::takePosted().size(), 1u);
}

// Zero and negative lengths still post a block, an empty one. The trailing zero is checked through
// takePosted, which appends 0xEE to the bytes when it is absent and so breaks the comparison.
TEST_F(MidiProviderTest, SysexBlocksAreCopiedWithATrailingZero)
{
    const std::uint8_t bytes[] = {0xF0, 0x7E, 0xF7};
    MidiProvider::handleSysexMessage(*mInput, bytes, 3, 5);
    MidiProvider::handleSysexMessage(*mInput, bytes, 0, 6);
    MidiProvider::handleSysexMessage(*mInput, bytes, -4, 7);
    const auto block = engine::IncomingMidiEvent::DATA_BLOCK;
    EXPECT_EQ(engine::testing::takePosted(), (std::vector<Posted>{{block, INPUT_ID, 0, {0xF0, 0x7E, 0xF7}, 5},
                                                                   {block, INPUT_ID, 0, {}, 6},
                                                                   {block, INPUT_ID, 0, {}, 7}}));
}

/// One size class's pool for a test alone, emptied at its end: this binary runs without pools.
class ScopedPool {
public:
    // Pools are registered per block size, so two of these with different sizes can stand side by
    // side, while a second one of the same size would replace the first.
    ScopedPool(std::size_t blockSize, std::int32_t blocks) : mBlockSize(blockSize)
    {
        base::core::setFixedBlockPool(blockSize, std::make_unique<base::core::FixedBlockPool>(blockSize, blocks));
    }
    ~ScopedPool() { base::core::setFixedBlockPool(mBlockSize, nullptr); }
    ScopedPool(const ScopedPool&) = delete;
    ScopedPool& operator=(const ScopedPool&) = delete;

private:
    std::size_t mBlockSize;
};

// Rounded up to a power of two, the size under which the pool is registered; a record of 72 bytes,
// say, would belong to the 128 class.
const std::size_t RECORD_CLASS = std::bit_ceil(sizeof(engine::IncomingMidiEvent));

/// Runs dispatch on a thread of its own, as a driver's, and gives the heap calls it made, its first included.
std::size_t heapCallsOfNewThread(const std::function<void()>& dispatch)
{
    // Starts at 1 so that a count which was not stored cannot pass for the 0 the callers expect.
    // The join comes before the read, so the two threads do not race on it.
    std::size_t heapCalls = 1;
    std::thread driver([&] {
        const engine::tests::AllocationCounter counter;
        dispatch();
        heapCalls = counter.getCount();
    });
    driver.join();
    return heapCalls;
}

TEST_F(MidiProviderTest, DispatchTakesRecordsFromThePoolAndDropsWhenItIsEmpty)
{
    constexpr std::int32_t BLOCKS = 32;
    constexpr std::int32_t SENT = 40;
    const ScopedPool records(RECORD_CLASS, BLOCKS);
    MidiProvider::setRawForwarding(true);
    // The counter runs on across tests, so the starting value is subtracted.
    const std::int64_t dropped = MidiProvider::getDroppedIncomingMidiEventCount();
    EXPECT_EQ(heapCallsOfNewThread([&] {
                  for (std::int32_t i = 0; i < SENT; ++i) {
                      MidiProvider::handleMidiMessage(*mInput, NOTE_ON, i);
                  }
              }),
              0u);
    // Nobody takes records while the thread sends, so 32 of the 40 get a block and 8 are dropped.
    // The newest are the ones lost: the last record kept has time 31.
    EXPECT_EQ(MidiProvider::getDroppedIncomingMidiEventCount() - dropped, SENT - BLOCKS);
    const std::vector<Posted> posted = engine::testing::takePosted();
    ASSERT_EQ(posted.size(), static_cast<std::size_t>(BLOCKS));
    EXPECT_EQ(posted.back(), shortMessage(INPUT_ID, NOTE_ON, BLOCKS - 1));
}

// Data of every length a driver hands over comes from pools, the long ones' included; what finds its pool empty,
// or is longer than any driver's chunk, is dropped and counted.
TEST_F(MidiProviderTest, SysexOfEveryLengthTakesNoHeapCallAndDropsWhenItsPoolIsOut)
{
    using engine::IncomingMidiEvent;
    const ScopedPool records(RECORD_CLASS, 512);
    const ScopedPool shortData(256, 32);
    // One byte longer than the limit, so the over-long message further down still reads inside the
    // buffer.
    std::vector<std::uint8_t> bytes(IncomingMidiEvent::MAX_DATA_LENGTH + 1);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        // Values run from 1 to 127 and then start again at 1, with no zero among them; a copy that
        // ran on into the source instead of writing its own trailing zero would be noticed.
        bytes[index] = static_cast<std::uint8_t>(1 + index % 0x7F);
    }
    // The length serves as the time too, which ties each posted block to the call that made it.
    const auto sysex = [&](std::int32_t length) {
        MidiProvider::handleSysexMessage(*mInput, bytes.data(), length, length);
    };
    const auto block = [&](std::int32_t length) {
        return Posted{IncomingMidiEvent::DATA_BLOCK, INPUT_ID, 0, {bytes.begin(), bytes.begin() + length}, length};
    };
    // 255 and 256 sit on either side of a boundary: with the trailing zero, 255 bytes just fill a
    // 256-byte block, while 256 bytes need 257 and must come from the long blocks.
    const std::vector<std::int32_t> lengths = {200, 255, 256, 300, IncomingMidiEvent::MAX_DATA_LENGTH};
    EXPECT_EQ(heapCallsOfNewThread([&] {
                  for (const std::int32_t length : lengths) {
                      sysex(length);
                  }
              }),
              0u);
    std::vector<Posted> expected;
    for (const std::int32_t length : lengths) {
        expected.push_back(block(length));
    }
    EXPECT_EQ(engine::testing::takePosted(), expected);

    // One drop is the message beyond the maximum length. The other comes from the loop, whose <=
    // sends one message more than there are long blocks; this relies on takePosted above having
    // returned the blocks used earlier.
    const std::int64_t dropped = MidiProvider::getDroppedIncomingMidiEventCount();
    sysex(IncomingMidiEvent::MAX_DATA_LENGTH + 1);
    for (std::int32_t index = 0; index <= IncomingMidiEvent::LONG_DATA_BLOCKS; ++index) {
        sysex(IncomingMidiEvent::MAX_DATA_LENGTH);
    }
    EXPECT_EQ(MidiProvider::getDroppedIncomingMidiEventCount() - dropped, 2);
    EXPECT_EQ(engine::testing::takePosted().size(), static_cast<std::size_t>(IncomingMidiEvent::LONG_DATA_BLOCKS));
    // With its zero this needs 301 bytes, too many for the short pool, so its arrival shows that a
    // long block is free again.
    sysex(300);
    EXPECT_EQ(engine::testing::takePosted(), std::vector<Posted>{block(300)}) << "taking gave the blocks back";
}

// A thread that queues output for the sender, the audio thread among them, makes no heap call, its first command
// included; a full queue drops and counts.
TEST_F(MidiProviderTest, QueueingOutputTakesNoHeapCallAndDropsWhenTheQueueIsFull)
{
    // Must hold at least SENDER_QUEUE_CAPACITY commands, or drops would begin before the queue is
    // full and the count of 1 would not hold.
    const ScopedPool commands(std::bit_ceil(sizeof(engine::MidiSenderCommand)), 32 * 1024);
    // The sender's queue is the process's: whatever an earlier test left in it would take a place.
    MidiProvider::performSenderCommands();
    const std::int64_t dropped = MidiProvider::getDroppedSenderCommandCount();
    EXPECT_EQ(heapCallsOfNewThread([] {
                  // The <= makes one call more than the queue has places, hence exactly one drop.
                  for (std::uint32_t index = 0; index <= MidiProvider::SENDER_QUEUE_CAPACITY; ++index) {
                      MidiProvider::queueShortMessageRtSafe(0, NOTE_ON, index);
                  }
              }),
              0u);
    EXPECT_EQ(MidiProvider::getDroppedSenderCommandCount() - dropped, 1);
    // Empties the queue while the command pool still stands, and leaves no commands for the next
    // test.
    MidiProvider::performSenderCommands();
}

// A batch is one command whose messages come from the provider's own pool: queueing it takes no heap call, and a
// batch that finds the queue full, or no batch block left, drops and counts every message it holds.
TEST_F(MidiProviderTest, ABatchOfMessagesTakesNoHeapCallAndIsDroppedWholeAndCountedPerMessage)
{
    const ScopedPool commands(std::bit_ceil(sizeof(engine::MidiSenderCommand)), 32 * 1024);
    MidiProvider::performSenderCommands();
    const std::int32_t messages[3] = {NOTE_ON, NOTE_ON, NOTE_ON};
    const std::int64_t times[3] = {1, 2, 3};
    const std::int64_t dropped = MidiProvider::getDroppedSenderCommandCount();
    EXPECT_EQ(heapCallsOfNewThread([&] {
                  for (std::uint32_t index = 0; index < MidiProvider::SENDER_QUEUE_CAPACITY; ++index) {
                      MidiProvider::queueShortMessageRtSafe(0, NOTE_ON, index);
                  }
                  // Queued as a fourth kind of load it would need one place, and there is none;
                  // the counter rises by 3, the messages in the batch, not by 1.
                  EXPECT_FALSE(MidiProvider::queueShortMessagesRtSafe(0, messages, times, 3)) << "queue full";
              }),
              0u);
    EXPECT_EQ(MidiProvider::getDroppedSenderCommandCount() - dropped, 3);
    MidiProvider::performSenderCommands();

    // Batches that wait hold their blocks until the sender has performed them.
    std::int32_t queued = 0;
    // The queue was just emptied, and the assertion keeps the waiting batches below its capacity,
    // so the refusal that ends the loop comes from the batch blocks. That refused call holds two
    // messages, which takes the count from 3 to 5.
    while (MidiProvider::queueShortMessagesRtSafe(0, messages, times, 2)) {
        ++queued;
        ASSERT_LT(queued, static_cast<std::int32_t>(MidiProvider::SENDER_QUEUE_CAPACITY)) << "no end of batch blocks";
    }
    EXPECT_GT(queued, 0);
    EXPECT_EQ(MidiProvider::getDroppedSenderCommandCount() - dropped, 5) << "out of blocks";
    MidiProvider::performSenderCommands();
    EXPECT_TRUE(MidiProvider::queueShortMessagesRtSafe(0, messages, times, 3)) << "the blocks came back";
    // An empty batch counts as success and a negative count as failure, but neither adds to the
    // drops: the total below is still 5.
    EXPECT_TRUE(MidiProvider::queueShortMessagesRtSafe(0, messages, times, 0)) << "nothing to queue";
    EXPECT_FALSE(MidiProvider::queueShortMessagesRtSafe(0, messages, times, -1));
    MidiProvider::performSenderCommands();
    EXPECT_EQ(MidiProvider::getDroppedSenderCommandCount() - dropped, 5);
}

TEST_F(MidiProviderTest, ADummyInputOpensOnAListedName)
{
    mApi.addPortName(true, "Keys");
    engine::MidiSystem::PortList removed;
    engine::MidiSystem::PortList added;
    // Lists the new port name with the API before the input is opened on it; the two lists it
    // fills are not looked at.
    mApi.updatePorts(removed, added);
    EXPECT_EQ(engine::testing::captureOutput([&] { MidiProvider::openInput(*mInput); }),
              "Opening MIDI device: name: Keys, osName: Keys, isInput: true\n");
    EXPECT_TRUE(mInput->isOpen());
    EXPECT_EQ(engine::testing::captureOutput([&] { MidiProvider::closeDevice(*mInput); }),
              "Closing MIDI device: name: Keys, osName: Keys, isInput: true\n");
    EXPECT_FALSE(mInput->isOpen());
}

TEST_F(MidiProviderTest, FindNoteInputFindsTheFirstOfAnId)
{
    // Both note inputs have id 5, so the comparison is by address: equal ids alone would not tell
    // which one was found.
    NoteInput& first = addNoteInput(5, NOTES);
    addNoteInput(5, {});
    EXPECT_EQ(&MidiProvider::findNoteInput(mInput->getNoteInputs(), 5), &first);
    try {
        MidiProvider::findNoteInput(mInput->getNoteInputs(), 7);
        // Returns from the test instead of throwing, so it cannot end up in the catch below.
        FAIL() << "no exception";
    } catch (const base::core::IOException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Note Input ID not found: 7");
    }
}

} // namespace
