/*
 * Feeds note streams into a processor that merges several note inports into one stream in time
 * order and, when a held key is struck again, puts a note-off in front of the new note-on. Each
 * call of the rig's run is one block: it fills the sources, calls the process function and returns
 * the outport's own buffer. Held keys carry over from one run to the next, so tests with several
 * runs depend on their order. The tests also cover growth past the output's capacity, the idle
 * check, allocations and refused port layouts.
 */
#include "engine/processors/NoteMergeProcessor.h"

#include "engine/processors/tests/NoteStreamSupport.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace engine::tests {

namespace {

// The stream code given to every note port here; the last test puts 1 in its place to get a layout
// refused.
constexpr std::int32_t MERGE_NOTES = 12;
using Merge = NoteMergeProcessor<NoteEvent>;

NoteEvent mergeEvent(std::int32_t frame, std::int32_t type, std::int32_t key, float velocity = 0.5f)
{
    // Event times carry eight fraction bits below the frame, so frame 10 is time 2560. The channel
    // is always 0.
    return {frame << 8, type, 0, key, velocity};
}
NoteEvent mergeOn(std::int32_t frame, std::int32_t key, float velocity = 0.5f)
{
    return mergeEvent(frame, NoteEvent::NOTE_ON, key, velocity);
}
NoteEvent mergeOff(std::int32_t frame, std::int32_t key)
{
    return mergeEvent(frame, NoteEvent::NOTE_OFF, key);
}

/// A merge of inports note inports, the first connected ones fed by sources.
struct MergeRig {
    // The sources are sized once and must not be resized afterwards, because the inports are given
    // the addresses of outports inside that vector. Inports from connected upwards stay
    // unconnected.
    MergeRig(std::uint32_t inports, std::uint32_t connected) : sources(connected)
    {
        // The creator's result is cast to the concrete type so that tests can ask for isHeld,
        // holdsAny and isIdle.
        merge.reset(static_cast<Merge*>(ProcessorCreatorSingleton<Merge>::instance().create(
            {0, std::vector<std::int32_t>(inports, MERGE_NOTES), {MERGE_NOTES}})));
        for (std::uint32_t i = 0; i < connected; ++i) {
            merge->connectInport(i, &sources[i].outport);
        }
        merge->refreshProcessFunc();
        context.blockFrames = 64;
    }

    // Takes at most one list per connected source, as the index is not checked; a source without a
    // list keeps the events it had. The result refers to the live output buffer, so read it before
    // the next run replaces its events.
    const EventBuffer<NoteEvent>& run(const std::vector<std::vector<NoteEvent>>& inputs)
    {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            sources[i].set(inputs[i]);
        }
        merge->getProcessFunc()(&context);
        return *static_cast<EventOutport*>(merge->getOutport(0))->getEvents<NoteEvent>();
    }

    std::unique_ptr<Merge> merge;
    std::vector<NoteSource> sources;
    Context context;
};

TEST(NoteMergeProcessorTest, MergesInTimeOrderAndEndsAReStruckKey)
{
    // In the expected text + is a note-on, - a note-off and m a wrapped MIDI event, followed by
    // the key, if there is one, and the frame after @.
    struct Case {
        const char* name;
        std::uint32_t inports;
        std::uint32_t connected;
        std::vector<std::vector<NoteEvent>> inputs;
        std::string expected;
        // Whether key 60 on channel 0 counts as held after the run. With a single inport it is
        // false even after two note-ons, because that layout copies its stream and keeps no record
        // of keys.
        bool held60After;
    };
    // In the first row both note-ons fall on frame 10. Inport 0 goes first and makes key 60 held,
    // so the one from inport 1 is preceded by an inserted note-off: +60 -60 +60, all at frame 10.
    const std::vector<Case> cases = {
        {"one key struck on both inputs", 2, 2, {{mergeOn(10, 60)}, {mergeOn(10, 60)}}, "+60@10 -60@10 +60@10",
         true},
        {"an off goes before an on at the same time", 2, 2, {{mergeOn(5, 61)}, {mergeOff(5, 62)}},
         "-62@5 +61@5", false},
        {"ties otherwise go to the lower inport", 2, 2, {{mergeOff(3, 61)}, {mergeOff(3, 62)}}, "-61@3 -62@3",
         false},
        {"one inport copies a repeated note-on", 1, 1, {{mergeOn(1, 60), mergeOn(2, 60)}}, "+60@1 +60@2", false},
        {"two inports, one unconnected, end it", 2, 1, {{mergeOn(1, 60), mergeOn(2, 60)}}, "+60@1 -60@2 +60@2",
         true},
        {"an off of a key not held passes", 2, 2, {{mergeOff(4, 60)}, {}}, "-60@4", false},
        {"a key struck again later leaves the keys before it as they were", 2, 2,
         {{mergeOn(1, 60), mergeOn(4, 62), mergeOff(5, 60)}, {mergeOn(3, 62)}}, "+60@1 +62@3 -62@4 +62@4 -60@5",
         false},
        {"a key struck again while both inputs go on", 2, 2,
         {{mergeOn(1, 60), mergeOn(3, 60), mergeOff(6, 60)}, {mergeOn(2, 61), mergeOff(5, 61)}},
         "+60@1 +61@2 -60@3 +60@3 -61@5 -60@6", false},
        {"no inport empties the output", 0, 0, {}, "", false},
        {"one stream of two ends a re-struck key and passes other kinds and keys", 2, 2,
         {{mergeOn(1, 60), mergeOn(2, 200), {3 << 8, NoteEvent::WRAPPED_MIDI_EVENT, 0, 60, 0.0f, 0, 0x40B0},
           mergeOn(4, 60)},
          {}},
         "+60@1 +200@2 m@3 -60@4 +60@4", true},
        {"the second stream alone", 2, 2, {{}, {mergeOn(1, 60), mergeOff(2, 60), mergeOn(3, 60)}},
         "+60@1 -60@2 +60@3", true},
        {"one stream of three", 3, 3, {{}, {mergeOn(1, 60), mergeOn(2, 60)}, {}}, "+60@1 -60@2 +60@2", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, since keys held by one row would add note-offs to the next.
        MergeRig rig(row.inports, row.connected);
        EXPECT_EQ(describeNotes(rig.run(row.inputs)), row.expected);
        EXPECT_EQ(rig.merge->isHeld(0, 60), row.held60After);
    }
}

TEST(NoteMergeProcessorTest, InsertedOffCarriesTheNewVelocityAndOtherKindsPass)
{
    MergeRig rig(2, 2);
    // Leaves key 60 held at velocity 0.3, so the strike in the next block needs a note-off
    // although that block has no earlier note-on.
    rig.run({{mergeOn(0, 60, 0.3f)}, {}});
    const NoteEvent pressure{2 << 8, NoteEvent::PRESSURE_EXPRESSION, 0, 60, 0.4f};
    // Key 1000 has no meaning in a wrapped MIDI event and must not be looked up among the held
    // keys.
    const NoteEvent wrapped{3 << 8, NoteEvent::WRAPPED_MIDI_EVENT, 0, 1000, 0.0f, 0, 0x40B0};
    const auto& out = rig.run({{mergeOn(1, 60, 0.9f), wrapped}, {pressure}});
    ASSERT_EQ(describeNotes(out), "-60@1 +60@1 ~60@2 m@3");
    // The inserted note-off takes 0.9 from the note-on that caused it, not the 0.3 the key was
    // first struck with.
    EXPECT_FLOAT_EQ(out[0].value, 0.9f);
    EXPECT_EQ(out[3].midiMessage, 0x40B0);
}

TEST(NoteMergeProcessorTest, KeysOutsideTheSetPassWithoutTouchingIt)
{
    MergeRig rig(2, 2);
    // Struck twice below without a note-off appearing in between: a key that the held set has no
    // place for is passed on but not tracked.
    const NoteEvent wild{1 << 8, NoteEvent::NOTE_ON, 3, 200, 0.5f};
    const NoteEvent negative{2 << 8, NoteEvent::NOTE_OFF, 0, -1, 0.5f};
    const auto& out = rig.run({{wild, wild}, {negative}});
    ASSERT_EQ(out.getCount(), 3u);
    EXPECT_EQ(out[0].key, 200);
    EXPECT_EQ(out[1].key, 200);
    EXPECT_EQ(out[2].key, -1);
    EXPECT_FALSE(rig.merge->holdsAny());
}

TEST(NoteMergeProcessorTest, ManyInportsMergeInOrderPastTheOutputsCapacity)
{
    // Many inports, and the two a chain merges, each past the output's capacity together.
    for (const std::uint32_t inports : {Merge::MAX_INPORTS, 2u}) {
        SCOPED_TRACE(inports);
        MergeRig rig(inports, inports);
        // Read before the run, because the run makes the output grow.
        const std::uint16_t capacity =
            static_cast<EventOutport*>(rig.merge->getOutport(0))->getEvents<NoteEvent>()->getCapacity();
        // Two inports bring a full capacity each, twice what the output holds; at the maximum
        // number of inports five events each are enough, as the assertion after the run confirms.
        const std::uint32_t perInport = inports == 2u ? capacity : 5u;
        std::vector<std::vector<NoteEvent>> inputs(inports);
        for (std::uint32_t i = 0; i < inports; ++i) {
            // The source's own buffer needs the room first, or events could be lost before they
            // reach the merge.
            rig.sources[i].outport.getEvents<NoteEvent>()->reserve(static_cast<std::uint16_t>(perInport));
            // With two inports, inport 0 gets times 1, 3, 5 and inport 1 gets 0, 2, 4. No two
            // times are equal, so the strict order checked below comes from the times alone and
            // not from the tie rule.
            for (std::uint32_t n = 0; n < perInport; ++n) {
                // Inport i plays key i at times interleaved with every other inport's.
                inputs[i].push_back({static_cast<std::int32_t>(n * inports + (inports - 1 - i)), NoteEvent::NOTE_OFF,
                                     0, static_cast<std::int32_t>(i), 0.5f});
            }
        }
        const auto& out = rig.run(inputs);
        ASSERT_GT(inports * perInport, capacity);
        // The count is exact because note-offs of keys that are not held pass without adding
        // events.
        ASSERT_EQ(out.getCount(), inports * perInport);
        EXPECT_GE(out.getCapacity(), 2u * capacity);
        EXPECT_EQ(out.getDroppedCount(), 0u);
        for (std::uint32_t i = 1; i < out.getCount(); ++i) {
            ASSERT_LT(out[i - 1].time, out[i].time) << i;
        }
    }
}

TEST(NoteMergeProcessorTest, OneStreamEndsEveryReStruckKeyWhetherOrNotTheOutputHasRoomForAllTheNoteOffs)
{
    MergeRig rig(2, 1);
    const std::uint16_t capacity =
        static_cast<EventOutport*>(rig.merge->getOutport(0))->getEvents<NoteEvent>()->getCapacity();
    rig.sources[0].outport.getEvents<NoteEvent>()->reserve(capacity);
    // A few strikes fit with their note-offs; as many strikes as the output holds do not.
    for (const std::uint32_t strikes : {3u, static_cast<std::uint32_t>(capacity)}) {
        SCOPED_TRACE(strikes);
        std::vector<NoteEvent> struck;
        // An event at frame 0 is described without an @ part, so the first strike is just +60.
        std::string expected = "+60";
        for (std::uint32_t n = 0; n < strikes; ++n) {
            struck.push_back(mergeOn(static_cast<std::int32_t>(n), 60));
            if (n != 0) {
                expected += " -60@" + std::to_string(n) + " +60@" + std::to_string(n);
            }
        }
        // Releases the key that the previous round left held; otherwise the first strike would get
        // a note-off that the expected text does not have. In the first round nothing is held and
        // the note-off simply passes.
        rig.run({{mergeOff(0, 60)}});
        const auto& out = rig.run({struck});
        EXPECT_EQ(describeNotes(out), expected);
        EXPECT_EQ(out.getDroppedCount(), 0u);
    }
}

// Idle means that no inport has events and the output is already empty. A held key does not
// prevent it, since a run without events leaves the held keys alone.
TEST(NoteMergeProcessorTest, IsIdleOnlyWhileARunWouldChangeNothing)
{
    // Two inports, one of them unconnected: what a chain without preview notes merges.
    MergeRig rig(2, 1);
    EXPECT_TRUE(rig.merge->isIdle());
    rig.sources[0].set({mergeOn(4, 60)});
    EXPECT_FALSE(rig.merge->isIdle()) << "an inport brings an event";
    rig.run({{mergeOn(4, 60)}});
    rig.sources[0].set({});
    EXPECT_FALSE(rig.merge->isIdle()) << "the output still holds the last block's events";
    // A run without input still has work to do: it empties the output, which would otherwise show
    // the old note-on for another block.
    EXPECT_EQ(rig.run({{}}).getCount(), 0u);
    EXPECT_TRUE(rig.merge->isIdle());
    EXPECT_TRUE(rig.merge->isHeld(0, 60)) << "a skipped run would have kept the held keys as they are";
}

TEST(NoteMergeProcessorTest, MergingAllocatesNothingWithinCapacity)
{
    MergeRig rig(2, 2);
    rig.run({{mergeOn(0, 60)}, {mergeOn(0, 61)}});
    // Built before the counter starts, so its own allocations are not counted. Both keys are held
    // from the first run, and striking 61 again makes the counted run insert a note-off as well.
    const std::vector<std::vector<NoteEvent>> next = {{mergeOff(1, 60), mergeOn(2, 60)}, {mergeOn(3, 61)}};
    const AllocationCounter counter;
    rig.run(next);
    EXPECT_EQ(counter.getCount(), 0u);
}

TEST(NoteMergeProcessorTest, RefusesLayoutsItCannotMerge)
{
    // In order: one inport too many, an inport with another stream code, an outport with another
    // stream code, and no outport.
    const ProcessorPortLayout refused[] = {
        {0, std::vector<std::int32_t>(Merge::MAX_INPORTS + 1, MERGE_NOTES), {MERGE_NOTES}},
        {0, {MERGE_NOTES, 1}, {MERGE_NOTES}},
        {0, {MERGE_NOTES}, {1}},
        {0, {MERGE_NOTES}, {}},
    };
    for (const ProcessorPortLayout& layout : refused) {
        EXPECT_ANY_THROW(ProcessorCreatorSingleton<Merge>::instance().create(layout));
    }
    EXPECT_STREQ(ProcessorCreatorSingleton<Merge>::instance().getTypeName(), typeid(Merge).name());
}

} // namespace

} // namespace engine::tests
