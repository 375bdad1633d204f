// What the track recorder's node makes of the notes that reach the track and of the parameter changes its value
// nodes report: note and automation messages, block by block, checked exactly, at latency-compensated positions.
#include "engine/recording/tests/TrackRecorderNodeHarness.h"

#include "engine/control/DecimalValueAtomNode.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/TimeSignatureValueAtom.h"
#include "engine/model/core/ValueAtom.h"

#include "base/core/FixedBlockPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kst::recording_test {
namespace {

using engine::ClipEvent;
using engine::NoteEvent;
using ::testing::ElementsAreArray;
namespace msg = core::track_recorder_messages;

// The comma expression creates the block pools while this file's statics are initialised and then
// yields true, so the pools are there before a test body builds its harness.
const bool CAPTURE_POOLS_CREATED = (base::core::createFixedBlockPools(), true);

// Event times are in 1/256 of a frame, so frame 64 becomes 16384. The channel is fixed at 1, which
// is why key 60 appears as note id 316 in the expected messages.
NoteEvent noteAt(std::int32_t frame, std::int32_t type, std::int32_t key, float value, std::int32_t word = 0)
{
    return NoteEvent(frame * 256, type, 1, key, value, 0, word);
}

/// Notes selected, the track armed, the transport playing.
Block notesReady()
{
    Block block;
    block.input = Block::NOTES;
    block.arm = 1;
    return block;
}

// Starts an arrangement recording at frame 0 of the block, so that block's first beat is the zero
// point of the recorded positions.
Block recordStart()
{
    Block block;
    block.recording = true;
    block.recordStart = 0;
    return block;
}

// A block that changes nothing but the notes; recording and notes already held carry on from the
// blocks before.
Block playing(std::vector<NoteEvent> notes = {})
{
    Block block;
    block.notes = std::move(notes);
    return block;
}

// One harness run: its first block only sets up the track, and the messages of all later blocks
// are compared as a single sequence.
struct NoteScript {
    const char* name;
    // Latency in frames, taken off a note's position but not off its length.
    std::int32_t delay;
    std::vector<Block> blocks;
    /// The messages from the block after the first on.
    std::vector<std::string> expected;
};

// A block is 256 frames or 0.0625 beat. With a delay of 64, a note at frame 10 of the starting
// block would lie at -54 and is put at 0, while its length counts from its real frame: 246/4096 =
// 0.06005859375. A note at frame 100 of the next block lands at (256 + 100 - 64)/4096 =
// 0.0712890625. The first two scripts bracket how old a note may be at the start: 4598 frames is
// still recorded, 4854 is not.
TEST(NoteCaptureTest, NotesBecomeMessagesAtTheirRecordedPositions)
{
    // Uses the constant, which would otherwise be unreferenced in this file.
    static_cast<void>(CAPTURE_POOLS_CREATED);
    const auto withNotes = [](Block block, std::vector<NoteEvent> notes) {
        block.notes = std::move(notes);
        return block;
    };
    const auto idle = [](int count) { return std::vector<Block>(static_cast<std::size_t>(count), Block{}); };
    // Flattens groups of blocks into one list, so a script can place a counted run of idle blocks
    // between single ones.
    const auto join = [](std::vector<std::vector<Block>> parts) {
        std::vector<Block> blocks;
        for (auto& part : parts) {
            blocks.insert(blocks.end(), part.begin(), part.end());
        }
        return blocks;
    };
    // Starts a recording in a launcher slot in place of the arrangement, so note positions are
    // counted from the slot's start: frame 64 less a delay of 32 gives 0.0078125.
    const Block slotStart = [] {
        Block block;
        block.events = {{0, ClipEvent::START_SLOT_RECORDING}};
        return block;
    }();
    // A frame is 1/4096 beat; the transport starts at beat 1; note id = channel 1 × 256 + key.
    const std::vector<NoteScript> scripts = {
        {"a note-on 18 blocks (4598 frames) before the start is recorded at the clip's start", 0,
         join({{notesReady(), playing({noteAt(10, NoteEvent::NOTE_ON, 60, 0.75f)})}, idle(17), {recordStart()}}),
         {"0 2.1875", "2 2.1875 false", "15 arr 0 316 1 60 0.75", "17 arr 316 0.0625"}},
        {"one 19 blocks (4854 frames) before is not", 0,
         join({{notesReady(), playing({noteAt(10, NoteEvent::NOTE_ON, 60, 0.75f)})}, idle(18), {recordStart()}}),
         {"0 2.25", "2 2.25 false"}},
        {"positions: the history's beats of the frame less the delay, less the start, not below 0", 64,
         {notesReady(), withNotes(recordStart(), {noteAt(10, NoteEvent::NOTE_ON, 61, 1.0f)}),
          playing({noteAt(100, NoteEvent::NOTE_ON, 62, 0.5f)})},
         {"0 1.0625", "2 1.0625 false", "15 arr 0 317 1 61 1", "17 arr 317 0.06005859375",
          "15 arr 0.0712890625 318 1 62 0.5", "17 arr 317 0.1225585938", "17 arr 318 0.0380859375"}},
        {"a held note grows every segment, expressions go to held notes only, a stop ends it at 0.5", 0,
         {notesReady(), withNotes(recordStart(), {noteAt(0, NoteEvent::NOTE_ON, 60, 0.5f)}),
          playing({noteAt(64, NoteEvent::PRESSURE_EXPRESSION, 60, 0.25f),
                   noteAt(64, NoteEvent::GAIN_EXPRESSION, 61, 2.0f), noteAt(128, NoteEvent::TUNING_EXPRESSION, 60, -1.0f)}),
          [] {
              // Stops in the middle of the block: the held note gets a last length of (512 +
              // 128)/4096 = 0.15625 and then its end at the same place, before the recording's own
              // end messages at beat 1.21875.
              Block block;
              block.recordStop = 128;
              return block;
          }()},
         {"0 1.0625", "2 1.0625 false", "15 arr 0 316 1 60 0.5", "17 arr 316 0.0625", "24 arr 0.078125 316 0.25",
          "20 arr 0.09375 316 -1", "17 arr 316 0.125", "17 arr 316 0.15625", "16 arr 0.15625 316 0.5",
          "3 1.21875 false", "1 1.21875"}},
        {"a note-off ends its note with its velocity; type 7 gives 46 in the arrangement", 0,
         {notesReady(), withNotes(recordStart(), {noteAt(0, NoteEvent::NOTE_ON, 60, 0.5f),
                                                   noteAt(32, NoteEvent::NOTE_OFF, 60, 0.25f),
                                                   noteAt(64, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0.0f, 0x4007b0)})},
         {"0 1.0625", "2 1.0625 false", "15 arr 0 316 1 60 0.5", "16 arr 0.0078125 316 0.25", "46 1.078125 4196272"}},
        {"in a slot, positions count from the slot's start less the delay; type 7 gives 26", 32,
         {notesReady(), withNotes(slotStart, {noteAt(64, NoteEvent::NOTE_ON, 60, 0.5f)}),
          playing({noteAt(0, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0.0f, 0x4007b0)})},
         {"10 1.0625 node", "15 launcher 0.0078125 316 1 60 0.5", "17 launcher 316 0.046875",
          "26 0.0546875 4196272", "17 launcher 316 0.109375"}},
    };
    for (const NoteScript& script : scripts) {
        SCOPED_TRACE(script.name);
        Harness harness(true, script.delay);
        harness.node().refresh();
        // The setup block's messages are taken and thrown away, so the expected lists begin with
        // the block after it.
        harness.run(script.blocks.front());
        harness.messages();
        for (std::size_t index = 1; index < script.blocks.size(); ++index) {
            harness.run(script.blocks[index]);
        }
        // Order counts as well as content: a note's start has to come before its lengths, and its
        // end after them.
        EXPECT_THAT(harness.messages(), ElementsAreArray(script.expected));
    }
}

// The clip is launched at frame 0, but message 30 carries 32/4096 = 0.0078125, the first note's
// position. The second note in the same block brings no second 30.
TEST(NoteCaptureTest, LauncherOverdubSendsItsStartOnceThenLauncherNotes)
{
    Harness harness;
    harness.node().refresh();
    harness.run(notesReady());
    Block launch;
    launch.overdub = true;
    launch.events = {{0, ClipEvent::LAUNCH_CLIP}};
    launch.notes = {noteAt(32, NoteEvent::NOTE_ON, 60, 0.5f), noteAt(64, NoteEvent::NOTE_ON, 61, 0.5f)};
    harness.messages();
    harness.run(launch);
    EXPECT_THAT(harness.messages(),
                ElementsAreArray({"30 0.0078125 node", "15 launcher 0.0078125 316 1 60 0.5",
                                  "15 launcher 0.015625 317 1 61 0.5", "17 launcher 316 0.0546875",
                                  "17 launcher 317 0.046875"}));
    EXPECT_EQ(harness.node().getDroppedNoteEventCount(), 0u);
}

// Sends 2000 note events into one block. The first 1024 are kept and the other 976 are dropped and
// counted, so an overflow loses the newest events and leaves those already queued intact.
TEST(NoteCaptureTest, AFullRingDropsAndCountsNewEventsAndKeepsItsEntries)
{
    Harness harness;
    harness.node().refresh();
    harness.run(notesReady());
    Block start = recordStart();
    start.notes = {noteAt(0, NoteEvent::NOTE_ON, 60, 0.5f)};
    harness.run(start);
    harness.messages();
    std::vector<NoteEvent> dense;
    // Every eighth for the held note: the others are taken without a message, which keeps the block's messages
    // within the pool of message records.
    for (int index = 0; index < 2000; ++index) {
        // Integer division spreads the events over frames 0 to 255 in rising order. Key 61 isn't
        // held, so its pressures use up room in the ring but give no message.
        dense.push_back(noteAt(index * 256 / 2000, NoteEvent::PRESSURE_EXPRESSION, index % 8 == 0 ? 60 : 61,
                               static_cast<float>(index) / 2000.0f));
    }
    harness.run(playing(dense));
    const std::vector<std::string> lines = harness.messages();
    std::vector<float> pressures;
    for (const std::string& line : lines) {
        // Picks the pressure messages by their leading 24 and reads the value after the last
        // space.
        if (line.rfind("24 ", 0) == 0) {
            pressures.push_back(std::stof(line.substr(line.rfind(' ') + 1)));
        }
    }
    // One in eight of the 1024 kept events is for the held note, which makes 128. The values
    // checked next are those of indices 0, 8, 16 and so on, so they come from the front of the
    // burst without a gap.
    ASSERT_EQ(pressures.size(), 1024u / 8);
    for (std::size_t index = 0; index < pressures.size(); ++index) {
        ASSERT_FLOAT_EQ(pressures[index], static_cast<float>(index * 8) / 2000.0f) << index;
    }
    EXPECT_EQ(harness.node().getDroppedNoteEventCount(), 976u);
    // Dropped events and dropped messages are counted apart; this one staying at 0 shows that the
    // loss happened at the ring alone.
    EXPECT_EQ(harness.node().getDroppedMessageCount(), 0u);
    // After the overflow the recorder goes on as before: the held note ends at 512/4096 = 0.125
    // and a new one starts 16 frames later.
    harness.run(playing({noteAt(0, NoteEvent::NOTE_OFF, 60, 1.0f), noteAt(16, NoteEvent::NOTE_ON, 62, 0.5f)}));
    EXPECT_THAT(harness.messages(), ElementsAreArray({"16 arr 0.125 316 1", "15 arr 0.12890625 318 1 62 0.5",
                                                     "17 arr 318 0.05859375"}));
}

// A change reported by a parameter's node. In the scripts kinds 0 and 1 carry a new value, 3 ends
// an adjustment and 4 clears the override; the last two leave both values at 0.
struct AutomationEvent {
    bool ofTimeSignature;
    std::int32_t kind;
    double newValue;
    // Goes out first, in message 40 or 41, as the value the parameter had before writing began;
    // the points then carry the new values.
    double previousValue;
};

struct AutomationScript {
    const char* name;
    /// Blocks before the one whose events are checked.
    std::vector<Block> before;
    // Runs second after a single earlier block, so its positions are at beat 1.0625.
    Block block;
    /// Whether the parameter's node holds the manual override before the block.
    bool overrideBefore;
    std::vector<AutomationEvent> events;
    std::vector<std::string> expected;
    // Whether the parameter's node still counts as being recorded after the block: true after a
    // plain value change, false once the parameter has been ended.
    bool beingRecorded;
    bool overrideAfter;
};

// Selects where automation is written. The scripts use mode 0 as latch and 1 as touch.
Block writing(bool arranger, bool launcher = false, std::int32_t mode = 0)
{
    Block block;
    block.writeArranger = arranger;
    block.writeLauncher = launcher;
    block.writeMode = mode;
    return block;
}

// A change from 0.1 to 0.9 exceeds half the range and gives two points at one position, old value
// first, so the jump stays a step; 0.2 to 0.3 gives only the new value. While automation is being
// written, each block ends with a message 44 carrying its start.
TEST(AutomationCaptureTest, ParameterChangesBecomeAutomationMessages)
{
    // Launches a clip in the block that starts the recording. The clip begins at beat 1, so the
    // launcher points one block later are at 0.0625.
    const Block launchWhileRecording = [] {
        Block block = recordStart();
        block.events = {{0, ClipEvent::LAUNCH_CLIP}};
        return block;
    }();
    const std::vector<AutomationScript> scripts = {
        {"writing arranger automation: 39, then 40 once per parameter and points at the block's start",
         {Block{}}, writing(true), false,
         {{false, 0, 0.3, 0.2}, {false, 0, 0.35, 0.3}},
         {"39 1.0625", "40 atom 0.2", "45 atom 1.0625 0.3", "45 atom 1.0625 0.35", "44 1.0625"}, true, false},
        {"a jump of more than half the range: the old value, then the new one, at one position",
         {Block{}}, writing(true), false, {{false, 0, 0.9, 0.1}},
         {"39 1.0625", "40 atom 0.1", "45 atom 1.0625 0.1", "45 atom 1.0625 0.9", "44 1.0625"}, true, false},
        {"the end of an adjustment in touch mode ends the parameter and clears the override",
         {writing(true)}, writing(true, false, 1), true, {{false, 0, 0.4, 0.3}, {false, 3, 0.0, 0.0}},
         {"40 atom 0.3", "45 atom 1.0625 0.4", "47 atom 1.0625", "44 1.0625"}, false, false},
        {"in latch mode it changes nothing",
         {writing(true)}, writing(true, false, 0), true, {{false, 3, 0.0, 0.0}}, {"44 1.0625"}, false, true},
        {"a cleared override ends the parameter", {writing(true)}, writing(true), false, {{false, 4, 0.0, 0.0}},
         {"47 atom 1.0625", "44 1.0625"}, false, false},
        {"writing switched off without a launcher clip on the arrangement: 42", {writing(true)}, writing(false),
         false, {}, {"42 1.0625"}, false, false},
        {"a change under the lane while not writing takes the manual override", {Block{}}, writing(false), false,
         {{false, 1, 0.6, 0.5}}, {}, false, true},
        {"clip launcher automation with a launcher clip on the arrangement: 32 once, then 41 and points",
         {launchWhileRecording}, writing(false, true), false, {{false, 0, 0.4, 0.3}, {false, 0, 0.45, 0.4}},
         {"32 0.0625 node", "41 atom 0.3", "25 atom 0.0625 0.4", "25 atom 0.0625 0.45", "44 1.0625"}, true, false},
        {"the time signature's atom gives no points", {Block{}}, writing(true, true), false,
         {{true, 0, 0.9, 0.1}}, {"39 1.0625", "44 1.0625"}, false, false},
    };
    for (const AutomationScript& script : scripts) {
        SCOPED_TRACE(script.name);
        Harness fresh;
        fresh.node().refresh();
        // A decimal parameter's node and one on the time signature's atom, from the harness's model.
        const auto parameterAtom = fresh.make("kestrel_core.decimal_value_atom");
        const auto timeSignatureAtom = fresh.make("kestrel_core.time_signature_value_atom");
        core::DecimalValueAtomNode node(dynamic_cast<core::ValueAtom&>(*parameterAtom));
        core::DecimalValueAtomNode timeSignature(dynamic_cast<core::ValueAtom&>(*timeSignatureAtom));
        node.setFlag(core::ValueAtomNode::AUTOMATION_ALLOWED, true);
        // Set on the node directly, so the atom hears nothing of it; the last check of the loop
        // depends on that.
        node.setFlag(core::ValueAtomNode::MANUAL_OVERRIDE, script.overrideBefore);
        fresh.run(script.before);
        // Drops what the earlier block sent. A script that was already writing there therefore
        // expects no 39 again.
        fresh.messages();
        // The events are queued between two blocks and taken by the next run, which places their
        // points at that block's start.
        for (const AutomationEvent& event : script.events) {
            fresh.node().addAutomationEvent(event.ofTimeSignature ? timeSignature : node, 0, event.kind,
                                            event.newValue, event.previousValue);
        }
        fresh.run(script.block);
        EXPECT_THAT(fresh.messages(), ElementsAreArray(script.expected));
        EXPECT_EQ(node.isAutomationBeingRecorded(), script.beingRecorded);
        EXPECT_EQ(node.hasFlag(core::ValueAtomNode::MANUAL_OVERRIDE), script.overrideAfter);
        // A taken override reaches the atom as its message; one set before the block was never told.
        EXPECT_EQ(dynamic_cast<core::ValueAtom&>(*parameterAtom).getIsManualOverride(),
                  script.overrideAfter && !script.overrideBefore);
    }
}

// A launcher clip starts together with the recording, then gets overdubbed notes and automation,
// and is looped and stopped within one last block. The stop has to end the held note, the overdub
// and the clip automation, although both switches are still on.
TEST(NoteCaptureTest, OverdubAndClipAutomationEndWithTheLauncherClip)
{
    Harness harness;
    harness.node().refresh();
    const auto atom = harness.make("kestrel_core.decimal_value_atom");
    core::DecimalValueAtomNode parameter(dynamic_cast<core::ValueAtom&>(*atom));
    Block launch = recordStart();
    launch.events = {{0, ClipEvent::LAUNCH_CLIP}};
    harness.run({notesReady(), launch});
    harness.messages();
    Block overdub = playing({noteAt(0, NoteEvent::NOTE_ON, 60, 0.5f)});
    overdub.overdub = true;
    overdub.writeLauncher = true;
    // Queued ahead of the block that switches on launcher writing. Its messages 32, 41 and 25 come
    // before the overdub's 30 and the note.
    harness.node().addAutomationEvent(parameter, 0, core::AutomationRecorder::VALUE_CHANGED, 0.5, 0.25);
    harness.run(overdub);
    EXPECT_THAT(harness.messages(),
                ElementsAreArray({"32 0.0625 node", "41 atom 0.25", "25 atom 0.0625 0.5", "30 0.0625 node",
                                  "15 launcher 0.0625 316 1 60 0.5", "17 launcher 316 0.0625", "44 1.125"}));
    Block looped = playing();
    looped.overdub = true;
    looped.writeLauncher = true;
    // The loop at frame 64 and the stop at 128 split the block in three, and the note's length is
    // sent at each cut: 320/4096 = 0.078125, then 384/4096 = 0.09375. Messages 34, 33 and 31 carry
    // the clip's position, 0.140625 and 0.15625, while 29 carries the arrangement's beat, 1.1875 +
    // 128/4096 = 1.21875.
    looped.clipEvents = {{64, ClipEvent::CLIP_LOOPED}};
    looped.tick = true;
    looped.events = {{128, ClipEvent::STOP_CLIP}};
    harness.run(looped);
    EXPECT_THAT(harness.messages(), ElementsAreArray({"17 launcher 316 0.078125", "34 0.140625", "17 launcher 316 0.09375",
                                                     "33 0.15625", "16 launcher 0.09375 316 0.5", "31 0.15625",
                                                     "29 1.21875 0", "44 1.1875"}));
}

} // namespace
} // namespace kst::recording_test
