/*
 * Plays scripted keys into the arpeggiator engine block by block and compares the note events that
 * come out. ScriptedArpeggiator answers the engine's queries from public fields, which a test sets
 * before a block. Rig joins it to an input and a scripted transport: a test queues keys, runs a
 * block and reads the collected events, whose frames count on from block to block. A block lasts
 * one beat of 64 frames, so plain quarter-beat steps fall on its frames 0, 16, 32 and 48, and many
 * expected numbers rest on that.
 */
#include "engine/notes/AbstractArpeggiatorComponentNode.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/notes/tests/ScriptedTransport.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <memory>
#include <vector>

namespace kst::core {
namespace {

using engine::NoteEvent;
using Node = AbstractArpeggiatorComponentNode;

constexpr std::int64_t BEAT = Node::ONE_BEAT;
// One block is exactly one beat, so a rig started at position 0 begins each of its blocks on a
// grid point.
constexpr std::uint32_t FRAMES = 64;
/// A quarter-beat step takes 16 frames: a beat every 64 frames.
constexpr std::int64_t PER_FRAME = BEAT / 64;

/// The engine with the hooks that the tests set.
class ScriptedArpeggiator final : public Node {
public:
    // The tests start from an enabled node, because a disabled one hands its input on and plays no
    // steps.
    ScriptedArpeggiator() { setEnabled(true); }

    std::int64_t stepLength = BEAT / 4;
    // The gate is a share of the step: 0.5 of 16 frames lets a note sound for 8 frames.
    double gate = 0.5;
    bool overlapping = true;
    bool freeRunning = false;
    bool shuffle = false;
    double humanizeAmount = 0.0;
    std::int32_t transpose = 0;

protected:
    // The overrides read the fields at each call, so a changed field counts from the engine's next
    // query.
    std::int64_t getStepLength() const override { return stepLength; }
    double getGateLength() const override { return gate; }
    bool areOverlappingNotesEnabled() const override { return overlapping; }
    bool isFreeRunning() const override { return freeRunning; }
    bool isShuffleEnabled() const override { return shuffle; }
    double getHumanize() const override { return humanizeAmount; }
    std::int32_t transposeKey(std::int32_t key) const override { return key + transpose; }
};

// One event the node put out, with its time as a whole frame counted from the rig's first block.
// The value is the velocity for a note-on and the expression's value for an expression.
struct Played {
    std::int64_t frame;
    std::int32_t kind;
    std::int32_t channel;
    std::int32_t key;
    float value;
};

/// The engine over a scripted transport: blocks of FRAMES frames with the keys of the script at their frames.
struct Rig {
    ScriptedArpeggiator node;
    engine::EventOutport input{std::make_unique<engine::EventBuffer<NoteEvent>>(64)};
    // The transport stands before context and position because these two are references into it
    // and are bound in the order of declaration.
    engine::tests::ScriptedTransport transport{FRAMES, PER_FRAME};
    engine::Context& context = transport.context;
    std::int64_t& position = transport.position;
    std::int64_t frame = 0;
    std::vector<Played> out;

    Rig() { node.connectInport(0, &input); }

    // Queues an event for the next block. The time counts 1/256 of a frame from the block's start,
    // so 3 * 256 is frame 3. Mind the order of the arguments: the event's constructor takes time
    // and channel before the key.
    void key(std::int32_t kind, std::int32_t key, float value = 0.8f, std::int32_t channel = 0,
             std::int32_t time = 0)
    {
        input.getEvents<NoteEvent>()->add(NoteEvent(time, kind, channel, key, value));
    }

    void block()
    {
        transport.advance();
        node.processf(&context);
        // The input is emptied once the node has read it; otherwise the next block would deliver
        // the same keys again.
        input.getBuffer()->clear();
        // The events are read from the node's own buffer and not from its outport, which may point
        // to the input's buffer while the node is disabled.
        const auto& notes = node.getNotes();
        for (std::uint32_t index = 0; index < notes.getCount(); ++index) {
            // The shift drops the part below a frame: time 785 in the block that begins at frame
            // 64 gives frame 67.
            out.push_back({frame + (notes[index].time >> 8), notes[index].eventType, notes[index].channel,
                           notes[index].key, notes[index].value});
        }
        frame += FRAMES;
    }

    void blocks(int count)
    {
        for (int index = 0; index < count; ++index) {
            block();
        }
    }

    // Keys of the note-ons in the order of output. A step that plays a chord adds one key per
    // note.
    std::vector<std::int32_t> onKeys() const
    {
        std::vector<std::int32_t> keys;
        for (const Played& played : out) {
            if (played.kind == NoteEvent::NOTE_ON) {
                keys.push_back(played.key);
            }
        }
        return keys;
    }
    std::vector<std::int64_t> onFrames() const
    {
        std::vector<std::int64_t> frames;
        for (const Played& played : out) {
            if (played.kind == NoteEvent::NOTE_ON) {
                frames.push_back(played.frame);
            }
        }
        return frames;
    }
};

/// The entries that the steps of one mode play, straight from the mode table, for n entries.
std::vector<std::int32_t> modelEntries(std::int32_t mode, std::int32_t n, std::int32_t steps)
{
    std::vector<std::int32_t> entries;
    // Steps after which each mode starts over. A mode that turns round without repeating its end
    // entries takes 2n - 2 steps, 6 for four entries. With one entry that would be 0 and the
    // modulo below would divide by zero, hence the 1 for modes 3 and 5; modes 13 to 16 have no
    // such case and need n of at least 2.
    const std::int32_t cycles[17] = {1,         n,         n, n < 2 ? 1 : 2 * n - 2, 2 * n, n < 2 ? 1 : 2 * n - 2,
                                     2 * n,     1,         n, n,                     n,     n,
                                     n,         2 * n - 2, 2 * n - 2, 2 * n - 2, 2 * n - 2};
    for (std::int32_t k = 0; k < steps; ++k) {
        const std::int32_t s = k % cycles[mode];
        // The middle entry, the lower one of two for an even n. From there the steps go out to
        // both sides in turn, upwards first: 1, 2, 0, 3 for four entries and 2, 3, 1, 4, 0 for
        // five.
        const std::int32_t c = (n - 1) / 2;
        const std::int32_t up = s % 2 == 1 ? c + (s + 1) / 2 : c - (s + 1) / 2;
        // The whole row is computed for step s although one column is used, so columns of other
        // modes may hold entries out of range. For four entries mode 3 gives 0 1 2 3 2 1, mode 4
        // gives 0 1 2 3 3 2 1 0, mode 9 gives 0 3 1 2, mode 13 gives 0 1 0 2 0 3 and mode 15 gives
        // 0 3 1 3 2 3.
        const std::int32_t table[17] = {0,
                                        s,
                                        n - 1 - s,
                                        s < n ? s : 2 * n - 2 - s,
                                        s < n ? s : 2 * n - 1 - s,
                                        s < n ? n - 1 - s : s - n + 1,
                                        s < n ? n - 1 - s : s - n,
                                        0,
                                        s,
                                        s % 2 == 0 ? s / 2 : n - 1 - s / 2,
                                        s % 2 == 0 ? n - 1 - s / 2 : s / 2,
                                        up,
                                        n - 1 - up,
                                        s % 2 == 1 ? s / 2 + 1 : 0,
                                        s % 2 == 1 ? n - 2 - s / 2 : n - 1,
                                        s % 2 == 0 ? s / 2 : n - 1,
                                        s % 2 == 0 ? n - 1 - s / 2 : 0};
        entries.push_back(table[mode]);
    }
    return entries;
}

// Compares the node with modelEntries for each mode. The model's two tables have 17 columns, so a
// further mode needs a column in both before this loop may reach it.
TEST(AbstractArpeggiatorComponentNodeTest, EveryModePlaysTheEntriesOfItsTable)
{
    // Pressed out of pitch order: "flow" keeps this order, the sorted modes play by pitch.
    const std::int32_t pressed[4] = {64, 60, 67, 62};
    const std::int32_t sorted[4] = {60, 62, 64, 67};
    for (std::int32_t mode = 0; mode < Node::MODE_COUNT; ++mode) {
        SCOPED_TRACE(mode);
        // A fresh rig for each mode keeps held keys and the place in the cycle from carrying over.
        Rig rig;
        rig.node.setPendingMode(mode);
        for (std::int32_t key : pressed) {
            rig.key(NoteEvent::NOTE_ON, key);
        }
        // 12 steps of 16 frames.
        rig.blocks(3);
        const std::vector<std::int32_t> keys = rig.onKeys();
        // Each step plays all four keys at once: 12 steps give 48 note-ons, and the first chord
        // comes in the order of pressing.
        if (mode == Node::MODE_ALL) {
            ASSERT_EQ(keys.size(), 48u);
            EXPECT_EQ(std::vector<std::int32_t>(keys.begin(), keys.begin() + 4),
                      std::vector<std::int32_t>(pressed, pressed + 4));
            continue;
        }
        ASSERT_EQ(keys.size(), 12u);
        // The order can't be foretold, so the test asks only for the right number of steps and for
        // keys that are held.
        if (mode == Node::MODE_RANDOM) {
            for (std::int32_t key : keys) {
                EXPECT_NE(std::find(sorted, sorted + 4, key), sorted + 4);
            }
            continue;
        }
        std::vector<std::int32_t> expected;
        for (std::int32_t entry : modelEntries(mode, 4, 12)) {
            // The model answers places in a list, and the mode decides which list: place 0 is key
            // 64 as pressed but key 60 by pitch.
            expected.push_back(mode == Node::MODE_FLOW ? pressed[entry] : sorted[entry]);
        }
        EXPECT_EQ(keys, expected);
    }
}

// Checks the list of keys built from the held ones and the length of the cycle over it. The two
// differ where a mode doubles back: three keys in mode 3 make a list of 3 and a cycle of 4.
TEST(AbstractArpeggiatorComponentNodeTest, PatternsFollowTheOctaveAndOrderRules)
{
    struct Case {
        const char* name;
        std::int32_t mode;
        std::int32_t extraOctaves;
        bool removeRepeats;
        std::vector<std::int32_t> keys;
        std::vector<std::int32_t> pattern;
        std::int32_t cycle;
    };
    // A key above 127 comes back down by octaves: 124 + 12 = 136 folds to 124 again, which is how
    // one key gives three equal entries. The row with 99 octaves shows the limit of 10 extra ones,
    // 11 entries from key 0 to key 120.
    const Case cases[] = {
        {"up with one extra octave", 1, 1, false, {67, 60, 64}, {60, 64, 67, 72, 76, 79}, 6},
        {"up_down of one", 3, 0, false, {60}, {60}, 1},
        {"up_down of three", 3, 0, false, {60, 64, 67}, {60, 64, 67}, 4},
        {"folded top keys repeat", 1, 2, false, {124}, {124, 124, 124}, 3},
        {"folded repeats removed", 1, 2, true, {124}, {124}, 1},
        {"octaves beyond the limit", 1, 99, false, {0}, {0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120}, 11},
        {"negative octaves count as none", 1, -5, false, {60, 64}, {60, 64}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.node.setPendingMode(c.mode);
        rig.node.setExtraOctaves(c.extraOctaves);
        rig.node.setPatternFlags(false, c.removeRepeats, false);
        for (std::int32_t key : c.keys) {
            rig.key(NoteEvent::NOTE_ON, key);
        }
        // The keys reach the node through processf, so the pattern is there to read only after a
        // block.
        rig.block();
        std::vector<std::int32_t> pattern;
        for (const auto& entry : rig.node.getPattern()) {
            pattern.push_back(entry.key);
        }
        EXPECT_EQ(pattern, c.pattern);
        EXPECT_EQ(rig.node.getCycleLength(), c.cycle);
    }
}

// Pitch decides first and the channel breaks the tie, whatever the order of pressing: key 55 on
// channel 2, then key 60 on channels 1 and 3. The fourth step of the block begins the cycle again
// with channel 2.
TEST(AbstractArpeggiatorComponentNodeTest, EqualKeysOnDifferentChannelsPlayByChannel)
{
    Rig rig;
    rig.node.setPendingMode(1);
    rig.key(NoteEvent::NOTE_ON, 60, 0.8f, 3);
    rig.key(NoteEvent::NOTE_ON, 60, 0.8f, 1);
    rig.key(NoteEvent::NOTE_ON, 55, 0.8f, 2);
    rig.block();
    std::vector<std::int32_t> channels;
    for (const Played& played : rig.out) {
        if (played.kind == NoteEvent::NOTE_ON) {
            channels.push_back(played.channel);
        }
    }
    EXPECT_EQ(channels, (std::vector<std::int32_t>{2, 1, 3, 2}));
}

// A first key just behind a grid point still plays at once, while a later one waits for the next
// point. An offset of 1/64 beat is one frame; 1/16 beat is 4 frames, which leaves 12 of the 16 to
// the next point.
TEST(AbstractArpeggiatorComponentNodeTest, FirstKeysAlignToTheGridWithAGrace)
{
    struct Case {
        const char* name;
        std::int64_t offset;
        bool freeRunning;
        std::int64_t firstFrame;
    };
    // The key falls at frame 0 of the block at position 1 beat + offset; the grid is a quarter beat.
    const Case cases[] = {
        {"1/64 beat late plays at once", BEAT / 64, false, 64},
        {"1/16 beat late waits for the next point", BEAT / 16, false, 64 + 12},
        {"free running plays at once", BEAT / 16, true, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.node.freeRunning = c.freeRunning;
        // The offset is set before the first block and so shifts the later ones too. That first
        // block runs without keys, which puts the key at frame 64 of the rig.
        rig.position = c.offset;
        rig.block();
        rig.key(NoteEvent::NOTE_ON, 60);
        rig.block();
        ASSERT_FALSE(rig.onFrames().empty());
        EXPECT_EQ(rig.onFrames()[0], c.firstFrame);
    }
}

TEST(AbstractArpeggiatorComponentNodeTest, MissedStepsCatchUpOneFramePerStep)
{
    Rig rig;
    rig.node.gate = 8.0;   // 8 steps: notes still sound once the key is released
    rig.key(NoteEvent::NOTE_ON, 60);
    rig.block();
    rig.key(NoteEvent::NOTE_OFF, 60);
    rig.blocks(1);
    // Drops the events of the first two blocks, so that the first frame read below belongs to the
    // third.
    rig.out.clear();
    // Two steps fell due while no key was held: they are taken at frames 128 and 129, then the grid again.
    rig.key(NoteEvent::NOTE_ON, 62);
    rig.block();
    const std::vector<std::int64_t> frames = rig.onFrames();
    ASSERT_GE(frames.size(), 4u);
    // Overdue steps do not fall on one frame together. Each takes a frame of its own, which gives
    // four note-ons on consecutive frames where the plain grid would put them 16 apart.
    EXPECT_EQ(frames[0], 128);
    EXPECT_EQ(frames[1], 129);
    EXPECT_EQ(frames[2], 130);
    EXPECT_EQ(frames[3], 131);
}

// Computes the shuffled times with a small model of its own and expects the node to hit the same
// frames.
TEST(AbstractArpeggiatorComponentNodeTest, ShuffleDelaysTheOffBeatSteps)
{
    Rig rig;
    rig.node.shuffle = true;
    rig.context.mGrooveShuffleRate = 2.0;
    rig.context.mGrooveShuffleAmount = 1.0;
    rig.key(NoteEvent::NOTE_ON, 60);
    rig.blocks(2);
    // The plain rule: a step on grid point g sounds at the first frame whose position, less the shift
    // (0.5 - 0.5 cos(4 pi frac x)) / 8 beats, reaches g: late between the beat and the half beat, on time on both.
    const auto shifted = [](std::int64_t frame) {
        const std::int64_t position = frame * PER_FRAME;
        const double fraction = std::fmod(static_cast<double>(position) / static_cast<double>(BEAT), 1.0);
        // The shift is largest a quarter beat in: at frame 16 the cosine is -1 and the shift 1/8
        // beat, or 8 frames. It shrinks from there, so the step due at 16 sounds at frame 22,
        // where 22 less about 5.5 first reaches 16.
        const double shift = (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * fraction * 2.0)) * 0.125;
        return position - static_cast<std::int64_t>(shift * static_cast<double>(BEAT));
    };
    std::vector<std::int64_t> expected;
    for (std::int64_t frame = 0, grid = 0; frame < 128; ++frame) {
        // One step at most is taken per frame, and the grid moves on only when a step is taken.
        if (shifted(frame) >= grid) {
            expected.push_back(frame);
            grid += BEAT / 4;
        }
    }
    EXPECT_EQ(rig.onFrames(), expected);
    ASSERT_GE(expected.size(), 4u);
    // These fixed points guard the model itself: without them, a model and a node that both left
    // out the shuffle would agree.
    EXPECT_EQ(expected[0], 0);
    EXPECT_GT(expected[1], 16);
    EXPECT_EQ(expected[2], 32);
}

// Two keys are needed here. With one key the second step would end the first note at frame 16 in
// both cases, because a key played again ends its older note.
TEST(AbstractArpeggiatorComponentNodeTest, GatesOverlapOnlyWhenAllowed)
{
    for (const bool overlapping : {false, true}) {
        SCOPED_TRACE(overlapping);
        Rig rig;
        rig.node.gate = 1.5;
        rig.node.overlapping = overlapping;
        rig.node.setPendingMode(1);
        rig.key(NoteEvent::NOTE_ON, 60);
        rig.key(NoteEvent::NOTE_ON, 64);
        rig.blocks(2);
        // The first note, key 60 at frame 0, ends after one step (16 frames) or one and a half (24).
        std::int64_t end = -1;
        // Takes the first note-off of key 60 and stops, since the key is played again at frame 32
        // and gets further note-offs.
        for (const Played& played : rig.out) {
            if (played.kind == NoteEvent::NOTE_OFF && played.key == 60) {
                end = played.frame;
                break;
            }
        }
        EXPECT_EQ(end, overlapping ? 24 : 16);
    }
}

// With a gate of two steps the first note would last until frame 32, so its end at frame 16 comes
// from the repeat alone. The order matters to a receiver, which could take a note-off after the
// new note-on as the end of the new note.
TEST(AbstractArpeggiatorComponentNodeTest, AKeyPlayedAgainEndsBeforeItStartsAgain)
{
    Rig rig;
    rig.node.gate = 2.0;
    rig.key(NoteEvent::NOTE_ON, 60);
    rig.block();
    // Frame 16: the second step's 60 ends the first's, then starts.
    std::vector<std::int32_t> at16;
    for (const Played& played : rig.out) {
        if (played.frame == 16) {
            at16.push_back(played.kind);
        }
    }
    EXPECT_EQ(at16, (std::vector<std::int32_t>{NoteEvent::NOTE_OFF, NoteEvent::NOTE_ON}));
}

TEST(AbstractArpeggiatorComponentNodeTest, ExpressionsAndPressureReachThePlayedKeys)
{
    Rig rig;
    rig.node.transpose = 12;
    // A gate of 0.9 ends the note of frame 64 after 14.4 frames, ahead of the next step at frame
    // 80. No note-off falls on frame 80, and the count of three events below relies on that.
    rig.node.gate = 0.9;
    rig.key(NoteEvent::NOTE_ON, 60, 0.5f);
    rig.block();
    rig.out.clear();
    // Timbre of the held key goes to the sounding note (60 + 12) and is stored; pressure becomes velocity.
    rig.key(NoteEvent::TIMBRE_EXPRESSION, 60, 0.25f, 0, 3 * 256);
    rig.key(NoteEvent::PRESSURE_EXPRESSION, 60, 0.75f, 0, 3 * 256);
    rig.block();
    const auto timbre = std::find_if(rig.out.begin(), rig.out.end(),
                                     [](const Played& p) { return p.kind == NoteEvent::TIMBRE_EXPRESSION; });
    ASSERT_NE(timbre, rig.out.end());
    EXPECT_EQ(timbre->key, 72);
    EXPECT_EQ(timbre->frame, 64 + 3);
    // The pressure has replaced the velocity of 0.5 that the key was pressed with, so later steps
    // use it.
    EXPECT_EQ(rig.node.getHeld(0).velocity, 0.75f);
    // The next step: note-on at the pressure's velocity, then pressure and timbre at once.
    std::vector<Played> step;
    for (const Played& played : rig.out) {
        if (played.frame == 80) {
            step.push_back(played);
        }
    }
    ASSERT_EQ(step.size(), 3u);
    EXPECT_EQ(step[0].kind, NoteEvent::NOTE_ON);
    EXPECT_FLOAT_EQ(step[0].value, 0.75f);
    EXPECT_EQ(step[1].kind, NoteEvent::PRESSURE_EXPRESSION);
    EXPECT_EQ(step[2].kind, NoteEvent::TIMBRE_EXPRESSION);
}

// The node holds 32 keys, here 40 to 71. Key 72 finds no place, so its note-off must pass through
// at its own time, as must an event that is no note.
TEST(AbstractArpeggiatorComponentNodeTest, KeysPastTheThirtySecondAndOtherEventsPass)
{
    Rig rig;
    for (std::int32_t key = 0; key < 33; ++key) {
        rig.key(NoteEvent::NOTE_ON, 40 + key);
    }
    rig.block();
    EXPECT_EQ(rig.node.getHeldCount(), 32);
    rig.out.clear();
    rig.key(NoteEvent::NOTE_OFF, 72, 0.0f, 0, 5 * 256);   // the 33rd key
    rig.key(NoteEvent::WRAPPED_MIDI_EVENT, 0, 0.0f, 0, 9 * 256);
    rig.block();
    std::vector<std::pair<std::int32_t, std::int64_t>> passed;
    for (const Played& played : rig.out) {
        // Leaves out what the steps themselves produce: the note-ons, and note-offs of keys other
        // than 72. No step plays key 72, because it isn't held and nothing is transposed.
        if (played.kind != NoteEvent::NOTE_ON && !(played.kind == NoteEvent::NOTE_OFF && played.key != 72)) {
            passed.emplace_back(played.kind, played.frame);
        }
    }
    EXPECT_EQ(passed, (std::vector<std::pair<std::int32_t, std::int64_t>>{
                          {NoteEvent::NOTE_OFF, 64 + 5}, {NoteEvent::WRAPPED_MIDI_EVENT, 64 + 9}}));
}

// A stopped transport and the release message must have the same effect. The gate of three steps
// lets notes from the first block sound beyond frame 64, so that there is something to end.
TEST(AbstractArpeggiatorComponentNodeTest, StopAndReleaseEndEveryNoteAndForgetTheKeys)
{
    for (const bool byMessage : {false, true}) {
        SCOPED_TRACE(byMessage);
        Rig rig;
        rig.node.gate = 3.0;
        rig.node.setPendingMode(1);
        rig.key(NoteEvent::NOTE_ON, 60);
        rig.key(NoteEvent::NOTE_ON, 64);
        rig.block();
        rig.out.clear();
        if (byMessage) {
            rig.node.handleMessage(Node::RELEASE_NOTES_MESSAGE, nullptr);
        } else {
            rig.context.playing = false;
        }
        rig.block();
        EXPECT_EQ(rig.node.getHeldCount(), 0);
        EXPECT_TRUE(rig.node.getPlayingNotes().empty());
        ASSERT_FALSE(rig.out.empty());
        // All that the block puts out are note-offs on its first frame; a step played after the
        // release would show up here as a note-on.
        for (const Played& played : rig.out) {
            EXPECT_EQ(played.kind, NoteEvent::NOTE_OFF);
            EXPECT_EQ(played.frame, 64);
        }
    }
}

// Keys pressed while the transport stands still are kept for the start, unlike those held at the
// moment it stops.
TEST(AbstractArpeggiatorComponentNodeTest, TransportStartRealignsAndKeepsTheKeys)
{
    Rig rig;
    rig.context.playing = false;
    rig.key(NoteEvent::NOTE_ON, 60);
    rig.key(NoteEvent::NOTE_ON, 64);
    rig.blocks(2);
    rig.out.clear();
    rig.context.playing = true;
    rig.position = BEAT + BEAT / 8;   // between grid points: the first step waits for 1 1/4 beats
    rig.block();
    EXPECT_EQ(rig.node.getHeldCount(), 2);
    const std::vector<std::int64_t> frames = rig.onFrames();
    ASSERT_FALSE(frames.empty());
    // The rig's frames count blocks and don't follow the changed position: two blocks make 128,
    // and the eighth of a beat to the next grid point adds 8.
    EXPECT_EQ(frames[0], 128 + 8);
    EXPECT_EQ(rig.onKeys()[0], 60);   // "flow" from the first entry again
}

TEST(AbstractArpeggiatorComponentNodeTest, HumanizeSpreadsStepsAroundTheGrid)
{
    {
        // Without humanizing, each step lies exactly on the grid; this is the measure for the rest
        // of the test.
        Rig rig;
        rig.key(NoteEvent::NOTE_ON, 60);
        rig.blocks(4);
        for (const std::int64_t frame : rig.onFrames()) {
            EXPECT_EQ(frame % 16, 0);
        }
    }
    ScriptedArpeggiator node;
    node.humanizeAmount = 1.0;
    double sum = 0.0;
    constexpr int DRAWS = 4000;
    for (int draw = 0; draw < DRAWS; ++draw) {
        const double offset = node.nextHumanizeOffset();
        ASSERT_LE(std::fabs(offset), 1.0);
        sum += offset;
    }
    // Mean 0 with deviation 0.14: the mean of 4,000 draws stays well within 0.01.
    EXPECT_LT(std::fabs(sum / DRAWS), 0.01);
    // Steps land within 0.7 of a step of their grid point.
    Rig rig;
    rig.node.humanizeAmount = 1.0;
    rig.key(NoteEvent::NOTE_ON, 60);
    rig.blocks(8);
    const std::vector<std::int64_t> frames = rig.onFrames();
    ASSERT_GE(frames.size(), 20u);
    // The index of a note stands for its grid point, so a lost or doubled step would put the later
    // ones a whole step off. The allowance of 12 frames is 0.7 * 16 = 11.2 rounded up.
    for (std::size_t index = 1; index < frames.size(); ++index) {
        const std::int64_t grid = static_cast<std::int64_t>(index) * 16;
        EXPECT_LE(std::llabs(frames[index] - grid), 12) << index;
    }
}

// Disabling takes effect in two stages: one block still written by the node, which has a note to
// end, then the input handed on directly.
TEST(AbstractArpeggiatorComponentNodeTest, DisablingWithKeysHeldReleasesThenPassesTheInput)
{
    Rig rig;
    rig.node.gate = 3.0;
    rig.key(NoteEvent::NOTE_ON, 60);
    rig.block();
    rig.out.clear();
    rig.node.setEnabled(false);
    // The next block ends the notes and passes its input through the own buffer; the one after reads the input.
    rig.key(NoteEvent::NOTE_ON, 62, 0.5f, 0, 4 * 256);
    rig.block();
    // One note-off is enough although four steps were played, because each step on key 60 ended
    // the note before it.
    ASSERT_EQ(rig.out.size(), 2u);
    EXPECT_EQ(rig.out[0].kind, NoteEvent::NOTE_OFF);
    EXPECT_EQ(rig.out[0].frame, 64);
    EXPECT_EQ(rig.out[1].kind, NoteEvent::NOTE_ON);
    EXPECT_EQ(rig.out[1].key, 62);
    EXPECT_EQ(rig.node.getOutport(0)->findBuffer(), &rig.node.getNotes());
    rig.block();
    // Now the outport answers the input's own buffer, so events pass without a copy. Enabling goes
    // back to the node's buffer at once, before another block runs.
    EXPECT_EQ(rig.node.getOutport(0)->findBuffer(), rig.input.getBuffer());
    rig.node.setEnabled(true);
    EXPECT_EQ(rig.node.getOutport(0)->findBuffer(), &rig.node.getNotes());
}

// Gives the node values outside its ranges, several at a time, and expects a limited or refused
// value for each and still a note in the first block.
TEST(AbstractArpeggiatorComponentNodeTest, OutsideValuesStayDefined)
{
    Rig rig;
    rig.node.setPendingMode(99);
    rig.node.stepLength = 0;          // a modulo by zero unless limited
    rig.node.gate = std::nan("");
    rig.node.humanizeAmount = std::nan("");
    rig.node.transpose = -80;         // 60 - 80 = -20 folds to pitch class 4
    rig.node.setAlignmentDelay(INT32_MAX);
    rig.key(NoteEvent::NOTE_ON, 60, 0.8f, 0, 3 * 256 + 17);   // between frames
    rig.key(NoteEvent::NOTE_ON, 200);                          // no key
    rig.key(NoteEvent::NOTE_ON, 62, 0.8f, 40);                 // no channel
    rig.block();
    // Mode 99 is limited to the last mode, 16. Key 200 and channel 40 are refused and not wrapped,
    // which leaves key 60 as the one held key.
    EXPECT_EQ(rig.node.getMode(), 16);
    EXPECT_EQ(rig.node.getHeldCount(), 1);
    const std::vector<std::int32_t> keys = rig.onKeys();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], 4);
}

TEST(AbstractArpeggiatorComponentNodeTest, TheAudioThreadNeverAllocates)
{
    Rig rig;
    rig.node.setPendingMode(Node::MODE_ALL);
    rig.node.setExtraOctaves(10);
    rig.node.gate = 8.0;
    // A first block runs before the counting starts, so that what the node sets up once is not
    // counted.
    rig.block();
    const engine::tests::AllocationCounter heap;
    for (std::int32_t key = 0; key < 32; ++key) {
        rig.key(NoteEvent::NOTE_ON, 10 + key, 0.5f, key % 16);
    }
    // processf is called directly because block() would collect events in a growing vector, and
    // those allocations would be counted as well.
    rig.node.processf(&rig.context);
    rig.input.getBuffer()->clear();
    for (int block = 0; block < 8; ++block) {
        rig.node.processf(&rig.context);
    }
    EXPECT_EQ(heap.getCount(), 0u);
    // Shows that the node was under load while it was measured: in this mode each step plays the
    // whole pattern, up to 32 * 11 = 352 notes, and the gate of 8 steps keeps them sounding.
    EXPECT_GT(rig.node.getPlayingNotes().size(), 100u);
}

} // namespace
} // namespace kst::core
