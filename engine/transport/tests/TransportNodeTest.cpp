// The transport node's block step driven block by block as the document node drives it, with the node built from
// a generated "transport" object: exact positions against an integer oracle, the loop with punch-in, pre-roll,
// the grid origin, the first block's tempo, the tick lists of simple and compound meters, queued launches,
// stop-after, blocks of 0 frames, values that beat time cannot hold, tempos below the slowest, and the MIDI clock and
// Ableton Link seams.
#include "engine/transport/TransportNodes.h"

#include "engine/transport/MidiClockSlaveComponentNode.h"
#include "engine/transport/tests/TransportRig.h"

#include "engine/sequencer/AutomationLanesProcessor.h"

#include "engine/node/LinkTransportFace.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace kst::transport_test {
namespace {

using base::core::SmartPtr;
using core::TransportNode;
using orrery::core::ModelObject;

// Raw units of one beat, 2^32, since beat time is a signed 32.32 number. The tick tests use the
// same constant as one whole sample, because sample offsets carry 32 fraction bits too.
constexpr std::int64_t BEAT = TransportRig::BEAT;
constexpr std::uint32_t SIMPLE_4_4 = TransportRig::SIMPLE_4_4;
constexpr std::uint32_t COMPOUND_7_8 = TransportRig::COMPOUND_7_8;

/// What a test Link session does: its beat runs from a start beat at its tempo, and a start request is reached
/// at a sample of the step after the request.
class TestLinkNode final : public core::ComponentNode, public core::LinkTransportFace {
public:
    // The factory creates the node while the transport is built, so a test never sees the pointer
    // directly; `last` hands it over.
    explicit TestLinkNode(core::EngineObjectInterface* object) : ComponentNode(object) { last = this; }

    std::int32_t getStartState() const noexcept override { return startState; }
    void setStartState(std::int32_t state) noexcept override { startState = state; }
    std::int32_t getStartSample() const noexcept override { return startSample; }
    bool isSessionEnabled() const noexcept override { return enabled; }
    const std::int64_t* getBeatPerSample() const noexcept override { return beats.data(); }
    const double* getTempoPerSample() const noexcept override { return tempos.data(); }
    double getBlockTempo() const noexcept override { return tempo; }
    // Fills one entry more than the block has frames: the extra one is the position after the
    // block, which equals the first entry of the next. The increment is truncated once and then
    // multiplied, so at 120 bpm and 48 kHz each sample adds exactly 178,956 raw units. The time
    // and tempo arguments are ignored, as the session runs by its own tempo.
    void step(const engine::Context& context, std::int64_t, double) noexcept override
    {
        const auto increment = static_cast<std::int64_t>(tempo / 60.0 / context.sampleRate * BEAT);
        for (std::uint32_t i = 0; i <= context.blockFrames; ++i) {
            beats[i] = beat + increment * i;
        }
        tempos.fill(tempo);
        beat += increment * context.blockFrames;
        // A request made between blocks is reached within the very next step, so the caller finds
        // START_REACHED together with `startSample` in that same block.
        if (startState == START_REQUESTED) {
            startState = START_REACHED;
        }
    }

    // Static, so it outlives a test: it must be read after the build that creates the node, or it
    // still points to a node of an earlier test.
    static inline TestLinkNode* last = nullptr;
    std::int32_t startState = START_IDLE;
    std::int32_t startSample = 5;
    bool enabled = true;
    double tempo = 120.0;
    std::int64_t beat = 100 * BEAT;
    // 1,024 frames plus the end position. A block of more frames would write past the end of this
    // array.
    std::array<std::int64_t, 1025> beats{};
    std::array<double, 1024> tempos{};
};

class TransportNodeTest : public ::testing::Test, protected TransportRig {
};

TEST_F(TransportNodeTest, PositionsEqualAnIntegerOracleOverAMillionSamplesInBlocksOfEverySize)
{
    // Used in turn, 1,318 frames a round. Starting with 0 puts an empty block straight after the
    // start, where a lost start flag or a moved position would show up in everything that follows.
    const std::uint32_t sizes[] = {0, 1, 37, 256, 1024};
    for (const double tempo : {120.0, 97.3, 333.0}) {
        for (const double rate : {44100.0, 48000.0}) {
            SCOPED_TRACE(testing::Message() << tempo << " bpm at " << rate << " Hz");
            // Each round builds from a fresh transport object, so no start, tempo or play state
            // carries over. The old node goes before the object it was built from is replaced.
            delete mNode;
            mTransport = make("transport");
            build(tempo);
            // A negative start that lies between beats lets the position run through zero, where
            // rounding towards zero and rounding down would differ.
            sendStart(-3.25);
            play();
            // The oracle: the position after n samples is the start plus floor(n × tempo × 2^32 / (rate × 60)),
            // with tempo × 2^32 truncated once, in 128-bit integers.
            const auto perMinute = static_cast<__int128>(static_cast<std::int64_t>(tempo * 4294967296.0));
            // Samples in a minute, 2,880,000 at 48 kHz. At 120 bpm, 24,000 samples × 120 /
            // 2,880,000 gives 1 beat.
            const __int128 rate60 = static_cast<__int128>(rate) * 60;
            const std::int64_t start = engine::BeatTime::fromBeats(-3.25).getRaw();
            std::int64_t played = 0;
            // Counted and checked once at the end, so a wrong rounding gives one failure with a
            // number instead of up to a million messages.
            std::uint64_t mismatches = 0;
            for (std::size_t index = 0; played < 1000000; ++index) {
                const std::uint32_t frames = sizes[index % std::size(sizes)];
                const engine::Context& context = block(frames, rate);
                for (std::uint32_t i = 0; i < frames; ++i) {
                    // Computed from the total number of samples, not by adding steps, so no
                    // rounding error builds up. At 120 bpm and 48 kHz the exact step is about
                    // 178,956.97, and adding a truncated step would lose nearly one raw unit per
                    // sample.
                    const auto expected = static_cast<std::int64_t>(start + (played + i) * perMinute / rate60);
                    mismatches += context.beatTables[0][i].getRaw() != expected ? 1 : 0;
                }
                played += frames;
                const auto end = static_cast<std::int64_t>(start + played * perMinute / rate60);
                // The end position must equal the first position of the next block. For a block of
                // 0 frames it must equal the position already reached.
                mismatches += context.mEndBeatTime != end ? 1 : 0;
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

TEST_F(TransportNodeTest, TheFirstBlockRunsAtItsOwnTempoWhateverTheTempoAtomSays)
{
    // The build runs the node's first block itself, so 97.3 bpm can only show from the second
    // block on.
    TransportNode& node = build(97.3);
    EXPECT_EQ(node.getTempo(), TransportNode::FIRST_BLOCK_TEMPO) << "the first block ran already, at 110";
    block(64);
    EXPECT_NEAR(node.getTempo(), 97.3, 1e-12) << "then the atom's";
    // The third argument makes this a preview node, which has a first-block tempo of its own.
    // Neither this node nor the rendering one has a transport object behind it.
    TransportNode preview(nullptr, 48000.0, true);
    engine::Context engineContext;
    engineContext.sampleRate = 48000.0;
    engineContext.blockFrames = 16;
    preview.processBlock(&engineContext, 0);
    EXPECT_EQ(preview.getTempo(), TransportNode::PREVIEW_FIRST_BLOCK_TEMPO);
    // A render that starts straight after creation keeps its tempo from the first block on.
    TransportNode rendered(nullptr, 48000.0);
    rendered.beginRendering(engine::BeatTime::fromBeats(0.0));
    rendered.processBlock(&engineContext, 0);
    EXPECT_EQ(rendered.getTempo(), TransportNode::DEFAULT_TEMPO);
}

TEST_F(TransportNodeTest, TheNodeKeepsAnAutomationLanesProcessorWithoutALaneThatPlaysTheBlocksUntouched)
{
    TransportNode& node = build();
    core::TransportAutomationLanesProcessor& lanes = node.getAutomationLanes();
    EXPECT_EQ(lanes.getLane(), nullptr);
    EXPECT_FALSE(lanes.getProcessFunc().isNull()) << "ready to run, though no block step runs it yet";
    sendStart(0.0);
    play();
    // The test calls the processor itself on a block the node has just filled. With no lane it
    // must leave no current clip and not claim that an arrangement plays.
    lanes.runIfChosen(&block(64));
    EXPECT_EQ(lanes.getCurrentClip(), nullptr);
    EXPECT_FALSE(lanes.isArrangementPlaying());
}

TEST_F(TransportNodeTest, ABlockOfNoFramesChangesNoTable)
{
    TransportNode& node = build();
    sendStart(2.0);
    // A block while stopped comes first, so the 32 positions saved below come from a playing block
    // and differ from sample to sample.
    block(16);
    play();
    block(32);
    // Copied, because the getter gives a pointer into the node's table and not a snapshot;
    // comparing through the pointer alone would compare the table with itself.
    const std::vector<std::int64_t> before(node.getBeatTimePerSample(), node.getBeatTimePerSample() + 32);
    const std::int64_t position = node.getBeatPosition();
    const engine::Context& empty = block(0);
    EXPECT_EQ(std::vector<std::int64_t>(node.getBeatTimePerSample(), node.getBeatTimePerSample() + 32), before);
    EXPECT_EQ(node.getBeatPosition(), position);
    EXPECT_EQ(empty.tickCount, 0);
}

TEST_F(TransportNodeTest, TheLoopWrapsAtItsSampleUnlessItStartedPreRollsRendersOrIsPastTheEnd)
{
    // At 120 bpm and 48 kHz a beat is 24,000 samples: from beat 8 − 1/32 the loop end at 8 lies 750 samples on,
    // sample 734 of the block after a start block of 16.
    struct Case {
        const char* name;
        double start;
        bool enabled;
        bool rendering;
        std::int32_t preRollBars;
        // Frames of the block that starts playback. With 1,024 frames from beat 7.995 the end at 8
        // lies only 120 samples on, inside the start block, where no wrap happens; afterwards the
        // position is past the end and the loop is not taken up again.
        std::uint32_t firstFrames;
        bool wraps;
    };
    const Case cases[] = {
        {"a wrap", 7.96875, true, false, 0, 16, true},
        {"the loop off", 7.96875, false, false, 0, 16, false},
        {"while rendering", 7.96875, true, true, 0, 16, false},
        {"past the end already", 9.0, true, false, 0, 16, false},
        {"the end crossed in the start block", 7.995, true, false, 0, 1024, false},
        // From 5 (a bar before 9): the end is crossed while the pre-roll's end at 9 is pending.
        {"a pre-roll end pending", 9.0, true, false, 1, 16, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        delete mNode;
        delete mTimelineNode;
        mTransport = make("transport");
        TransportNode& node = build();
        // Starts at beat 4 and is 4 beats long, so it ends at 8.
        node.setCueMarkerTimelineNode(loop(4.0, 4.0, test.enabled));
        sendBool(TransportNode::PUNCH_IN_MESSAGE, true);
        sendBool(TransportNode::IS_RENDERING_MESSAGE, test.rendering);
        sendInt(TransportNode::PRE_ROLL_BARS_MESSAGE, test.preRollBars);
        sendStart(test.start);
        play();
        const engine::Context& started = block(test.firstFrames);
        EXPECT_FALSE(started.mHasLooped) << "never in the block that started";
        bool looped = false;
        // 100 blocks are 102,400 samples, about 4.27 beats. That is enough for the pre-roll case,
        // which starts at 5, to pass the loop end at 8 and its pre-roll end at 9 as well.
        for (std::int32_t blocks = 0; blocks < 100 && !looped; ++blocks) {
            const engine::Context& context = block(1024);
            looped = context.mHasLooped;
            // The detailed checks hold only for a case meant to wrap. An unwanted wrap ends the
            // loop here and fails in the comparison after it.
            if (!looped || !test.wraps) {
                continue;
            }
            EXPECT_EQ(blocks, 0);
            EXPECT_TRUE(context.mHasJumped);
            EXPECT_EQ(context.mJumpSample, 750 - 16);
            EXPECT_LT(context.beatTables[0][733].getRaw(), 8 * BEAT);
            EXPECT_GE(context.beatTables[0][733].getRaw() + context.mBeatIncrementPerSample[733], 8 * BEAT)
                << "the sample before the end steps onto it";
            // The wrap subtracts the loop length from the position that would have come next
            // instead of setting it to the loop start. A step that overshoots the end thus keeps
            // its overshoot, and the timing does not slip with each pass.
            EXPECT_EQ(context.beatTables[0][734].getRaw(),
                      context.beatTables[0][733].getRaw() + context.mBeatIncrementPerSample[733] - 4 * BEAT);
            EXPECT_EQ(context.mJumpFromBeatTime, 8 * BEAT);
            EXPECT_EQ(context.mJumpToBeatTime, 4 * BEAT);
            EXPECT_TRUE(context.mIsRecording) << "punch-in records across the wrap";
            EXPECT_EQ(context.beatTables[1][734].getRaw(),
                      context.beatTables[1][733].getRaw() + context.mBeatIncrementPerSample[733])
                << "the song position ignores the wrap";
        }
        EXPECT_EQ(looped, test.wraps);
    }
}

TEST_F(TransportNodeTest, PunchInStartsRecordingWhereThePositionEntersTheLoop)
{
    TransportNode& node = build();
    node.setCueMarkerTimelineNode(loop(4.0, 4.0, true));
    sendBool(TransportNode::PUNCH_IN_MESSAGE, true);
    // 1/32 beat before the loop start at 4, which is 750 samples. The first block uses 16 of them,
    // so recording should begin at sample 734 of the second. No record message is sent: punch-in
    // alone must start it.
    sendStart(3.96875);
    play();
    // The start's position message marks a jump, which suspends punching for the rest of its block.
    block(16);
    const engine::Context& context = block(1024);
    EXPECT_TRUE(context.mIsRecording);
    EXPECT_EQ(context.mRecordStartSample, 750 - 16);
}

TEST_F(TransportNodeTest, PreRollStartsWholeBarsEarlierAndReportsTheSampleThatReachesTheStart)
{
    struct Case {
        std::uint32_t word;
        double from;
    };
    // 2 bars of 4 beats, and of 3 whole beats in 7/8.
    for (const Case test : {Case{SIMPLE_4_4, 8.0}, Case{COMPOUND_7_8, 10.0}}) {
        SCOPED_TRACE(test.from);
        delete mNode;
        mTransport = make("transport");
        TransportNode& node = build(120.0, test.word);
        sendInt(TransportNode::PRE_ROLL_BARS_MESSAGE, 2);
        sendBool(TransportNode::RECORD_MESSAGE, true);
        sendStart(16.0);
        play();
        // The position moves back as soon as play is handled, before a block runs.
        EXPECT_EQ(node.getBeatPosition(), engine::BeatTime::fromBeats(test.from).getRaw());
        // Length of the pre-roll: 8 beats or 192,000 samples in 4/4, 6 beats or 144,000 in 7/8.
        // Neither is a multiple of 1,024, so the end falls inside a block, at sample 512 and at
        // sample 640.
        const auto samples = static_cast<std::int64_t>((16.0 - test.from) * 24000.0);
        std::int64_t played = 0;
        bool reported = false;
        while (played < samples + 2048) {
            const engine::Context& context = block(1024);
            // Only an index inside this block counts as reached; a value outside 0 … 1023 does not
            // name a sample of it.
            if (context.mPreRollEndSample >= 0 && context.mPreRollEndSample < 1024 && !reported) {
                reported = true;
                EXPECT_EQ(played + context.mPreRollEndSample, samples);
                EXPECT_EQ(context.beatTables[0][context.mPreRollEndSample].getRaw(), 16 * BEAT);
                EXPECT_TRUE(context.mIsRecording) << "recording begins where the pre-roll ends";
                EXPECT_EQ(context.mRecordStartSample, context.mPreRollEndSample);
            }
            // True only for blocks that lie wholly before the end. In 4/4 the block from 191,488
            // to 192,512 contains the end at 192,000, so it no longer counts as pre-roll.
            EXPECT_EQ(context.mIsInPreRoll, played + 1024 <= samples);
            played += 1024;
        }
        EXPECT_TRUE(reported);
    }
}

TEST_F(TransportNodeTest, TheGridOriginIsTheStartLessItsTruncatingRemainderOfABar)
{
    // Bars have 4 beats here. 5.5 leaves 1.5 and gives 4. The remainder of −1.5 is −1.5 itself, so
    // the origin is 0 and not −4; rounding down to a bar would break that row. 8.0 is on a bar
    // line and stays.
    for (const auto& [start, origin] : {std::pair{5.5, 4.0}, std::pair{-1.5, 0.0}, std::pair{8.0, 8.0}}) {
        delete mNode;
        mTransport = make("transport");
        TransportNode& node = build();
        sendStart(start);
        play();
        EXPECT_EQ(node.getLinkOrigin(), engine::BeatTime::fromBeats(origin).getRaw()) << start;
    }
}

/// One expected tick: beat time in beats, measure, beat, tick, sample and the fraction of the step before it.
struct ExpectedTick {
    double beats;
    std::int32_t measure;
    // Counted from 0 in the meter's own beats, not in quarters: in 7/8, beat time 3.0 is eighth
    // number 6.
    std::int16_t beat;
    std::int16_t tick;
    // Counted from the start of playback across all blocks, not within one block.
    std::int64_t sample;
};

TEST_F(TransportNodeTest, TickListsFollowTheMeterWithTheirSamplesAndFractions)
{
    // 12,000 samples a beat at 240 bpm and 48 kHz: a sixteenth is 3,000 samples, an eighth 6,000.
    struct Case {
        std::uint32_t word;
        double start;
        std::vector<ExpectedTick> ticks;
    };
    const Case cases[] = {
        {SIMPLE_4_4, 3.5, {{3.5, 0, 3, 2, 0}, {3.75, 0, 3, 3, 3000}, {4.0, 1, 0, 0, 6000}}},
        // 3+2+2/8: two ticks an eighth, seven eighths a bar of 3.5 beats.
        {COMPOUND_7_8, 3.0, {{3.0, 0, 6, 0, 0}, {3.25, 0, 6, 1, 3000}, {3.5, 1, 0, 0, 6000}, {3.75, 1, 0, 1, 9000}}},
    };
    for (const Case& test : cases) {
        delete mNode;
        mTransport = make("transport");
        TransportNode& node = build(240.0, test.word);
        // Both starts lie exactly on a tick, so that tick is expected at sample 0. A start inside
        // a tick emits none for it.
        sendStart(test.start);
        play();
        std::vector<engine::TransportTick> ticks;
        // Ten blocks, the last beginning at 9,000, so that the tick at sample 9,000 is included as
        // the first sample of its block.
        for (std::int64_t played = 0; played < 9001; played += 1000) {
            const engine::Context& context = block(1000);
            for (std::int32_t i = 0; i < context.tickCount; ++i) {
                engine::TransportTick tick = context.ticks[i];
                // Offsets count from the start of their own block with 32 fraction bits. Adding
                // the samples played before, shifted to the whole part, makes them comparable
                // across blocks.
                tick.sampleOffset += played << 32;
                ticks.push_back(tick);
            }
        }
        // More ticks than listed may come: in 4/4 the tick at beat 4.25 also falls at sample
        // 9,000. Too few must end the test here, before the list is indexed past its end.
        ASSERT_GE(ticks.size(), test.ticks.size());
        for (std::size_t i = 0; i < test.ticks.size(); ++i) {
            SCOPED_TRACE(i);
            const ExpectedTick& expected = test.ticks[i];
            EXPECT_EQ(ticks[i].beatTime.getRaw(), engine::BeatTime::fromBeats(expected.beats).getRaw());
            EXPECT_EQ(ticks[i].measure, expected.measure);
            EXPECT_EQ(ticks[i].beat, expected.beat);
            EXPECT_EQ(ticks[i].tick, expected.tick);
            EXPECT_EQ(ticks[i].sampleOffset >> 32, expected.sample);
            EXPECT_EQ(ticks[i].sampleOffset & 0xFFFFFFFF, 0) << "on the sample exactly: no fraction";
        }
        static_cast<void>(node);
    }
}

TEST_F(TransportNodeTest, ATickFallingBetweenSamplesCarriesItsFractionAndAJumpIntoATickEmitsNone)
{
    // 97.3 bpm at 44.1 kHz: no tick lands on a sample. Six ticks a quarter put the ticks' edges between the
    // 32.32 steps too, where a tick skipped or told twice would show.
    const std::uint32_t words[] = {SIMPLE_4_4, engine::TimeSignatureWord::make(4, true, 4, 2).getWord()};
    for (const std::uint32_t word : words) {
        SCOPED_TRACE(word);
        delete mNode;
        mTransport = make("transport");
        TransportNode& node = build(97.3, word);
        const engine::TimeSignatureWord meter(word);
        // Beat 0.1 lies inside the first tick of both meters, whose ticks are 1/4 and 1/6 beat
        // long. The first block covers about 0.038 beats and ends near 0.138, before the next
        // tick, so it must hold none at all.
        sendStart(0.1);
        play();
        const engine::Context& context = block(1024, 44100.0);
        ASSERT_EQ(context.tickCount, 0) << "a start inside the first tick emits none for it";
        // Negative until the first tick is seen; that tick then sets where the counting begins.
        std::int64_t expectedIndex = -1;
        for (std::int64_t played = 1024; played < 200000; played += 1024) {
            const engine::Context& next = block(1024, 44100.0);
            for (std::int32_t i = 0; i < next.tickCount; ++i) {
                const engine::TransportTick& tick = next.ticks[i];
                // The sample that reaches the tick, and the fraction −1 … 0 of the step before it.
                const std::int64_t sample = (tick.sampleOffset + (BEAT - 1)) >> 32;
                // The sample was rounded up, so an offset of 9.75 belongs to sample 10 with a
                // fraction of −0.25. An offset of −0.5 belongs to sample 0, its tick lying within
                // the step into this block.
                const double fraction = static_cast<double>(tick.sampleOffset - (sample << 32)) / BEAT;
                // The sample reaches the tick; the step to it began before it.
                const std::int64_t at = next.beatTables[0][sample].getRaw();
                // The tempo is constant here, so the step at this sample serves as the length of
                // the step that led to it.
                const std::int64_t step = next.mBeatIncrementPerSample[sample];
                EXPECT_LE(tick.beatTime.getRaw(), at);
                EXPECT_GT(tick.beatTime.getRaw(), at - step);
                EXPECT_NEAR(fraction, static_cast<double>(tick.beatTime.getRaw() - at) / static_cast<double>(step),
                            1e-6);
                // Turns measure, beat and tick into one running number. With 4 beats of 4 ticks,
                // measure 1, beat 2, tick 3 gives (4 + 2) × 4 + 3 = 27, so a gap or a repeat shows
                // as a jump in the number.
                const std::int64_t index =
                    (std::int64_t{tick.measure} * meter.getNumerator() + tick.beat) * meter.getTicksPerBeat() +
                    tick.tick;
                if (expectedIndex >= 0) {
                    EXPECT_EQ(index, expectedIndex) << "every tick once, in order";
                }
                expectedIndex = index + 1;
            }
        }
        // 200,000 samples are about 7.35 beats, hence more than 29 ticks at four a quarter and
        // more than 44 at six. This also fails if no tick came at all, which the checks inside the
        // loop would not notice.
        EXPECT_GT(expectedIndex, 200000 * 97.3 / 60.0 / 44100.0 * meter.getTicksPerQuarterNote());
        static_cast<void>(node);
    }
}

TEST_F(TransportNodeTest, AQuantisedQueuedLaunchJumpsOnlyOnALaunchPoint)
{
    TransportNode& node = build();
    sendStart(0.0);
    play();
    block(1024);
    // To beat 100 at the next bar line: the tick distance from the target, 4 beats a bar in 4/4.
    engine::Arguments queued;
    // The target position in beats comes first, then whether the jump waits for a launch point.
    queued.addDouble(100.0);
    queued.addBool(true);
    node.handleMessage(TransportNode::QUEUED_LAUNCH_POSITION_MESSAGE, &queued);
    std::int64_t played = 1024;
    std::int64_t jumpedAt = -1;
    // Five beats of playing bound the search, so a launch that never comes ends in a failed
    // comparison and not in an endless loop.
    while (played < 24000 * 5 && jumpedAt < 0) {
        const engine::Context& context = block(1024);
        if (context.mHasJumped) {
            jumpedAt = played + context.mJumpSample;
            EXPECT_EQ(context.mJumpToBeatTime, 100 * BEAT);
            EXPECT_EQ(context.beatTables[0][context.mJumpSample].getRaw(), 100 * BEAT);
        }
        played += 1024;
    }
    // The sample whose step crosses beat 4: a whole bar of ticks counted from the target.
    EXPECT_EQ(jumpedAt, 24000 * 4 - 1);
    // Unquantised: at once.
    engine::Arguments now;
    now.addDouble(7.0);
    now.addBool(false);
    node.handleMessage(TransportNode::QUEUED_LAUNCH_POSITION_MESSAGE, &now);
    const engine::Context& context = block(64);
    EXPECT_TRUE(context.mHasJumped);
    EXPECT_EQ(context.mJumpSample, 0);
    EXPECT_EQ(context.beatTables[0][0].getRaw(), 7 * BEAT);
}

TEST_F(TransportNodeTest, StopAfterStopsInTheFirstBlockThatBeginsAtOrAfterIt)
{
    TransportNode& node = build();
    sendDouble(TransportNode::STOP_AFTER_DURATION_MESSAGE, 1.0);
    sendStart(0.0);
    play();
    std::int64_t played = 0;
    // The stop is decided at the beginning of a block, and the block that stops is counted as
    // well: 24 blocks play up to 24,000 and the 25th stops.
    while (node.isPlaying() && played < 100000) {
        block(1000);
        played += 1000;
    }
    // A beat is 24,000 samples: the block that begins at 24,000 stops.
    EXPECT_EQ(played, 25000);
    EXPECT_FALSE(node.isPlaying());
}

TEST_F(TransportNodeTest, ValuesThatBeatTimeCannotHoldLeaveTheNodeAsItWas)
{
    TransportNode& node = build();
    sendDouble(TransportNode::STOP_AFTER_DURATION_MESSAGE, 2.0);
    // Beat time spans −2^31 to just under 2^31 beats, about ±2.147e9, so 3.0e9 is finite and still
    // does not fit. Each bad value must leave the 2 beats sent before in force.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 3.0e9}) {
        sendDouble(TransportNode::STOP_AFTER_DURATION_MESSAGE, bad);
        engine::Arguments queued;
        queued.addDouble(bad);
        queued.addBool(false);
        node.handleMessage(TransportNode::QUEUED_LAUNCH_POSITION_MESSAGE, &queued);
    }
    // Pre-roll bars far beyond the format saturate instead of wrapping around.
    sendInt(TransportNode::PRE_ROLL_BARS_MESSAGE, std::numeric_limits<std::int32_t>::max());
    sendStart(1.0);
    play();
    // The largest bar count times 4 beats is about 8.6e9 beats, far below the lowest position, so
    // the start is held at the minimum.
    EXPECT_EQ(node.getBeatPosition(), std::numeric_limits<std::int64_t>::min());
    // Stopped and with the pre-roll cleared, so the second play starts from beat 1 itself.
    sendBool(TransportNode::IS_PLAYING_MESSAGE, false);
    sendInt(TransportNode::PRE_ROLL_BARS_MESSAGE, 0);
    play();
    const engine::Context& context = block(64);
    EXPECT_EQ(context.beatTables[0][0].getRaw(), BEAT) << "no queued position was taken";
    std::int64_t played = 64;
    while (node.isPlaying() && played < 200000) {
        block(1000);
        played += 1000;
    }
    // 2 beats are 48,000 samples from the start. Blocks begin at 64, 1,064 and so on; the first to
    // begin at or after 48,000 is the one at 48,064, and it is counted too.
    EXPECT_EQ(played, 49064) << "stopped after the 2 beats sent before";
}

TEST_F(TransportNodeTest, RenderingPlaysFromItsStartAndPutsThePlaybackStartBack)
{
    TransportNode& node = build();
    sendStart(3.0);
    // No play message is sent: rendering starts the transport itself, at its own position and not
    // at the playback start of 3.
    node.beginRendering(engine::BeatTime::fromBeats(10.0));
    const engine::Context& first = block(256);
    EXPECT_TRUE(first.mIsRenderStarting);
    EXPECT_TRUE(first.mHasJumped);
    EXPECT_EQ(first.beatTables[0][0].getRaw(), 10 * BEAT);
    block(256);
    // The argument is the playback start to restore. The next block must report the stop and
    // already stand at that position.
    node.endRendering(engine::BeatTime::fromBeats(3.0));
    const engine::Context& after = block(256);
    EXPECT_FALSE(after.playing);
    EXPECT_TRUE(after.mHasStopped);
    EXPECT_EQ(after.mPlaybackStartBeatTime, 3 * BEAT);
    EXPECT_EQ(after.beatTables[0][0].getRaw(), 3 * BEAT);
}

TEST_F(TransportNodeTest, TheMidiClockStartsStopsAndPositionsTheTransport)
{
    TransportNode& node = build(120.0, SIMPLE_4_4, true);
    auto* clock = dynamic_cast<core::MidiClockSlaveComponentNode*>(
        core::EngineObject::nodeOf(dynamic_cast<core::Transport&>(*mTransport).getMidiClockSlaveComponent()));
    ASSERT_NE(clock, nullptr);
    send(TransportNode::SYNC_TO_MIDI_CLOCK_MESSAGE);
    clock->setRunState(core::MidiClockSlaveComponentNode::STARTED);
    block(64);
    EXPECT_FALSE(node.isPlaying()) << "an inactive clock is not followed";
    clock->setActiveInput(true);
    clock->setTempo(90.0);
    // Set while the clock already reports STARTED, so the block that picks up the start must also
    // take this position and the clock's tempo.
    clock->setSongPosition(8.0);
    const engine::Context& started = block(64);
    EXPECT_TRUE(started.mHasStarted);
    EXPECT_EQ(started.beatTables[0][0].getRaw(), 8 * BEAT);
    EXPECT_EQ(started.tempo[63], 90.0);
    clock->setSongPosition(std::numeric_limits<double>::quiet_NaN());
    const engine::Context& kept = block(64);
    EXPECT_GT(kept.beatTables[0][0].getRaw(), 8 * BEAT) << "a position beat time cannot hold is ignored";
    clock->setRunState(core::MidiClockSlaveComponentNode::STOPPED);
    EXPECT_TRUE(block(64).mHasStopped);
    EXPECT_FALSE(node.isPlaying());
}

TEST_F(TransportNodeTest, ATempoBelowTheSlowestRunsAtTheSlowestAndOneAboveTheFastestAtTheFastest)
{
    // The NaN row matters on its own: NaN compares false with every number, so a limit written as
    // a plain less-than test would let it through.
    const struct {
        double given;
        double taken;
    } rows[] = {
        {0.0, TransportNode::MIN_TEMPO},
        {-120.0, TransportNode::MIN_TEMPO},
        {std::numeric_limits<double>::quiet_NaN(), TransportNode::MIN_TEMPO},
        {-std::numeric_limits<double>::infinity(), TransportNode::MIN_TEMPO},
        {19.999, TransportNode::MIN_TEMPO},
        {20.0, 20.0},
        {97.3, 97.3},
        {std::numeric_limits<double>::infinity(), 1.0e6},
    };
    TransportNode& node = build(120.0, SIMPLE_4_4, true);
    auto* clock = dynamic_cast<core::MidiClockSlaveComponentNode*>(
        core::EngineObject::nodeOf(dynamic_cast<core::Transport&>(*mTransport).getMidiClockSlaveComponent()));
    ASSERT_NE(clock, nullptr);
    send(TransportNode::SYNC_TO_MIDI_CLOCK_MESSAGE);
    clock->setActiveInput(true);
    clock->setRunState(core::MidiClockSlaveComponentNode::STARTED);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        clock->setTempo(row.given);
        const engine::Context& context = block(64);
        ASSERT_TRUE(node.isPlaying());
        EXPECT_EQ(context.tempo[0], row.taken);
        EXPECT_EQ(context.tempo[63], row.taken);
        // The position moves by the tempo's increment, never standing still.
        const auto increment = static_cast<std::int64_t>(row.taken * BEAT) / (48000 * 60);
        // Each position is rounded down on its own, so neighbouring steps can differ by one raw
        // unit. At 20 bpm the exact step is about 29,826.16, giving steps of 29,826 or 29,827.
        EXPECT_NEAR(static_cast<double>(context.beatTables[0][63].getRaw() - context.beatTables[0][62].getRaw()),
                    static_cast<double>(increment), 1.0);
    }
}

TEST_F(TransportNodeTest, ALinkStartWaitsForTheSessionAndAStopCancelsTheWait)
{
    // The factory has to be in place before the build, which creates the component's node through
    // it.
    core::installNodeFactory("kestrel_core.ableton_link_component", core::newNodeOf<TestLinkNode>);
    orrery::core::replaceValue<core::TransportClass::AbletonLinkComponentRelationshipDefinition>(
        *mTransport, make("ableton_link_component").get());
    TransportNode& node = build();
    TestLinkNode& link = *TestLinkNode::last;
    send(TransportNode::SYNC_TO_LINK_MESSAGE);
    sendBool(TransportNode::RECORD_MESSAGE, true);
    // Set to show that a start through Link leaves the pre-roll out.
    sendInt(TransportNode::PRE_ROLL_BARS_MESSAGE, 1);
    play();
    EXPECT_EQ(node.getRunState(), TransportNode::WAITING_FOR_LINK);
    send(TransportNode::STOP_REQUEST_MESSAGE);
    EXPECT_EQ(node.getRunState(), TransportNode::STOPPED) << "the stop cancels the wait";
    EXPECT_EQ(link.startState, core::LinkTransportFace::START_IDLE);
    // Runs the session's step once more: had the request stayed pending, this block would reach it
    // and start the transport.
    block(64);
    EXPECT_FALSE(node.isPlaying());

    play();
    const engine::Context& started = block(64);
    EXPECT_TRUE(started.playing);
    EXPECT_TRUE(started.mIsRecording) << "recording from the session's start sample, without pre-roll";
    EXPECT_EQ(started.mRecordStartSample, link.startSample);
    EXPECT_FALSE(started.mIsInPreRoll);
    // The transport follows the session's beats from its grid origin.
    const engine::Context& following = block(64);
    // The session's table still holds the block just run, so both sides describe the same samples.
    EXPECT_EQ(following.beatTables[0][10].getRaw(), link.beats[10] + node.getLinkOrigin());
}

TEST_F(TransportNodeTest, ChoosingLinkWhilePlayingRealignsTheOriginInTheNextBlock)
{
    core::installNodeFactory("kestrel_core.ableton_link_component", core::newNodeOf<TestLinkNode>);
    orrery::core::replaceValue<core::TransportClass::AbletonLinkComponentRelationshipDefinition>(
        *mTransport, make("ableton_link_component").get());
    TransportNode& node = build();
    TestLinkNode& link = *TestLinkNode::last;
    // Plays by its own clock first, although the Link component is present, because the session is
    // not chosen yet.
    play();
    EXPECT_FALSE(block(64).mHasJumped);
    send(TransportNode::SYNC_TO_LINK_MESSAGE);
    EXPECT_TRUE(node.isPlaying()) << "a playing transport goes on playing";
    const engine::Context& realigned = block(64);
    EXPECT_TRUE(realigned.mHasJumped);
    EXPECT_EQ(realigned.mJumpSample, 0);
    // The jump lands on the session's beat at sample 0 plus the grid origin, so the later samples
    // must follow the session's table with the same offset.
    EXPECT_EQ(realigned.mJumpToBeatTime, link.beats[0] + node.getLinkOrigin());
    EXPECT_EQ(realigned.beatTables[0][10].getRaw(), link.beats[10] + node.getLinkOrigin());
    EXPECT_EQ(node.getLinkOrigin() % (4 * BEAT), 0) << "the origin stays on the bar grid";
    EXPECT_FALSE(block(64).mHasJumped) << "once";
}

/// A node of the Link component's class that is no Link session.
class NotALinkNode final : public core::ComponentNode {
public:
    // Derives from ComponentNode without LinkTransportFace, so the transport finds no session
    // interface on it.
    explicit NotALinkNode(core::EngineObjectInterface* object) : ComponentNode(object) { last = this; }
    static inline NotALinkNode* last = nullptr;
};

TEST_F(TransportNodeTest, AHeldChildWhoseOwnRecordGoesFirstIsReadNoMore)
{
    core::installNodeFactory("kestrel_core.ableton_link_component", core::newNodeOf<TestLinkNode>);
    orrery::core::replaceValue<core::TransportClass::AbletonLinkComponentRelationshipDefinition>(
        *mTransport, make("ableton_link_component").get());
    TransportNode& node = build();
    TestLinkNode* link = TestLinkNode::last;
    // A precondition: if the transport did not hold the node, deleting it below would prove
    // nothing.
    ASSERT_TRUE(link->isHeldBy(node));
    send(TransportNode::SYNC_TO_LINK_MESSAGE);
    play();
    block(64);
    // As the node manager deletes the Link component's node: its record on the audio thread, then the delete.
    link->setDeletionQueued();
    // Must come before the delete. It makes the transport let go of the node; otherwise the next
    // block would step one whose memory is gone.
    link->prepareForDeleteWithHeldNodes();
    delete link;
    EXPECT_TRUE(block(64).playing) << "the transport plays on by itself";
}

TEST_F(TransportNodeTest, AChildOfAnotherKindStaysItsObjects)
{
    core::installNodeFactory("kestrel_core.ableton_link_component", core::newNodeOf<NotALinkNode>);
    orrery::core::replaceValue<core::TransportClass::AbletonLinkComponentRelationshipDefinition>(
        *mTransport, make("ableton_link_component").get());
    TransportNode& node = build();
    // Not owned, not held, not deleted with the transport.
    std::unique_ptr<NotALinkNode> other(NotALinkNode::last);
    // The test's own pointer deletes the node, so an owner in the transport would mean a second
    // delete.
    EXPECT_EQ(other->getOwnerNode(), nullptr);
    EXPECT_FALSE(other->isHeldBy(node));
    play();
    EXPECT_TRUE(block(64).playing);
}

} // namespace
} // namespace kst::transport_test
