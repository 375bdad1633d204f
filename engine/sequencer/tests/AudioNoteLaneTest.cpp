// A note lane playing an instrument clip's notes and expressions: note-ons and note-offs at the samples their
// beats reach whatever the blocks and spans, velocities with the groove accent, relocations and edits that keep
// what still sounds, partial notes, expression ramps and clamps, stops, the groove shift, the play position, and
// hostile records that name no usable channel, key, player, type or kind.
#include "engine/sequencer/tests/NoteLaneFixture.h"

#include "engine/node/ProcessSettings.h"

#include <cmath>
#include <numbers>

namespace kst::sequencer_test {
namespace {

using core::AudioNoteLane;
using core::PlaybackEvent;
using engine::NoteEvent;

// Kinds as they stand in a PlaybackEvent record. They are separate from the NoteEvent constants of
// similar name, which mark what the lane sends, so the tests map one to the other by hand and
// qualify the sent ones.
constexpr std::uint8_t NOTE_ON = 1;
constexpr std::uint8_t NOTE_OFF = 2;
constexpr std::uint8_t AUDIO_START = 3;
constexpr std::uint8_t EXPRESSION = 5;

// The note-off carries 0.25, while the lane's own stops send 0.5. An expected value therefore also
// tells whether a note ended at its record or was cut by a stop, a relocation or an edit.
std::vector<PlaybackEvent> note(std::uint8_t channel, std::uint8_t key, std::int64_t on, std::int64_t off,
                                float velocity = 0.75f)
{
    return {playbackEvent(NOTE_ON, on, channel, key, velocity), playbackEvent(NOTE_OFF, off, channel, key, 0.25f)};
}

// Appends the parts in argument order and does not sort them by time. A test that compares against
// time order has to sort for itself, as the schedule test does for its expected list.
std::vector<PlaybackEvent> joined(std::initializer_list<std::vector<PlaybackEvent>> parts)
{
    std::vector<PlaybackEvent> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Holds the partial-notes setting for one scope. The setting is static and outlives a test, so the
// destructor puts the former value back, also when a failed ASSERT returns from the test early.
class PartialNotes {
public:
    // The old value is loaded in the initialiser list, before the body overwrites the setting.
    // Loading it after the store would make the destructor restore the test's own value.
    explicit PartialNotes(bool on) : mBefore(core::ProcessSettings::playPartialNotes.load())
    {
        core::ProcessSettings::playPartialNotes = on;
    }
    ~PartialNotes() { core::ProcessSettings::playPartialNotes = mBefore; }

private:
    bool mBefore;
};

using AudioNoteLaneTest = NoteLaneFixture;

// The expected list is computed once from the beats alone and compared with what each schedule
// emits, so a result that depends on where a block or a span is cut fails in at least one of them.
TEST_F(AudioNoteLaneTest, NotesStartAndEndAtTheSampleTheirBeatReachesWhateverTheBlocksAndSpans)
{
    const std::int64_t increment = mTransport.getIncrement();
    // One note ends exactly on sample 1000's beat, the last sample of the first block of one schedule.
    const std::vector<PlaybackEvent> events =
        joined({note(0, 60, WHOLE_BEAT / 2, 3 * WHOLE_BEAT / 2), note(3, 64, 1000 * increment, WHOLE_BEAT + 17),
                note(15, 127, 0, 1000 * increment, 0.5f), note(1, 0, WHOLE_BEAT / 3, WHOLE_BEAT / 3 + 1)});
    std::vector<PlaybackEvent> sorted = events;
    // The sort must be stable because the comparison with mEmitted is ordered. At sample 1000's
    // beat the note-on of key 64 and the note-off of key 127 share one time, and they have to keep
    // the order in which the list holds them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    std::vector<Emitted> expected;
    for (const PlaybackEvent& event : sorted) {
        // Emitted times have eight fractional bits below the sample, hence the shift: sample 1000
        // is expected as 256000. The last field is the ramp length, which is 0 for notes.
        expected.push_back({mTransport.sampleOf(event.time) << 8,
                            event.kind == NOTE_ON ? NoteEvent::NOTE_ON : NoteEvent::NOTE_OFF, event.channel,
                            event.key, event.value, 0});
    }

    // The block of 1001 frames covers samples 0 to 1000, so the event on sample 1000's beat falls
    // on its last frame. A lane that took the block's end one sample short would send that event
    // in the next block.
    const struct {
        const char* name;
        std::vector<std::uint32_t> sizes;
        std::vector<std::uint32_t> splits;
    } schedules[] = {
        {"whole blocks of 1024", {1024}, {}},
        {"a block ending on the exact beat", {1001, 64}, {}},
        {"assorted blocks and spans", {1, 333, 1024, 64, 7, 512}, {0, 100, 5, 63, 1}},
        {"single samples", {1}, {}},
    };
    for (const auto& schedule : schedules) {
        SCOPED_TRACE(schedule.name);
        // mEmitted belongs to the fixture and grows with everything played, so it is emptied for
        // each schedule. The content and the lane are new as well, so no sounding note or position
        // carries over.
        mEmitted.clear();
        core::NoteClipContentTimelineNode& content = makeContent();
        setEvents(content, events);
        AudioNoteLane lane(1024);
        play(lane, content, 2 * 24000, schedule.sizes, schedule.splits);
        EXPECT_EQ(mEmitted, expected);
        EXPECT_FALSE(engine::hasActiveNotes(lane.getSoundingNotes()));
    }
}

// Only note-ons are written, since the test is about the sample each event lands on. The expected
// samples come from the transport after it has played, because a fixed increment cannot give them
// while the tempo moves.
TEST_F(AudioNoteLaneTest, WhileTheTempoRisesEventsStillSoundAtTheFirstSampleThatReachesThem)
{
    // The increment grows by half within the first 8,192 samples: a guess from one sample's tempo runs late.
    mTransport.rise = mTransport.getIncrement() / 16384;
    std::vector<PlaybackEvent> events;
    for (std::uint8_t key = 0; key < 40; ++key) {
        // The extra 977 units per key push the times off the regular grid of 1/64 beat. Key 2, for
        // example, starts 1954 units after beat 2/64.
        events.push_back(playbackEvent(NOTE_ON, key * (WHOLE_BEAT / 64) + key * 977, 0, key, 0.5f));
    }
    for (const std::vector<std::uint32_t>& sizes : {std::vector<std::uint32_t>{1024}, {333, 64, 1000}}) {
        mEmitted.clear();
        core::NoteClipContentTimelineNode& content = makeContent();
        setEvents(content, events);
        AudioNoteLane lane(1024);
        play(lane, content, 8192, sizes);
        std::vector<Emitted> expected;
        for (const PlaybackEvent& event : events) {
            const std::int64_t sample = mTransport.playedSampleOf(event.time);
            // A negative sample marks an event that the 8,192 samples did not reach, so no note-on
            // is expected for it. The check for more than 20 expected events below keeps the
            // comparison from passing on a nearly empty list.
            if (sample >= 0) {
                expected.push_back({sample << 8, NoteEvent::NOTE_ON, 0, event.key, 0.5f, 0});
            }
        }
        ASSERT_GT(expected.size(), 20u);
        EXPECT_EQ(mEmitted, expected);
    }
}

TEST_F(AudioNoteLaneTest, VelocitiesTakeTheContentsShareOfTheGrooveAccentClampedToOne)
{
    core::NoteClipContentTimelineNode& content = makeContent();
    sendMessage(content, core::ClipContentTimelineNode::ACCENT_MESSAGE, [](auto& a) { a.addDouble(0.5); });
    const struct {
        float velocity;
        float accent;
        float expected;
    } cases[] = {{0.5f, 0.2f, 0.6f}, {0.8f, 0.6f, 1.0f}, {0.2f, -1.0f, 0.0f}, {0.3f, 0.0f, 0.3f}};
    std::vector<PlaybackEvent> events;
    std::uint8_t key = 0;
    for (const auto& test : cases) {
        const std::int64_t time = (100 + 10 * key) * mTransport.getIncrement();
        // The accent is set at the very sample the note starts on: keys 0 to 3 use samples 100,
        // 110, 120 and 130. Both this index and the time above must be worked out before key++ in
        // the next statement moves on.
        mTransport.mAccent[static_cast<std::size_t>(100 + 10 * key)] = test.accent;
        events.push_back(playbackEvent(NOTE_ON, time, 0, key++, test.velocity));
    }
    setEvents(content, events);
    AudioNoteLane lane(1024);
    play(lane, content, 1024, {1024});
    const std::vector<Emitted> ons = emittedOf({NoteEvent::NOTE_ON});
    ASSERT_EQ(ons.size(), std::size(cases));
    for (std::size_t index = 0; index < ons.size(); ++index) {
        EXPECT_FLOAT_EQ(ons[index].value, cases[index].expected) << index;
    }
}

TEST_F(AudioNoteLaneTest, ARelocationKeepsANoteThatSoundsAtBothPositionsAndReleasesTheOthersAtItsTime)
{
    core::NoteClipContentTimelineNode& content = makeContent();
    // 60 lasts four beats, 62 one.
    setEvents(content, joined({note(0, 60, 0, 4 * WHOLE_BEAT), note(0, 62, 0, WHOLE_BEAT)}));
    AudioNoteLane lane(1024);
    play(lane, content, 1024, {1024});
    ASSERT_EQ(emittedOf({NoteEvent::NOTE_ON}).size(), 2u);

    // Back to beat 2 at the block start, as the chain's loop jump does.
    mEmitted.clear();
    block(lane, 512, [&](const engine::Context& context) {
        // The stop comes before the relocation, and its note-offs wait for the block's flush. That
        // leaves locate room to keep key 60, which also sounds at beat 2, so it gets neither a
        // note-off nor a second note-on. Key 62 ended at beat 1 and is released.
        lane.stopAll(context, 0, true);
        lane.locate(context, 0, context.beatPositions[0].getRaw(), 2 * WHOLE_BEAT, 0);
        lane.processRange(context, 0, 512);
    });
    const std::int64_t blockStart = mTransport.getBlockStart() << 8;
    EXPECT_EQ(mEmitted, (std::vector<Emitted>{{blockStart, NoteEvent::NOTE_OFF, 0, 62, 0.5f, 0}}));
    EXPECT_TRUE(lane.getSoundingNotes().contains(0, 60));
    EXPECT_FALSE(lane.getSoundingNotes().contains(0, 62));
    EXPECT_EQ(lane.getContentPosition(), 2 * WHOLE_BEAT + 512 * mTransport.getIncrement());
}

// Both limits are inclusive and each is tested on its own. At 3/4 of a one-beat note exactly 1/4
// remains and it sounds, while one unit later it does not. The note of just under half a beat
// still has almost 3/8 left at position 1/8, so only its length rules it out.
TEST_F(AudioNoteLaneTest, PartialNotesStartWhenAQuarterBeatRemainsAndTheNoteIsAtLeastHalfABeat)
{
    const struct {
        const char* name;
        bool setting;
        bool started;
        std::int64_t length;
        std::int64_t position;
        bool sounds;
    } cases[] = {
        {"three quarters left", true, true, WHOLE_BEAT, WHOLE_BEAT / 4, true},
        {"exactly a quarter left", true, true, WHOLE_BEAT, 3 * WHOLE_BEAT / 4, true},
        {"less than a quarter left", true, true, WHOLE_BEAT, 3 * WHOLE_BEAT / 4 + 1, false},
        {"a note shorter than half a beat", true, true, WHOLE_BEAT / 2 - 1, WHOLE_BEAT / 8, false},
        {"the setting off", false, true, WHOLE_BEAT, WHOLE_BEAT / 4, false},
        {"neither started nor jumped", true, false, WHOLE_BEAT, WHOLE_BEAT / 4, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const PartialNotes setting(test.setting);
        mEmitted.clear();
        core::NoteClipContentTimelineNode& content = makeContent();
        setEvents(content, note(2, 50, 0, test.length));
        AudioNoteLane lane(1024);
        lane.loadClip(&content, true, {});
        block(lane, 64, [&](const engine::Context& context) {
            // The clip is entered at sample 5, not at the block's start, so the beat is taken from
            // that sample's entry and the range begins there too. The partial note-on is expected
            // at sample 5, the moment of entry, although its record lies earlier in the clip.
            lane.locate(context, 5 << 8, context.beatTables[0][5].getRaw(), test.position, 0);
            lane.processRange(context, 5, 64);
        }, test.started);
        const std::vector<Emitted> ons = emittedOf({NoteEvent::NOTE_ON});
        ASSERT_EQ(ons.size(), test.sounds ? 1u : 0u);
        if (test.sounds) {
            EXPECT_EQ(ons[0], (Emitted{(mTransport.getBlockStart() + 5) << 8, NoteEvent::NOTE_ON, 2, 50, 0.75f, 0}));
        }
    }
}

// An expression is chased by running its slope from its own time to the position: gain 1.5 + 1.0 *
// (1/2 - 1/4) = 1.75. A value outside the chase range is dropped, not clamped. Tuning 30 goes
// although a tuning that is played may reach 128, and timbre 1.9 + 0.25 = 2.15 goes as well.
TEST_F(AudioNoteLaneTest, ChasedExpressionsAreEvaluatedAtThePositionAndKeptOnlyInsideTheirTypesChaseRange)
{
    // Note 40 began half a beat before the position, so it can only start here as a partial note,
    // which needs the setting on.
    const PartialNotes setting(true);
    core::NoteClipContentTimelineNode& content = makeContent();
    setEvents(content, joined({note(0, 40, 0, 4 * WHOLE_BEAT),
                               {playbackEvent(EXPRESSION, WHOLE_BEAT / 4, 0, 40, 30.0f, 0.0f, 0),   // tuning beyond 24
                                playbackEvent(EXPRESSION, WHOLE_BEAT / 4, 0, 40, 1.5f, 1.0f, 1),    // gain 1.75 at beat 1/2
                                playbackEvent(EXPRESSION, WHOLE_BEAT / 4, 0, 40, 1.9f, 1.0f, 3),    // timbre 2.15: beyond 1
                                playbackEvent(EXPRESSION, WHOLE_BEAT / 4, 0, 40, -0.5f, 0.0f, 2),   // pan at -0.5
                                playbackEvent(EXPRESSION, WHOLE_BEAT, 0, 40, 0.9f, 0.0f, 4)}}));    // after the position
    AudioNoteLane lane(1024);
    lane.loadClip(&content, true, {});
    block(lane, 64, [&](const engine::Context& context) {
        lane.locate(context, 0, context.beatPositions[0].getRaw(), WHOLE_BEAT / 2, 0);
        lane.processRange(context, 0, 64);
    }, true);
    const std::vector<Emitted> expressions =
        emittedOf({NoteEvent::TUNING_EXPRESSION, NoteEvent::GAIN_EXPRESSION, NoteEvent::PAN_EXPRESSION,
                   NoteEvent::TIMBRE_EXPRESSION, NoteEvent::PRESSURE_EXPRESSION});
    // Two expressions survive and each sends two events. The gain sends its value and then a ramp,
    // and the pan, which has no slope, sends the same event twice.
    ASSERT_EQ(expressions.size(), 4u);
    EXPECT_EQ(expressions[0].kind, NoteEvent::GAIN_EXPRESSION);
    EXPECT_FLOAT_EQ(expressions[0].value, 1.75f);
    EXPECT_EQ(expressions[1].ramp, 128) << "a chased expression with a slope ramps on";
    EXPECT_EQ(expressions[2], (Emitted{mTransport.getBlockStart() << 8, NoteEvent::PAN_EXPRESSION, 0, 40, -0.5f, 0}));
    EXPECT_EQ(expressions[3], expressions[2]);
}

TEST_F(AudioNoteLaneTest, AnEditWhilePlayingStopsOnlyTheNotesAbsentAtThePositionAtTheBlocksStart)
{
    core::NoteClipContentTimelineNode& content = makeContent();
    // Key 64 ends at sample 500, well inside the 2048 samples played before the edit. It is
    // missing from the new list too, but it no longer sounds, so the edit must not send it another
    // note-off.
    setEvents(content, joined({note(0, 60, 0, 4 * WHOLE_BEAT), note(0, 62, 0, 4 * WHOLE_BEAT), note(0, 64, 0, 500 * mTransport.getIncrement())}));
    AudioNoteLane lane(1024);
    play(lane, content, 2048, {1024});
    ASSERT_TRUE(lane.getSoundingNotes().contains(0, 60) && lane.getSoundingNotes().contains(0, 62));

    // 62 is gone, 60 stays, a new note 67 starts later: none of that is heard before the list arrives.
    setEvents(content, joined({note(0, 60, 0, 4 * WHOLE_BEAT), note(0, 67, 2 * WHOLE_BEAT, 3 * WHOLE_BEAT)}));
    mEmitted.clear();
    block(lane, 256, [&](const engine::Context& context) { lane.processRange(context, 0, 256); });
    EXPECT_EQ(mEmitted, (std::vector<Emitted>{{mTransport.getBlockStart() << 8, NoteEvent::NOTE_OFF, 0, 62, 0.5f, 0}}));
    EXPECT_TRUE(lane.getSoundingNotes().contains(0, 60));

    // The same list again in a new vector: the count of lists tells the edit, the notes go on unchanged.
    setEvents(content, joined({note(0, 60, 0, 4 * WHOLE_BEAT), note(0, 67, 2 * WHOLE_BEAT, 3 * WHOLE_BEAT)}));
    mEmitted.clear();
    block(lane, 256, [&](const engine::Context& context) { lane.processRange(context, 0, 256); });
    EXPECT_TRUE(mEmitted.empty());
    EXPECT_TRUE(lane.getSoundingNotes().contains(0, 60));
}

TEST_F(AudioNoteLaneTest, ExpressionValuesClampByTypeAndWithoutASlopeGiveTwoEventsAndFreeTheirSlot)
{
    // Each row gives the record's expression type, its value, the event type the lane sends for it
    // and the value after clamping. Event types do not follow the record types in step: 0 to 4
    // become 2 to 6, but 5 becomes 10 and 6 becomes 12. The values for types 5 and 6 are expected
    // to pass unchanged.
    const struct {
        std::uint8_t type;
        float value;
        std::int32_t kind;
        float expected;
    } cases[] = {{0, 200.0f, 2, 128.0f}, {1, -3.0f, 3, 0.0f},   {2, 5.0f, 4, 1.0f},    {3, -20.0f, 5, -10.0f},
                 {4, 2.0f, 6, 1.0f},     {5, 100.0f, 10, 100.0f}, {6, -50.0f, 12, -50.0f}};
    for (const auto& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.type));
        mEmitted.clear();
        core::NoteClipContentTimelineNode& content = makeContent();
        setEvents(content, joined({note(1, 70, 0, WHOLE_BEAT), {playbackEvent(EXPRESSION, 10 * mTransport.getIncrement(), 1,
                                                                         70, test.value, 0.0f, test.type)}}));
        AudioNoteLane lane(1024);
        play(lane, content, 64, {64});
        // A single block of 64 frames was played, so getBlockStart still refers to the block that
        // holds sample 10. With more blocks it would refer to a later one and the expected time
        // would be wrong.
        const Emitted expected{(mTransport.getBlockStart() + 10) << 8, test.kind, 1, 70, test.expected, 0};
        EXPECT_EQ(emittedOf({test.kind}), (std::vector<Emitted>{expected, expected}));
        EXPECT_EQ(lane.getExpressionSlotCount(), 0) << "the slot is freed";
    }
}

// The first event sets the value. Each later one is sent at the start of a 128-sample stretch with
// the value to be reached at its end, so the first ramp shares sample 100 with the plain value.
// Blocks of 300, 7 and 64 frames do not line up with 128, so the count has to carry across block
// borders.
TEST_F(AudioNoteLaneTest, ASlopeRampsEvery128SamplesUntilItsNoteEnds)
{
    core::NoteClipContentTimelineNode& content = makeContent();
    const std::int64_t increment = mTransport.getIncrement();
    setEvents(content, joined({note(0, 30, 0, 1000 * increment),
                               {playbackEvent(EXPRESSION, 100 * increment, 0, 30, 0.0f, 2.0f, 0)}}));
    AudioNoteLane lane(1024);
    play(lane, content, 1024, {300, 7, 64});
    const std::vector<Emitted> steps = emittedOf({NoteEvent::TUNING_EXPRESSION});
    // Dividing the increment by 2^32 turns it into beats per sample. The slope of 2 per beat times
    // 128 samples then gives the rise of one step.
    const float perStep = 2.0f * 128.0f * static_cast<float>(static_cast<double>(increment) / 4294967296.0);
    ASSERT_GE(steps.size(), 8u);
    EXPECT_EQ(steps[0], (Emitted{100 << 8, NoteEvent::TUNING_EXPRESSION, 0, 30, 0.0f, 0}));
    for (std::size_t step = 1; step < steps.size(); ++step) {
        EXPECT_EQ(steps[step].time, static_cast<std::int64_t>(100 + 128 * (step - 1)) << 8) << step;
        EXPECT_EQ(steps[step].ramp, 128) << step;
        EXPECT_NEAR(steps[step].value, perStep * static_cast<float>(step), 1e-5f) << step;
    }
    // Ramp k starts at sample 100 + 128 * (k - 1). The eighth starts at 996, before the note ends,
    // and a ninth would start at 1124. With the initial value that makes nine events.
    EXPECT_EQ(steps.size(), 9u) << "the value, then steps at 100, 228, ..., 996; none once the note ended at 1000";
}

TEST_F(AudioNoteLaneTest, AStopSendsEveryNoteOffAtTheNextFlushWithVelocityAHalf)
{
    core::NoteClipContentTimelineNode& content = makeContent();
    setEvents(content, joined({note(0, 1, 0, 4 * WHOLE_BEAT), note(9, 100, 0, 4 * WHOLE_BEAT), note(15, 127, 0, 4 * WHOLE_BEAT)}));
    AudioNoteLane lane(1024);
    play(lane, content, 256, {256});
    mEmitted.clear();
    // The block is driven by hand so that the state between the stop and the flush can be looked
    // at. The sounding notes are already empty there while the note port is too, so the note-offs
    // are held apart from both and survive clearClip and the rest of the block.
    const engine::Context& context = mTransport.next(256);
    lane.beginBlock(context, {});
    lane.processRange(context, 0, 100);
    lane.stopAll(context, 100 << 8, true);
    lane.clearClip();
    EXPECT_EQ(lane.getNoteOutport().getBuffer()->getCount(), 0u) << "nothing before the flush";
    EXPECT_FALSE(engine::hasActiveNotes(lane.getSoundingNotes()));
    lane.processRange(context, 100, 256);
    lane.flushPending(context);
    const auto* buffer = lane.getNoteOutport().getEvents<NoteEvent>();
    ASSERT_EQ(buffer->getCount(), 3u);
    const std::int32_t keys[][2] = {{0, 1}, {9, 100}, {15, 127}};
    for (std::uint32_t index = 0; index < 3; ++index) {
        const NoteEvent& event = (*buffer)[index];
        // Times in the port count from the start of the block, so the stop at frame 100 reads 100
        // << 8 although 256 frames were played before. The times in mEmitted include the block's
        // start.
        EXPECT_EQ(event.time, 100 << 8);
        EXPECT_EQ(event.eventType, NoteEvent::NOTE_OFF);
        EXPECT_EQ(event.channel, keys[index][0]);
        EXPECT_EQ(event.key, keys[index][1]);
        EXPECT_EQ(event.value, 0.5f);
        EXPECT_EQ(event.count, 1);
    }
}

// The shift is in beats, rises to 1/16 at the half beat and repeats each beat. Beat 1/4 moves by
// 0.5 * 0.0625 to 0.28125, and beats 1/2 and 3/2 both move by 0.0625. The transport shuffles in
// both passes, so only the content's own switch makes the difference.
TEST_F(AudioNoteLaneTest, TheGrooveShiftMovesEventsByTheShuffleCurve)
{
    mTransport.shuffleRate = 1.0;
    mTransport.shuffleAmount = 0.5;
    const struct {
        std::int64_t time;
        double shift;
    } cases[] = {{0, 0.0}, {WHOLE_BEAT / 4, 0.5 * 0.0625}, {WHOLE_BEAT / 2, 0.0625}, {WHOLE_BEAT + WHOLE_BEAT / 2, 0.0625}};
    for (const bool shuffle : {false, true}) {
        SCOPED_TRACE(shuffle ? "shuffle on" : "shuffle off");
        mEmitted.clear();
        core::NoteClipContentTimelineNode& content = makeContent();
        sendMessage(content, core::ClipContentTimelineNode::SHUFFLE_MESSAGE, [&](auto& a) { a.addBool(shuffle); });
        std::vector<PlaybackEvent> events;
        std::vector<Emitted> expected;
        std::uint8_t key = 10;
        for (const auto& test : cases) {
            events.push_back(playbackEvent(NOTE_ON, test.time, 0, key, 0.5f));
            const auto shifted = test.time + (shuffle ? static_cast<std::int64_t>(test.shift * 4294967296.0) : 0);
            expected.push_back({mTransport.sampleOf(shifted) << 8, NoteEvent::NOTE_ON, 0, key++, 0.5f, 0});
        }
        setEvents(content, events);
        AudioNoteLane lane(1024);
        play(lane, content, 48000, {1024});
        EXPECT_EQ(mEmitted, expected);
    }
}

TEST_F(AudioNoteLaneTest, OnlyThePrimaryLanePublishesThePlayPositionAtEachBlocksStart)
{
    for (const bool primary : {true, false}) {
        core::NoteClipContentTimelineNode& content = makeContent();
        // The value -7 is one the lane would not publish here, so finding it afterwards shows that
        // a lane which is not primary left the slot alone.
        float slot = -7.0f;
        auto& helper = dynamic_cast<core::EngineSharedMemoryHelperNode&>(*content.getSharedMemoryHelperNode());
        helper.setSlotAddress(&slot);
        setEvents(content, note(0, 1, 0, WHOLE_BEAT));
        AudioNoteLane lane(1024);
        lane.setPrimary(primary);
        play(lane, content, 3 * 512, {512});
        // Of three blocks of 512 the last starts at sample 1024, so the slot holds the position of
        // 2 * 512 increments in beats, not the 3 * 512 reached at the end.
        const float expected = static_cast<float>(2.0 * 512.0 * static_cast<double>(mTransport.getIncrement()) /
                                                  4294967296.0);
        EXPECT_FLOAT_EQ(slot, primary ? expected : -7.0f);
        // A direct call writes the slot for either lane, so being primary governs only what is
        // published while playing.
        lane.publishPlayPosition(-1.0f);
        EXPECT_EQ(slot, -1.0f);
        // The slot is a local of this iteration, so its address is taken back before it goes out
        // of scope.
        helper.setSlotAddress(nullptr);
    }
}

TEST_F(AudioNoteLaneTest, HostileRecordsAreSkippedAndCountedAndA161stExpressionIsDroppedWhileItsNotePlays)
{
    const PartialNotes setting(true);
    core::NoteClipContentTimelineNode& content = makeContent();
    std::vector<PlaybackEvent> events = {
        playbackEvent(NOTE_ON, 0, 16, 1, 0.5f),         playbackEvent(NOTE_ON, 0, 0, 200, 0.5f),
        playbackEvent(AUDIO_START, 0, 0, 2, 0.0f),       playbackEvent(EXPRESSION, 0, 255, 1, 0.5f),
        playbackEvent(EXPRESSION, 1, 0, 5, 0.5f, 0.0f, 9), playbackEvent(42, 1, 0, 5, 0.5f)};
    // 161 notes, each with an expression that keeps its slot.
    for (std::uint32_t index = 0; index <= 160; ++index) {
        // Keys run from 0 to 127, so indexes 0 to 127 go to channel 0 and 128 to 160 to keys 0 to
        // 32 of channel 1. That gives 161 distinct notes. The small slope of 0.01 matters, since
        // an expression without one would free its slot at once and the slots would not fill.
        const auto channel = static_cast<std::uint8_t>(index / 128);
        const auto key = static_cast<std::uint8_t>(index % 128);
        const std::int64_t time = WHOLE_BEAT / 2 + index;
        events.push_back(playbackEvent(NOTE_ON, time, channel, key, 0.5f));
        events.push_back(playbackEvent(EXPRESSION, time, channel, key, 0.5f, 0.01f, 4));
        events.push_back(playbackEvent(NOTE_OFF, 2 * WHOLE_BEAT, channel, key, 0.5f));
    }
    // Copies of the hostile records in the chased past as well.
    for (std::size_t index = 0; index < 6; ++index) {
        // Copying an element of the vector into itself is allowed for push_back, even when the
        // call has to reallocate.
        events.push_back(events[index]);
    }
    setEvents(content, events);
    AudioNoteLane lane(1024);
    lane.loadClip(&content, true, {});
    block(lane, 1024, [&](const engine::Context& context) {
        // Position 2 lies just past the bad records at times 0 and 1, so they are met while
        // chasing. The expression of type 9 and the record of kind 42 are passed over without
        // being counted, which leaves four counted records and their copies.
        lane.locate(context, 0, context.beatPositions[0].getRaw(), 2, 0);
        lane.processRange(context, 0, 1024);
    }, true);
    EXPECT_EQ(lane.getSkippedEventCount(), 8u) << "channel 16, key 200, player 2 and channel 255, twice each";
    play(lane, content, 24000, {1024});
    EXPECT_EQ(emittedOf({NoteEvent::NOTE_ON}).size(), 161u);
    // The slots number 160, so the last of the 161 expressions finds none free and is dropped. Its
    // note still plays, as the 161 note-ons show.
    EXPECT_EQ(lane.getDroppedExpressionCount(), 1u);
    EXPECT_EQ(lane.getExpressionSlotCount(), AudioNoteLane::EXPRESSION_SLOTS);
    EXPECT_EQ(lane.getActivePlayers(), 0u);
}

} // namespace
} // namespace kst::sequencer_test
