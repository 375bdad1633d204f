/*
 * Checks the note filter, mute and switch processors by comparing their output, written as a
 * compact text. A rig owns one processor, connects its inputs, and on each run() fills them, calls
 * the process function for one block and reads outport 0. That output also goes to a checker that
 * pairs note-ons with note-offs. Processor, checker and allocation count live as long as the rig,
 * so the runs of a test build on each other and their order matters.
 */
#include "engine/processors/NoteProcessors.h"

#include "engine/processors/tests/NoteStreamSupport.h"
#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::int32_t NOTE_STREAM = 12;

/// A filter with ranges and a transposition per channel (channel c adds shifts[c]).
class TestNoteFilter final : public NoteFilterProcessor {
public:
    TestNoteFilter(std::int32_t keyLow, std::int32_t keyHigh, std::int32_t velocityHigh,
                   std::vector<std::int32_t> shifts = {})
        : NoteFilterProcessor({0, {NOTE_STREAM}, {NOTE_STREAM}}), mShifts(std::move(shifts))
    {
        setKeyRange(keyLow, keyHigh);
        setVelocityRange(0, velocityHigh);
    }

    NoteEvent transformNoteOn(const NoteEvent& event) override
    {
        NoteEvent note = event;
        // Channels past the end of the list keep their key: with {7, 12}, key 60 leaves as 67 on
        // channel 0, as 72 on channel 1 and as 60 on channel 2.
        note.key += event.channel < static_cast<std::int32_t>(mShifts.size()) ? mShifts[event.channel] : 0;
        return note;
    }

private:
    std::vector<std::int32_t> mShifts;
};

/// A processor over note sources and a bool stream, one block per run.
struct NoteProcessorRig {
    /// A negative selectorInport leaves the bool stream unconnected.
    NoteProcessorRig(Processor* processor, std::uint32_t noteInputs, std::int32_t selectorInport = -1)
        : processor(processor), sources(noteInputs), selector(createEventBuffer(BOOL_STREAM, 64))
    {
        for (std::uint32_t i = 0; i < noteInputs; ++i) {
            this->processor->connectInport(i, &sources[i].outport);
        }
        if (selectorInport >= 0) {
            this->processor->connectInport(static_cast<std::uint32_t>(selectorInport), &selector);
        }
        this->processor->refreshProcessFunc();
        context.blockFrames = 64;
    }

    /// Runs one block; the selector's events are (time, value).
    std::string run(const std::vector<NoteEvent>& notes, const std::vector<std::pair<std::int32_t, int>>& values = {},
                    const std::vector<NoteEvent>& otherNotes = {})
    {
        sources[0].set(notes);
        if (sources.size() > 1) {
            sources[1].set(otherNotes);
        }
        auto& events = *selector.getEvents<BoolEvent>();
        // Opens the block before its events are added. A run without values leaves the last one in
        // force; the switch tests rely on that when they pass an empty list.
        selector.beginBlock();
        for (const auto& [time, value] : values) {
            events.add(BoolEvent{time, static_cast<std::uint8_t>(value)});
        }
        {
            // The inner scope holds only the process call, so strings and vectors made by the test
            // are not counted.
            const AllocationCounter counter;
            processor->getProcessFunc()(&context);
            allocations += counter.getCount();
        }
        const auto& output = *static_cast<EventOutport*>(processor->getOutport(0))->getEvents<NoteEvent>();
        pairing.take(output);
        return describeNotes(output);
    }

    std::unique_ptr<Processor> processor;
    std::vector<NoteSource> sources;
    DiscreteParameterOutport selector;
    Context context;
    NotePairing pairing;
    std::size_t allocations = 0;
};

// Returns a temporary that is built directly in the caller's variable. A rig may have given its
// processor the address of selector, which a move would change.
NoteProcessorRig filterRig(std::int32_t keyLow, std::int32_t keyHigh, std::int32_t velocityHigh,
                           std::vector<std::int32_t> shifts = {})
{
    return NoteProcessorRig(new TestNoteFilter(keyLow, keyHigh, velocityHigh, std::move(shifts)), 1);
}

NoteProcessorRig muteRig(bool withParameter)
{
    return NoteProcessorRig(ProcessorCreatorSingleton<NoteMuteProcessor>::instance().create({}), 1,
                            withParameter ? 1 : -1);
}

// Inports 0 and 1 carry notes, inport 2 the selector.
NoteProcessorRig switchRig()
{
    return NoteProcessorRig(ProcessorCreatorSingleton<NoteSwitchProcessor>::instance().create(
                                {0, {NOTE_STREAM, NOTE_STREAM, BOOL_STREAM}, {NOTE_STREAM}}),
                            2, 2);
}

// Times count 1/256 of a frame, hence the shift: frame 3 is time 768. The value 0.3 does not show
// in the described text.
NoteEvent expression(std::int32_t frame, std::int32_t key, std::int32_t channel = 0)
{
    return {frame << 8, NoteEvent::TIMBRE_EXPRESSION, channel, key, 0.3f};
}

// The expected texts are nested names in Itanium C++ ABI form, each part behind its length:
// NoteMuteProcessor has 17 characters, NoteSwitchProcessor 19.
TEST(NoteProcessorsTest, FactoryTypeNames)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<NoteMuteProcessor>::instance().getTypeName(),
                 "N6engine17NoteMuteProcessorE");
    EXPECT_STREQ(ProcessorCreatorSingleton<NoteSwitchProcessor>::instance().getTypeName(),
                 "N6engine19NoteSwitchProcessorE");
}

// A note turned away by the range takes its note-off and expressions with it, while the expression
// of key 60 passes because that note is still held from the first run.
TEST(NoteFilterTest, KeyRangeFiltersTheNoteAndWhatBelongsToIt)
{
    NoteProcessorRig rig = filterRig(60, 127, 127);
    EXPECT_EQ(rig.run({noteOn(0, 59), expression(1, 59), noteOn(2, 60)}), "+60@2");
    EXPECT_EQ(rig.run({noteOff(0, 59), expression(1, 60), noteOff(3, 60)}), "~60@1 -60@3");
}

// 0.5 * 127 is 63.5 and truncates to 63, which a limit of 63 lets through; rounding would make it
// 64. 0.51 * 127 is 64.77, so key 62 is dropped.
TEST(NoteFilterTest, VelocityRangeTestsTruncatedMidiVelocity)
{
    NoteProcessorRig rig = filterRig(0, 127, 63);
    EXPECT_EQ(rig.run({noteOn(0, 60, 0.5f), noteOn(0, 62, 0.51f)}), "+60");
    EXPECT_EQ(rig.run({noteOff(0, 60), noteOff(0, 62)}), "-60");
}

TEST(NoteFilterTest, TransposedNotesEndWithTheirOwnChannelsKey)
{
    // Channel 0 up a fifth, channel 1 up an octave: the same input key leaves as two keys.
    NoteProcessorRig rig = filterRig(0, 127, 127, {7, 12});
    EXPECT_EQ(rig.run({noteOn(0, 60, 0.8f, 0), noteOn(0, 60, 0.8f, 1)}), "+67 +c1.72");
    // Both notes came in as key 60, so the channel alone decides that the note-off ends 72 and the
    // expression belongs to 67.
    EXPECT_EQ(rig.run({noteOff(0, 60, 1), expression(0, 60, 0)}), "-c1.72 ~67");
    EXPECT_EQ(rig.run({noteOff(0, 60, 0)}), "-67");
    EXPECT_EQ(rig.pairing.faults, 0u);
    EXPECT_EQ(rig.pairing.sounding(), 0u);
}

// A note-off needs a held note to pass; a choke and a wrapped MIDI event do not. The MIDI event
// passes even with 300 in its key field, outside the range.
TEST(NoteFilterTest, UnmatchedNoteOffsDropChokesPass)
{
    NoteProcessorRig rig = filterRig(0, 127, 127);
    EXPECT_EQ(rig.run({noteOff(0, 60), choke(1, 60),
                       {2 << 8, NoteEvent::WRAPPED_MIDI_EVENT, 0, 300, 0.0f, 0, 0x40B0}}),
              "x60@1 m@2");
}

// 40 blocks of 60 note-ons offer 2400 notes, yet the list has to stop exactly at its limit.
// Allocations are counted from the first run on, so the list cannot grow while processing.
TEST(NoteFilterTest, HeldNotesNeverOutgrowTheirRoom)
{
    NoteProcessorRig rig = filterRig(0, 127, 127);
    std::vector<NoteEvent> notes;
    for (std::int32_t key = 0; key < 60; ++key) {
        notes.push_back(noteOn(0, key));
    }
    for (int block = 0; block < 40; ++block) {
        rig.run(notes);
    }
    const auto& filter = static_cast<const TestNoteFilter&>(*rig.processor);
    EXPECT_EQ(filter.getHeldNotes().size(), NoteFilterProcessor::MAX_HELD_NOTES);
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(NoteMuteTest, MutingEndsHeldNotesAndDropsTheirLaterOffs)
{
    NoteProcessorRig rig = muteRig(true);
    EXPECT_EQ(rig.run({noteOn(0, 60), noteOn(0, 64), noteOn(1, 67), pedal(2, true)}, {{0, 1}}),
              "+60 +64 +67@1 m@2");
    // The 0 arrives at frame 5, but the releases carry no frame mark and so stand at time 0: the
    // value counts for the whole block. The incoming note-off adds no second -60, and the m
    // answers the pedal that was down.
    EXPECT_EQ(rig.run({noteOff(0, 60)}, {{5, 0}}), "-60 -64 -67 m");
    EXPECT_EQ(rig.run({noteOff(0, 64)}, {{0, 1}}), "");
    EXPECT_EQ(rig.pairing.faults, 0u);
}

TEST(NoteMuteTest, ReleasesTheOutputHasNoRoomForWaitForTheNextBlock)
{
    NoteProcessorRig rig = muteRig(true);
    for (std::int32_t first : {20, 40}) {
        std::vector<NoteEvent> notes;
        for (std::int32_t key = first; key < first + 20; ++key) {
            notes.push_back(noteOn(0, key));
        }
        rig.run(notes, {{0, 1}});
    }
    const auto& output = *static_cast<EventOutport*>(rig.processor->getOutport(0))->getEvents<NoteEvent>();
    const std::uint32_t room = output.getCapacity();
    ASSERT_LT(room, 40u);
    rig.run({}, {{0, 0}});
    EXPECT_EQ(output.getCount(), room);
    // Unmuted again: the waiting releases go first, before what this block plays.
    std::string waiting;
    // Releases leave in the order of the notes: with a room of 32, say, keys 20 to 51 go out in
    // the muted block and 52 to 59 wait.
    for (std::uint32_t key = 20 + room; key < 60; ++key) {
        waiting += "-" + std::to_string(key) + " ";
    }
    // 59 is still waiting for its release when it is played again, so that release has to precede
    // the new note-on or the pairing check counts a fault.
    EXPECT_EQ(rig.run({noteOn(3, 59)}, {{0, 1}}), waiting + "+59@3");
    EXPECT_EQ(rig.run({noteOff(0, 59)}, {{0, 1}}), "-59");
    EXPECT_EQ(rig.pairing.faults, 0u);
    EXPECT_EQ(rig.pairing.sounding(), 0u);
    EXPECT_EQ(output.getDroppedCount(), 0u);
}

TEST(NoteMuteTest, ItIsIdleOnlyWhileARunWouldChangeNothing)
{
    NoteProcessorRig rig = muteRig(false);
    const auto& mute = static_cast<const NoteMuteProcessor&>(*rig.processor);
    EXPECT_FALSE(mute.isIdle()) << "a connection releases at the next run";
    rig.run({});
    EXPECT_TRUE(mute.isIdle()) << "connected, but no notes come in";
    rig.sources[0].set({noteOn(0, 60)});
    EXPECT_FALSE(mute.isIdle()) << "a note comes in";
    rig.run({noteOn(0, 60)});
    // An empty block clears input and output, which leaves the held note as the only reason not to
    // be idle.
    rig.run({});
    EXPECT_FALSE(mute.isIdle()) << "a note is held";
    rig.run({noteOff(0, 60)});
    EXPECT_FALSE(mute.isIdle()) << "its note-off is still in the output";
}

TEST(NoteMuteTest, ItSettlesOnceEveryHeldNoteAndPedalWasLetGo)
{
    // Played block by block, then one empty block that clears the output: a mute that holds nothing any more
    // must settle, or its owner never takes its at-rest path again.
    struct Case {
        const char* name;
        std::vector<std::vector<NoteEvent>> blocks;
        bool settled;
    };
    const std::vector<Case> cases = {
        {"a note and its note-off", {{noteOn(0, 60)}, {noteOff(0, 60)}}, true},
        {"one of two channels' notes still held", {{noteOn(0, 60), noteOn(0, 60, 0.8f, 1)}, {noteOff(0, 60)}}, false},
        {"both let go in blocks of their own",
         {{noteOn(0, 60), noteOn(0, 60, 0.8f, 1)}, {noteOff(0, 60)}, {noteOff(0, 60, 1)}},
         true},
        {"a repeated note-on and one note-off", {{noteOn(0, 60), noteOn(4, 60)}, {noteOff(0, 60)}}, true},
        {"a note-off for another key", {{noteOn(0, 60)}, {noteOff(0, 62)}}, false},
        {"the pedal down and up", {{pedal(0, true)}, {pedal(0, false)}}, true},
        {"the pedal still down", {{noteOn(0, 60), pedal(1, true)}, {noteOff(0, 60)}}, false},
    };
    for (const Case& played : cases) {
        SCOPED_TRACE(played.name);
        NoteProcessorRig rig = muteRig(false);
        // Uses up the release that a fresh connection causes, so that only the played blocks
        // decide the result.
        rig.run({});
        for (const auto& block : played.blocks) {
            rig.run(block);
        }
        rig.run({});
        const auto& mute = static_cast<const NoteMuteProcessor&>(*rig.processor);
        EXPECT_EQ(mute.isIdle(), played.settled);
        // A held pedal counts too: in the last case the note is released and only the pedal keeps
        // this true.
        EXPECT_EQ(mute.hasHeldNotes(), !played.settled);
    }
}

TEST(NoteMuteTest, ARepeatedNoteOnEndsTheHeldNoteFirst)
{
    NoteProcessorRig rig = muteRig(false);
    EXPECT_EQ(rig.run({noteOn(0, 60), noteOn(4, 60)}), "+60 -60@4 +60@4");
    EXPECT_EQ(rig.pairing.faults, 0u);
}

TEST(NoteMuteTest, UnconnectedParameterPassesUnlessMutedWhenTrue)
{
    NoteProcessorRig rig = muteRig(false);
    EXPECT_EQ(rig.run({noteOn(0, 60)}), "+60");
    Arguments message;
    message.addBool(true);
    // An unconnected parameter counts as true: by default that passes notes, and after this
    // message it mutes them, so the next block releases 60 and drops 62.
    rig.processor->handleMessage(NoteMuteProcessor::SET_MUTE_WHEN_MESSAGE, &message);
    EXPECT_EQ(rig.run({noteOn(0, 62)}), "-60");
    EXPECT_EQ(rig.run({noteOff(0, 62)}), "");
}

TEST(NoteMuteTest, ReconnectingTheNotesEndsHeldNotes)
{
    NoteProcessorRig rig = muteRig(false);
    rig.run({noteOn(0, 60)});
    NoteSource other;
    rig.processor->connectInport(0, &other.outport);
    rig.processor->connectInport(0, &rig.sources[0].outport);
    EXPECT_EQ(rig.run({noteOn(3, 62)}), "-60 +62@3");
}

TEST(NoteSwitchTest, ASelectorChangeEndsHeldNotesAndSwitchesTheWholeBlock)
{
    NoteProcessorRig rig = switchRig();
    EXPECT_EQ(rig.run({noteOn(0, 50)}, {{0, 0}}, {noteOn(0, 60)}), "+50");
    // The selector changes at frame 32, yet input 1 passes from frame 2 and the note-on of input 0
    // at frame 1 is lost: one value holds for the whole block.
    EXPECT_EQ(rig.run({noteOn(1, 51)}, {{32, 1}}, {noteOn(2, 61)}), "-50 +61@2");
    EXPECT_EQ(rig.run({noteOff(0, 50)}, {}, {noteOff(0, 61)}), "-61");
    EXPECT_EQ(rig.pairing.faults, 0u);
    EXPECT_EQ(rig.pairing.sounding(), 0u);
}

TEST(NoteSwitchTest, AnyNonZeroSelectorSelectsInputOne)
{
    NoteProcessorRig rig = switchRig();
    EXPECT_EQ(rig.run({noteOn(0, 50)}, {{0, 5}}, {noteOn(0, 60)}), "+60");
    // No selector value at all: input 1 as well.
    rig.processor->disconnectInport(2);
    EXPECT_EQ(rig.run({noteOn(0, 51)}, {}, {noteOff(0, 60)}), "-60");
}

TEST(NoteSwitchTest, ReconnectingAnInputEndsHeldNotes)
{
    NoteProcessorRig rig = switchRig();
    EXPECT_TRUE(rig.processor->areInportsReady());
    rig.run({}, {{0, 1}}, {noteOn(0, 60)});
    NoteSource other;
    // The held note came from input 1, yet replacing input 0 ends it, so a new connection on the
    // input that is not selected counts as well.
    rig.processor->connectInport(0, &other.outport);
    EXPECT_EQ(rig.run({}, {}, {noteOn(9, 62)}), "-60 +62@9");
}

} // namespace

} // namespace engine::tests
