// The note latch against a plain model of its rules in the test: seeded streams of presses and releases in every
// mode, mono or not, compared event by event; then the cases the rules single out (the velocity threshold,
// toggling, chords, mono, the 33rd note), the releases (transport stop, request, mono with two latched,
// disabling) and the count in a real shared-memory segment, written only in blocks where it changed. The audio
// thread allocates nothing.
#include "engine/notes/NoteLatchComponentNode.h"
#include "engine/notes/tests/NotesTestModel.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/RecordAccess.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"


#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace kst::core {
namespace {

using engine::NoteEvent;
using Node = NoteLatchComponentNode;
constexpr std::int32_t ON = NoteEvent::NOTE_ON;
constexpr std::int32_t OFF = NoteEvent::NOTE_OFF;

// An event reduced to plain fields that the rig and the model both produce, so that their outputs
// can be compared directly. Times count 1/256 of a frame.
struct Note {
    std::int32_t time;
    std::int32_t kind;
    std::int32_t channel;
    std::int32_t key;
    float value;

    // The velocities are compared exactly, without a tolerance. That works because the latch hands
    // a note-on's velocity through unchanged and gives its own note-offs exactly 0.
    friend bool operator==(const Note& a, const Note& b)
    {
        return std::tie(a.time, a.kind, a.channel, a.key, a.value) == std::tie(b.time, b.kind, b.channel, b.key, b.value);
    }
};

// Picked up by the test library when a comparison fails, so the report shows readable events in
// place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Note& note)
{
    return out << "{" << note.time << " " << (note.kind == ON ? "on" : note.kind == OFF ? "off" : "other") << " ch"
               << note.channel << " " << note.key << " " << note.value << "}";
}

using Notes = std::vector<Note>;

/// The latch's rules, written from their description with plain containers.
struct LatchModel {
    Node::Settings settings;
    // Channel and key of each latched note. The order counts: releaseAll emits its note-offs in
    // this order, and the node's output is compared with it event by event.
    std::vector<std::pair<std::int32_t, std::int32_t>> latched;
    // True from the press that opens a chord until that same key is released. While it is true,
    // further presses join the chord; the other keys' releases don't matter.
    bool chordHeld = false;
    std::int32_t chordKey = -1;
    std::int32_t chordChannel = -1;
    Notes out;

    // Also closes the chord, so the next press in chord mode opens a new one. A caller that is
    // just opening a chord must therefore set chordHeld after this call.
    void releaseAll(std::int32_t time)
    {
        for (const auto& [channel, key] : latched) {
            out.push_back({time, OFF, channel, key, 0.0f});
        }
        latched.clear();
        chordHeld = false;
    }
    // Fills the gap with the last entry, which changes the order: from 60, 64, 67, unlatching 60
    // leaves 67, 64, and a later releaseAll ends 67 first. The result tells toggle mode whether
    // the press was used up by ending a note.
    bool unlatch(std::int32_t channel, std::int32_t key, std::int32_t time)
    {
        for (std::size_t index = 0; index < latched.size(); ++index) {
            if (latched[index] == std::make_pair(channel, key)) {
                latched[index] = latched.back();
                latched.pop_back();
                out.push_back({time, OFF, channel, key, 0.0f});
                return true;
            }
        }
        return false;
    }
    void latch(const Note& note)
    {
        if (settings.mono) {
            releaseAll(note.time);
        } else {
            // A key pressed again gets its note-off before the new note-on, so no note stands in
            // the list twice. Doing this before the size check also lets a repeated key in when
            // the list is full: 32 drops to 31, then the note is added.
            unlatch(note.channel, note.key, note.time);
            if (latched.size() >= 32) {
                return;
            }
        }
        latched.emplace_back(note.channel, note.key);
        out.push_back(note);
    }
    // Forced releases come first, at time 0, so their note-offs precede what the block's own
    // events cause.
    Notes block(const Notes& input, bool release = false)
    {
        out.clear();
        // More than one latched note under mono can only stem from a time before mono was on,
        // since latch itself keeps a single note there.
        if ((settings.mono && latched.size() > 1) || release) {
            releaseAll(0);
        }
        for (const Note& note : input) {
            if (note.kind != ON && note.kind != OFF) {
                out.push_back(note);
            } else if (settings.mode == Node::VELOCITY) {
                // With a threshold of 64, velocity 0.51 gives 64.77 and latches, while 0.5 gives
                // 63.5 and only unlatches its key. Note-offs match neither branch and vanish.
                if (note.kind == ON && note.value * 127.0f >= static_cast<float>(settings.velocityThreshold)) {
                    latch(note);
                } else if (note.kind == ON) {
                    unlatch(note.channel, note.key, note.time);
                }
            } else if (settings.mode == Node::TOGGLE) {
                // unlatch runs as part of the condition: if the key was latched, the press ends it
                // and nothing is latched; otherwise the press latches it.
                if (note.kind == ON && !unlatch(note.channel, note.key, note.time)) {
                    latch(note);
                }
            } else if (note.kind == OFF) {
                // Only the key that opened the chord closes it, and closing emits nothing: the
                // notes sound on until the next press.
                if (!settings.mono && note.key == chordKey && note.channel == chordChannel) {
                    chordHeld = false;
                }
            } else {
                // The opening press ends the previous chord at its own time, just before its own
                // note-on. In mono each press counts as an opening one.
                if (!chordHeld || settings.mono) {
                    releaseAll(note.time);
                    chordHeld = true;
                    chordKey = note.key;
                    chordChannel = note.channel;
                }
                latch(note);
            }
        }
        return out;
    }
};

// Runs one latch node block by block, outside any graph. A block fills the input buffer, calls the
// node's current process function and copies the output into plain notes; the input must be
// connected and the function refreshed before the first block.
struct Rig {
    explicit Rig(Node::Settings settings = {true, Node::CHORD, 64, false}, EngineSharedMemoryHelperNode* helper = nullptr)
        : node(nullptr, settings, helper)
    {
        node.connectInport(0, &input);
        node.refreshProcessFunc();
        context.blockFrames = 256;
        // A stopped transport releases latched notes, so the rig starts out playing and a test
        // stops it on purpose.
        context.playing = true;
    }

    Notes block(const Notes& notes = {})
    {
        auto& events = *input.getEvents<NoteEvent>();
        events.clear();
        for (const Note& note : notes) {
            events.add(NoteEvent(note.time, note.kind, note.channel, note.key, note.value));
        }
        {
            // The counter lives only around the process call, so the vectors the test builds
            // before and after don't count as the node's allocations.
            const engine::tests::AllocationCounter counter;
            // Fetched anew for each block, because a message sent in between may have led to
            // another function.
            node.getProcessFunc()(&context);
            allocations += counter.getCount();
        }
        // The output is looked up after processing, since a disabled latch points it at the
        // input's buffer. A missing buffer reads as no events.
        const auto* out = noteEventsOf(node.getNoteOutput());
        Notes result;
        for (std::uint32_t index = 0; out != nullptr && index < out->getCount(); ++index) {
            const NoteEvent& event = (*out)[index];
            result.push_back({event.time, event.eventType, event.channel, event.key, event.value});
        }
        return result;
    }
    void send(std::uint32_t id, bool value)
    {
        engine::Arguments arguments;
        arguments.addBool(value);
        node.handleMessage(id, &arguments);
    }
    void send(std::uint32_t id, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        node.handleMessage(id, &arguments);
    }

    // Declared before the node so that it outlives it; the node is connected to this object by
    // address.
    engine::EventOutport input{std::make_unique<engine::EventBuffer<NoteEvent>>(256)};
    Node node;
    engine::Context context;
    std::size_t allocations = 0;
};

// The default velocity 0.8 gives 101.6 on the 127 scale, well above the threshold of 64 these
// tests use.
Note on(std::int32_t key, std::int32_t time = 0, float velocity = 0.8f, std::int32_t channel = 0)
{
    return {time, ON, channel, key, velocity};
}

Note off(std::int32_t key, std::int32_t time = 0, std::int32_t channel = 0)
{
    return {time, OFF, channel, key, 0.0f};
}

TEST(NoteLatchComponentNodeTest, SeededStreamsInEveryModeFollowTheModel)
{
    for (const std::int32_t mode : {Node::CHORD, Node::TOGGLE, Node::VELOCITY}) {
        for (const bool mono : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " mono " << mono);
            const Node::Settings settings{true, mode, 64, mono};
            Rig rig(settings);
            LatchModel model{settings};
            // Each pair of mode and mono gets its own fixed seed, so a failing block comes back in
            // the next run.
            std::mt19937 random(static_cast<std::uint32_t>(mode * 2 + mono + 1));
            for (int block = 0; block < 400; ++block) {
                Notes input;
                const int count = static_cast<int>(random() % 5);
                for (int k = 0; k < count; ++k) {
                    // 48 keys on two channels make 96 different notes, enough to overfill the 32
                    // places and few enough for keys to repeat.
                    const auto key = static_cast<std::int32_t>(random() % 48);
                    const auto channel = static_cast<std::int32_t>(random() % 2);
                    // Events lie at least 39 frames apart and in rising order. The fourth falls
                    // into frame 120, so all fit in the 256-frame block.
                    const auto time = static_cast<std::int32_t>(k * 40 * 256 + random() % 256);
                    // Out of seven outcomes three are presses, three are releases and one is a
                    // pressure event that must pass through.
                    const std::uint32_t kind = random() % 7;
                    if (kind < 3) {
                        input.push_back(on(key, time, static_cast<float>(random() % 128) / 127.0f, channel));
                    } else if (kind < 6) {
                        input.push_back(off(key, time, channel));
                    } else {
                        input.push_back({time, NoteEvent::PRESSURE_EXPRESSION, channel, key, 0.5f});
                    }
                }
                // Stops at the first difference: once the two states have parted, later blocks
                // would only repeat the failure.
                ASSERT_EQ(rig.block(input), model.block(input)) << "block " << block;
                ASSERT_EQ(rig.node.getLatchedCount(), static_cast<std::int32_t>(model.latched.size()));
            }
            EXPECT_EQ(rig.allocations, 0u);
        }
    }
}

TEST(NoteLatchComponentNodeTest, TheRulesSingledOut)
{
    {
        SCOPED_TRACE("velocity: 0.5 (63.5) unlatches, 0.51 latches");
        Rig rig({true, Node::VELOCITY, 64, false});
        EXPECT_EQ(rig.block({on(60, 0, 0.51f), off(60, 512)}), (Notes{on(60, 0, 0.51f)}));
        // The soft press itself is not passed on; its time, 256, becomes that of the note-off.
        EXPECT_EQ(rig.block({on(60, 256, 0.5f)}), (Notes{off(60, 256)}));
        EXPECT_EQ(rig.block({on(62, 0, 0.5f)}), Notes{});
        EXPECT_EQ(rig.node.getLatchedCount(), 0);
    }
    {
        SCOPED_TRACE("toggle: the second press ends the note, releases never do");
        Rig rig({true, Node::TOGGLE, 64, false});
        EXPECT_EQ(rig.block({on(60, 0), off(60, 1024)}), (Notes{on(60, 0)}));
        EXPECT_EQ(rig.block({off(60, 0)}), Notes{});
        EXPECT_EQ(rig.block({on(60, 768)}), (Notes{off(60, 768)}));
    }
    {
        SCOPED_TRACE("chord: 60 64 67 latch together; 62 after releasing 60 ends them at its time");
        Rig rig;
        EXPECT_EQ(rig.block({on(60, 0), on(64, 256), on(67, 512)}), (Notes{on(60, 0), on(64, 256), on(67, 512)}));
        // Releasing 60 closes the chord without ending it, which the count of 3 confirms.
        EXPECT_EQ(rig.block({off(60, 0), off(64, 256), off(67, 512)}), Notes{});
        EXPECT_EQ(rig.node.getLatchedCount(), 3);
        EXPECT_EQ(rig.block({on(62, 1280)}),
                  (Notes{off(60, 1280), off(64, 1280), off(67, 1280), on(62, 1280)}));
        EXPECT_EQ(rig.node.getLatchedCount(), 1);
    }
    {
        SCOPED_TRACE("mono: each note-on ends the one before; two in one block in order");
        Rig rig({true, Node::TOGGLE, 64, true});
        // 62 is not latched yet, so toggle mode latches it, and mono first ends 60 at the same
        // time, 512.
        EXPECT_EQ(rig.block({on(60, 0), on(62, 512)}), (Notes{on(60, 0), off(60, 512), on(62, 512)}));
        EXPECT_EQ(rig.block({on(64, 256)}), (Notes{off(62, 256), on(64, 256)}));
        EXPECT_EQ(rig.node.getLatchedCount(), 1);
    }
    {
        SCOPED_TRACE("a 33rd note is dropped; other kinds pass unchanged");
        Rig rig({true, Node::TOGGLE, 64, false});
        Notes presses;
        // Keys 40 to 72, one per frame. The list is full after key 71, so the press of 72 leaves
        // no trace in the output.
        for (std::int32_t key = 0; key < 33; ++key) {
            presses.push_back(on(key + 40, key * 256));
        }
        const Notes out = rig.block(presses);
        EXPECT_EQ(out, Notes(presses.begin(), presses.begin() + 32));
        EXPECT_EQ(rig.node.getLatchedCount(), 32);
        const Note pressure{0, NoteEvent::PRESSURE_EXPRESSION, 0, 40, 0.25f};
        EXPECT_EQ(rig.block({pressure}), Notes{pressure});
    }
}

TEST(NoteLatchComponentNodeTest, StopsRequestsMonoAndDisablingReleaseAtTimeZero)
{
    const Notes chord{on(60), on(64, 256)};
    // Both note-offs come at time 0 in latching order, although 64 was pressed a frame after 60.
    const Notes released{off(60), off(64)};
    {
        SCOPED_TRACE("transport stop");
        Rig rig;
        rig.block(chord);
        rig.context.playing = false;
        EXPECT_EQ(rig.block(), released);
        // The stop releases once; a second stopped block has nothing left to end.
        EXPECT_EQ(rig.block(), Notes{});
    }
    {
        SCOPED_TRACE("request");
        Rig rig;
        rig.block(chord);
        rig.node.handleMessage(Node::RELEASE_NOTES_MESSAGE, nullptr);
        // The request waits for the next block and acts before that block's own press, which then
        // opens a new chord.
        EXPECT_EQ(rig.block({on(67, 512)}), (Notes{off(60), off(64), on(67, 512)}));
    }
    {
        SCOPED_TRACE("mono with two latched");
        Rig rig;
        rig.block(chord);
        rig.send(Node::MONO_MESSAGE, true);
        // Switching to mono releases in the next block even though no key is pressed in it.
        EXPECT_EQ(rig.block(), released);
    }
    {
        SCOPED_TRACE("disabled with notes latched: released, the input copied, then the input itself");
        Rig rig;
        rig.block(chord);
        rig.send(Node::ENABLED_MESSAGE, false);
        // Still engaged although disabled, because the two latched notes need one more block to be
        // ended.
        EXPECT_TRUE(rig.node.isEngaged());
        // The input's note-off at 768 shows that the latch no longer acts: in chord mode it would
        // have been swallowed.
        EXPECT_EQ(rig.block({on(72, 512), off(72, 768)}), (Notes{off(60), off(64), on(72, 512), off(72, 768)}));
        EXPECT_EQ(rig.node.getLatchedCount(), 0);
        EXPECT_EQ(rig.block({on(74, 256)}), (Notes{on(74, 256)}));
        // With nothing left to release, the output is the input's own buffer, compared by address,
        // and no event is copied. Enabling switches back to the node's buffer at once, before
        // another block runs.
        EXPECT_EQ(rig.node.getNoteOutput()->findBuffer(), rig.input.getBuffer());
        rig.send(Node::ENABLED_MESSAGE, true);
        EXPECT_EQ(rig.node.getNoteOutput()->findBuffer(),
                  static_cast<const engine::EventBufferBase*>(&rig.node.getNotes()));
    }
}

TEST(NoteLatchComponentNodeTest, TheCountGoesToASharedMemoryRecordOnlyInBlocksWhereItChanged)
{
    const tests::SharedRecord shared("note-latch-test-", Node::RECORD_SIZE);
    void* record = shared.record;
    ASSERT_NE(record, nullptr);
    const auto count = [&shared] { return shared.load(); };
    // Writes a number the count can never take. Finding it after a block proves that the node did
    // not write.
    const auto mark = [record] { storeField<std::int32_t>(record, 0, -7); };

    auto* helper = new EngineSharedMemoryHelperNode(nullptr);
    helper->setSlotAddress(record);
    Rig rig({true, Node::CHORD, 64, false}, helper);
    mark();
    rig.block({on(60), on(64), on(67)});
    EXPECT_EQ(count(), 3);
    mark();
    // Releases leave all three notes latched, so the count stays 3 and the mark must survive.
    rig.block({off(60), off(64), off(67)});
    EXPECT_EQ(count(), -7) << "unchanged: not written";
    rig.block({on(62, 512)});
    EXPECT_EQ(count(), 1);
    rig.send(Node::ENABLED_MESSAGE, false);
    rig.block();
    // The block after disabling ends the last note, and the change from 1 to 0 is written too.
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(NoteLatchComponentNodeTest, OutsideValuesStayDefined)
{
    // An unknown mode latches as chords; notes outside the keyboard or the channels pass as they are.
    Rig rig({true, 7, 64, false});
    EXPECT_EQ(rig.block({on(60), on(64)}), (Notes{on(60), on(64)}));
    // Key 200, channel 16 and key -1 each lie just or far outside the ranges 0 to 127 and 0 to 15.
    // Even the note-off passes, which chord mode would drop for a valid key, and the count stays
    // at 2.
    const Notes strange{on(200, 256), {512, ON, 16, 60, 0.5f}, off(-1, 768)};
    EXPECT_EQ(rig.block(strange), strange);
    EXPECT_EQ(rig.node.getLatchedCount(), 2);
}

} // namespace
} // namespace kst::core
