/*
 * Feeds a source selector scripted notes and impulses and checks what it passes on, block by
 * block. Filtering needs two things: an owner track, which supplies the settings, and a live
 * source; its result is read from getFilteredNotes. Held notes, the current bend and the delay
 * lines stay in the selector between blocks, so the order of the blocks in a test matters.
 * Selection, delay and compensation also change by message, and a delay message brings its lines
 * already built so that handling it allocates nothing.
 */
#include "engine/routing/SourceSelectorNode.h"

#include "engine/routing/tests/RoutingTestSupport.h"
#include "engine/routing/tests/SelectorTestSupport.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kst::core::tests {
namespace {

using engine::NoteEvent;

constexpr std::int32_t ON = NoteEvent::NOTE_ON;
constexpr std::int32_t OFF = NoteEvent::NOTE_OFF;
// The value of such an event is a pitch offset in semitones.
constexpr std::int32_t PITCH = NoteEvent::TUNING_EXPRESSION;

struct ScriptBlock {
    std::vector<NoteRow> input;
    std::vector<NoteRow> expected;
    // Makes the track ask for a release once, before this block. Notes still held then end at
    // frame 0, ahead of the block's own events.
    bool release = false;
};

// One selector plays all blocks of a script in order, so a bend or a held note of one block acts
// on the next. The name becomes part of the test's name and may therefore hold only letters,
// digits and underscores, and has to be unique.
struct FilterScript {
    std::string name;
    TestTrack track;
    std::vector<ScriptBlock> blocks;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FilterScript.
void PrintTo(const FilterScript& script, std::ostream* out)
{
    *out << script.name;
}

// A filter or override of -1 means none. The bend range stays at the track's defaults, 12 up and
// -2 down.
TestTrack trackWith(bool convert, std::int32_t filter = -1, std::int32_t override = -1)
{
    TestTrack track;
    track.convert = convert;
    track.channelFilter = filter;
    track.overrideChannel = override;
    return track;
}

// A system status such as 0xF8 has no channel, although its low four bits read as 8: filter 3 lets
// it through, and an override changes the row's channel but not the status. A channel status does
// change, from 0xB5 to 0xB0 under override 0. Values outside 0 to 15, like 16 and -7, count as
// none.
const std::vector<FilterScript>& filterScripts()
{
    // A bend's data bytes form data1 + 128 × data2, with 8192 as the centre. Bytes 127, 127 give
    // 16383, so 8191 / 8192 × 12 = 11.99853515625 semitones. Bytes 0, 0 give the full range down,
    // -2. Bytes 0, 96 give 12288, half the way up, so 6; no note is held then, and the pitch comes
    // with the next note on instead.
    static const std::vector<FilterScript> scripts = {
        {"AFullBendUpPitchesEveryHeldNoteOfItsChannel",
         trackWith(true),
         {{{{0, ON, 0, 60, 1.0f}, {1, ON, 0, 64, 1.0f}, {2, ON, 1, 70, 1.0f}},
           {{0, ON, 0, 60, 1.0f}, {1, ON, 0, 64, 1.0f}, {2, ON, 1, 70, 1.0f}}},
          {{wrapped(10, 0xE0, 127, 127)},
           {{10, PITCH, 0, 60, 11.99853515625f}, {10, PITCH, 0, 64, 11.99853515625f}}}}},
        {"AFullBendDownTakesTheRangeDownNegated",
         trackWith(true),
         {{{{0, ON, 2, 48, 1.0f}}, {{0, ON, 2, 48, 1.0f}}},
          {{wrapped(3, 0xE2, 0, 0)}, {{3, PITCH, 2, 48, -2.0f}}}}},
        {"ANoteOnDuringABendGetsItsOwnPitch",
         trackWith(true),
         {{{wrapped(0, 0xE0, 0, 96)}, {}},
          {{{5, ON, 0, 62, 0.8f}}, {{5, ON, 0, 62, 0.8f}, {5, PITCH, 0, 62, 6.0f}}}}},
        {"WithoutConversionABendIsPassedAsItCame",
         trackWith(false),
         {{{{0, ON, 0, 60, 1.0f}, wrapped(1, 0xE0, 127, 127)}, {{0, ON, 0, 60, 1.0f}, wrapped(1, 0xE0, 127, 127)}}}},
        {"AFilterDropsOtherChannelsButNotSystemMessages",
         trackWith(false, 3),
         {{{{0, ON, 3, 60, 1.0f}, {1, ON, 4, 61, 1.0f}, wrapped(2, 0xB5, 7, 100), wrapped(3, 0xF8, 0, 0)},
           {{0, ON, 3, 60, 1.0f}, wrapped(3, 0xF8, 0, 0)}}}},
        {"AnOverrideMovesNotesAndWrappedMessagesButNoSystemStatus",
         trackWith(false, -1, 0),
         {{{{0, ON, 3, 60, 1.0f}, wrapped(2, 0xB5, 7, 100), wrapped(3, 0xF8, 0, 0), {4, OFF, 3, 60, 0.5f}},
           {{0, ON, 0, 60, 1.0f}, wrapped(2, 0xB0, 7, 100), {3, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0xF8},
            {4, OFF, 0, 60, 0.5f}}}}},
        {"FilterAndOverrideOutsideTheChannelsCountAsNone",
         trackWith(false, 16, -7),
         {{{{0, ON, 3, 60, 1.0f}, {1, ON, 9, 61, 1.0f}}, {{0, ON, 3, 60, 1.0f}, {1, ON, 9, 61, 1.0f}}}}},
        {"AReleaseRequestEndsEveryHeldNoteBeforeTheBlock",
         trackWith(false),
         {{{{0, ON, 0, 60, 1.0f}, {1, ON, 2, 10, 1.0f}, {2, ON, 0, 62, 1.0f}, {3, OFF, 0, 62, 0.5f}},
           {{0, ON, 0, 60, 1.0f}, {1, ON, 2, 10, 1.0f}, {2, ON, 0, 62, 1.0f}, {3, OFF, 0, 62, 0.5f}}},
          {{{7, ON, 0, 61, 1.0f}},
           {{0, OFF, 0, 60, RELEASE_VELOCITY}, {0, OFF, 2, 10, RELEASE_VELOCITY}, {7, ON, 0, 61, 1.0f}},
           true},
          {{}, {}}}},
    };
    return scripts;
}

class SourceSelectorFilterTest : public testing::TestWithParam<FilterScript> {
};

TEST_P(SourceSelectorFilterTest, FiltersTheTracksLiveInputBlockByBlock)
{
    const FilterScript& script = GetParam();
    ScriptedNoteSource input(true);
    // A copy, because the parameter is const and taking the release request changes the track.
    TestTrack track = script.track;
    SourceSelectorNode selector(nullptr, 0, true);
    selector.setOwnerTrack(&track);
    selector.setSelectedSource(&input, false);
    const engine::Context context = blockContext();
    for (std::size_t block = 0; block < script.blocks.size(); ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        std::vector<NoteEvent> events;
        for (const NoteRow& row : script.blocks[block].input) {
            events.push_back(noteEvent(row));
        }
        input.play(events);
        track.releaseRequested = script.blocks[block].release;
        engine::tests::AllocationCounter allocations;
        selector.process(&context);
        EXPECT_EQ(allocations.getCount(), 0u);
        EXPECT_THAT(rowsOf(selector.getFilteredNotes()), ::testing::ElementsAreArray(script.blocks[block].expected));
        EXPECT_FALSE(track.releaseRequested) << "the request is taken";
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, SourceSelectorFilterTest, testing::ValuesIn(filterScripts()),
                         [](const testing::TestParamInfo<FilterScript>& info) { return info.param.name; });

TEST(SourceSelectorNodeTest, ATracksNonLiveSourceIsLeftToTheTrackAndAnOwnerlessSelectorFiltersNothing)
{
    const engine::tests::ProcessorHarness harness({48000.0, FRAMES, 0});
    ScriptedNoteSource lane(false);
    lane.play({noteEvent({0, ON, 0, 60, 1.0f})});
    TestTrack track;
    track.releaseRequested = true;
    SourceSelectorNode selector(nullptr, 64, true);
    selector.setOwnerTrack(&track);
    selector.setSelectedSource(&lane, false);
    const engine::Context context = blockContext();
    selector.process(&context);
    // With a delay of 64 in blocks of 64 frames, a delayed note from frame 0 would come out at
    // frame 0 of this second block. Clearing the source leaves the delay as the only place it
    // could come from.
    lane.play({});
    selector.process(&context);
    EXPECT_EQ(selector.getFilteredNotes().getCount(), 0u);
    const auto* delayed = static_cast<const NoteStream*>(selector.getDelayedNoteOutport()->findBuffer());
    ASSERT_NE(delayed, nullptr);
    EXPECT_EQ(delayed->getCount(), 0u) << "the note delay never ran: its note would be out by now";
    EXPECT_TRUE(track.releaseRequested) << "the selector did nothing";

    SourceSelectorNode routing(nullptr, 0, true);
    ScriptedNoteSource keys(true);
    keys.play({noteEvent({0, ON, 0, 60, 1.0f})});
    routing.setSelectedSource(&keys, false);
    routing.process(&context);
    EXPECT_EQ(routing.getFilteredNotes().getCount(), 0u) << "without an owner track";
}

TEST(SourceSelectorNodeTest, TheRecordersFilterPassRunsOncePerBlockAndKeepsTheRequestedRelease)
{
    ScriptedNoteSource keys(true);
    TestTrack track;
    SourceSelectorNode selector(nullptr, 0, false);
    selector.setOwnerTrack(&track);
    selector.setSelectedSource(&keys, false);
    keys.play({noteEvent({0, ON, 0, 60, 1.0f})});
    engine::Context context = blockContext();
    context.blockCounter = 1;
    selector.process(&context);
    keys.play({});
    track.releaseRequested = true;
    context.blockCounter = 2;
    selector.process(&context);
    ASSERT_EQ(selector.getFilteredNotes().getCount(), 1u) << "the release of the held note";
    // Block 2 is already filtered, so this call leaves the result alone. Another pass would find
    // no input and no pending request, and the release would be lost to the recorder.
    selector.filterTrackInputOnce(2);
    EXPECT_EQ(selector.getFilteredNotes().getCount(), 1u) << "a second pass would have emptied it";
    keys.play({noteEvent({8, ON, 0, 62, 1.0f})});
    selector.filterTrackInputOnce(3);
    EXPECT_EQ(selector.getFilteredNotes().getCount(), 1u) << "a block the selector did not filter";
    // The release in block 2 left no note held, so a held note can only be key 62 from the pass
    // for block 3. The count of 1 alone would look the same without that pass.
    EXPECT_TRUE(engine::hasActiveNotes(selector.getHeldNotes()));
}

TEST(SourceSelectorNodeTest, ANotifiedSelectionReconnectsTheTrackAndForgetsTheHeldNotes)
{
    ScriptedNoteSource first(true);
    ScriptedNoteSource second(true);
    TestTrack track;
    SourceSelectorNode selector(nullptr, 0, false);
    selector.setOwnerTrack(&track);
    selector.setSelectedSource(&first, false);
    EXPECT_EQ(track.reconnects, 0) << "a selection without notification";
    first.play({noteEvent({0, ON, 0, 60, 1.0f})});
    selector.filterTrackInput();
    ASSERT_TRUE(engine::hasActiveNotes(selector.getHeldNotes()));

    engine::Arguments arguments;
    arguments.addEngineObject(&second);
    // The message notifies, unlike the selection above: it reconnects the track, marks a new input
    // and clears the held notes at once, without a block in between.
    selector.handleMessage(SourceSelector::SOURCE_MESSAGE, &arguments);
    EXPECT_EQ(selector.getSelectedNoteSource(), &second);
    EXPECT_EQ(track.reconnects, 1);
    EXPECT_EQ(track.newInputMarks, 1);
    EXPECT_FALSE(engine::hasActiveNotes(selector.getHeldNotes()));

    engine::Arguments none;
    // A null object is a valid selection of nothing, after which there is no note stream either.
    none.addEngineObject(nullptr);
    selector.handleMessage(SourceSelector::SOURCE_MESSAGE, &none);
    EXPECT_EQ(selector.getSelectedSource(), nullptr);
    EXPECT_EQ(selector.getNoteStream(), nullptr);
}

/// An impulse of 1 on every channel at frame 0, a note on at frame 3.
struct DelayedSources {
    // The outports are references to what the harness returned, so it has to outlive this struct.
    explicit DelayedSources(engine::tests::ProcessorHarness& harness)
        : audioOutport(harness.addAudioSource(2, {1.0f, 1.0f})),
          audio(nullptr, 2, 0),
          notes(harness.addEventSource(engine::NOTE_PORT_CODE))
    {
        audio.setAudioOutport(&audioOutport);
        harness.addEvent(notes, 3, NoteEvent(0, ON, 0, 60, 1.0f));
        noteSource.feed(notes);
    }

    // Opens the inherited mNoteOutport to a test, so that the harness's event outport can serve as
    // a note source.
    class FedNoteSource final : public NoteSourceNode {
    public:
        bool isLiveInput() const noexcept override { return true; }
        void feed(const engine::EventOutport& outport) { mNoteOutport = &outport; }
    };

    engine::AudioOutport& audioOutport;
    SelectableAudioSourceNode audio;
    engine::EventOutport& notes;
    FedNoteSource noteSource;
};

TEST(SourceSelectorNodeTest, ACompensationDelayMovesAudioAndNotesLaterAndADelayOfZeroRunsNothing)
{
    engine::tests::forEachSetup([](const engine::tests::TestSetup& setup) {
        engine::tests::ProcessorHarness harness(setup);
        DelayedSources sources(harness);
        // Neither selector has an owner track. That rules out filtering, as shown above, but not
        // the delay.
        SourceSelectorNode audio(nullptr, 0, true);
        SourceSelectorNode notes(nullptr, 0, true);
        audio.setSelectedSource(&sources.audio, false);
        notes.setSelectedSource(&sources.noteSource, false);
        EXPECT_FALSE(audio.isDelaying());
        EXPECT_EQ(audio.getDelayedAudioOutport()->findBuffer(), sources.audioOutport.getBuffer())
            << "delay 0 forwards the source";
        EXPECT_EQ(notes.getNoteStream(), sources.noteSource.getNoteOutport());

        // The lines come built with the record, as the selector's object builds them on the document thread.
        for (SourceSelectorNode* selector : {&audio, &notes}) {
            // Built outside the counted scope, since the delay lines are allocated here; only
            // handling the message has to do without allocation.
            std::unique_ptr<engine::Arguments> record = selector->makeDelayMessage(SourceSelector::DELAY_MESSAGE, 64, true);
            engine::tests::AllocationCounter allocations;
            selector->handleMessage(SourceSelector::DELAY_MESSAGE, record.get());
            EXPECT_EQ(allocations.getCount(), 0u) << "the audio thread swaps the lines in";
        }
        ASSERT_TRUE(audio.isDelaying());
        EXPECT_EQ(notes.getNoteStream(), notes.getDelayedNoteOutport());
        const engine::tests::Recording& heard = harness.record(*audio.getDelayedAudioOutport(), 2);
        std::vector<std::int64_t> noteFrames;
        // Reserved beforehand so that push_back needs no memory during the run, whose allocations
        // are expected to be 0.
        noteFrames.reserve(4);
        harness.run(256, [&](const engine::Context& context) {
            audio.process(&context);
            notes.process(&context);
            const auto& delayed = *static_cast<const NoteStream*>(notes.getDelayedNoteOutport()->findBuffer());
            for (std::uint32_t index = 0; index < delayed.getCount(); ++index) {
                // Event times are in 1/256 frame from the start of the block, so the block's
                // position is added. The note from frame 3 comes out at 3 + 64 = 67 however the
                // setup divides the run into blocks.
                noteFrames.push_back(static_cast<std::int64_t>(harness.getPosition()) + (delayed[index].time >> 8));
            }
        });
        EXPECT_FLOAT_EQ(heard.at(64, 0), 1.0f);
        EXPECT_FLOAT_EQ(heard.at(64, 1), 1.0f);
        EXPECT_FLOAT_EQ(heard.at(0, 0), 0.0f);
        // The impulse stays one frame wide: a whole-frame delay does not smear it.
        EXPECT_FLOAT_EQ(heard.at(65, 0), 0.0f);
        EXPECT_THAT(noteFrames, ::testing::ElementsAre(67));
        EXPECT_EQ(harness.getProcessAllocations(), 0u);
    });
}

TEST(SourceSelectorNodeTest, CompensationSwitchedOffRunsTheLinesAtZeroAndARecordWithoutLinesChangesNothing)
{
    const engine::tests::ProcessorHarness harness({48000.0, FRAMES, 0});
    SourceSelectorNode selector(nullptr, 512, true);
    EXPECT_EQ(selector.getLineDelay(), 512);
    const std::unique_ptr<engine::Arguments> off =
        selector.makeDelayMessage(SourceSelector::COMPENSATE_MESSAGE, 512, false);
    // Switching compensation off keeps the stored delay of 512 and only runs the lines at 0, so
    // the delay is still known when compensation comes back.
    selector.handleMessage(SourceSelector::COMPENSATE_MESSAGE, off.get());
    EXPECT_FALSE(selector.isCompensating());
    EXPECT_EQ(selector.getDelay(), 512);
    EXPECT_EQ(selector.getLineDelay(), 0);

    engine::Arguments plain;
    plain.addBool(true);
    selector.handleMessage(SourceSelector::COMPENSATE_MESSAGE, &plain);
    EXPECT_FALSE(selector.isCompensating()) << "the audio thread would have to build the lines";
    // A delay one above the maximum is refused when a message is built but limited when it comes
    // through the constructor, so a stored value still loads.
    EXPECT_THROW(selector.makeDelayMessage(SourceSelector::DELAY_MESSAGE, SourceSelectorNode::MAX_DELAY + 1, true),
                 base::core::Exception);
    SourceSelectorNode loaded(nullptr, SourceSelectorNode::MAX_DELAY + 1, true);
    EXPECT_EQ(loaded.getLineDelay(), SourceSelectorNode::MAX_DELAY) << "a stored delay beyond the lines";
}

} // namespace
} // namespace kst::core::tests
