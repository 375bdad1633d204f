// The MIDI clock master over a scripted transport, its history rings filled frame by frame: 48 clocks a second at
// 120 beats a minute, never two in a frame; the start sequences with and without the song position; an offset of
// 10 ms moving the clocks 480 frames ahead; the delayed start of a processing delay; a jump; song positions kept
// within 14 bits. The audio thread allocates nothing.
#include "engine/transport/MidiClockMasterComponentNode.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/BeatTime.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/NoteEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kst::core {
namespace {

using engine::NoteEvent;
using Node = MidiClockMasterComponentNode;
constexpr double RATE = 48000.0;
constexpr std::uint32_t FRAMES = 256;
// Positions in the history are fixed point with 2^32 units to a beat, so half a beat is
// 2147483648.
constexpr double ONE_BEAT = 4294967296.0;

// Frames count from the rig's first block, so messages of different blocks can be compared
// directly.
struct Message {
    std::int64_t frame;
    std::int32_t bytes;   // status | data 1 << 8 | data 2 << 16
};

/// The transport: a position and a playing flag per frame at a tempo, pushed into the rings block by block.
struct Rig {
    // The context keeps pointers to the rig's own rings, so a rig must not be copied or moved. The
    // process function is chosen before the first block() fetches it.
    explicit Rig(std::int32_t delay = 0)
    {
        node.refreshProcessFunc();
        context.mBeatTimeHistory = &positions;
        context.mTransportFlagsHistory = &flags;
        context.mTempoHistory = &tempi;
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = FRAMES;
        context.callbackFrames = FRAMES;
        context.processingDelay = delay;
    }

    // The start flag, the block's first position and the histories have to be in place before the
    // node runs, since it reads them all through the context.
    void block()
    {
        // True only in the first block after playing was switched on, so a test starts the
        // transport by setting the flag alone.
        context.mHasStarted = playing && !wasPlaying;
        wasPlaying = playing;
        context.playing = playing;
        context.beatPositions[0] = engine::BeatTime::fromBeats(beat);
        for (std::uint32_t k = 0; k < FRAMES; ++k) {
            positions.push(static_cast<std::int64_t>(beat * ONE_BEAT));
            flags.push(playing ? 1 : 0);
            tempi.push(tempo);
            if (playing) {
                // At 120 bpm a frame advances the beat by 1/24000. While stopped the same position
                // is pushed again and again.
                beat += tempo / 60.0 / RATE;
            }
        }
        {
            const engine::tests::AllocationCounter counter;
            node.getProcessFunc()(&context);
            allocations += counter.getCount();
        }
        const auto& notes = node.getNotes();
        for (std::uint32_t k = 0; k < notes.getCount(); ++k) {
            // The time carries 8 fraction bits within the block: 10240 >> 8 is frame 40.
            // Collecting happens outside the counter's scope, so the growth of this vector is not
            // charged to the node.
            sent.push_back({frame + (notes[k].time >> 8), notes[k].midiMessage});
        }
        frame += FRAMES;
        // A jump lasts one block; a test sets it again for the next.
        context.mHasJumped = false;
    }
    void seconds(double length)
    {
        // Only whole blocks run: 0.1 s is 18.75 blocks and becomes 18, which is 4608 frames or
        // 0.192 beat at 120 bpm.
        for (int k = static_cast<int>(length * RATE / FRAMES); k > 0; --k) {
            block();
        }
    }
    std::vector<Message> from(std::size_t first) const { return {sent.begin() + static_cast<long>(first), sent.end()}; }
    std::vector<std::int64_t> clockFrames() const
    {
        std::vector<std::int64_t> frames;
        for (const Message& m : sent) {
            if (m.bytes == Node::TIMING_CLOCK) {
                frames.push_back(m.frame);
            }
        }
        return frames;
    }
    /// The state messages among the sent ones from index first, in order.
    std::vector<std::int32_t> states(std::size_t first) const
    {
        std::vector<std::int32_t> bytes;
        for (const Message& m : from(first)) {
            if (m.bytes != Node::TIMING_CLOCK) {
                bytes.push_back(m.bytes);
            }
        }
        return bytes;
    }

    engine::HistoryRing<std::int64_t> positions{96000};
    engine::HistoryRing<std::uint8_t> flags{96000};
    engine::HistoryRing<double> tempi{96000};
    Node node{nullptr};
    engine::Context context;
    double beat = 0.0;
    double tempo = 120.0;
    bool playing = false;
    bool wasPlaying = false;
    std::int64_t frame = 0;
    std::vector<Message> sent;
    std::size_t allocations = 0;
};

TEST(MidiClockMasterComponentNodeTest, At120BpmFortyEightClocksASecondNeverTwoInAFrame)
{
    Rig rig;
    rig.playing = true;
    rig.seconds(6.0);
    const std::vector<std::int64_t> clocks = rig.clockFrames();
    std::int64_t inFive = 0;
    for (std::size_t k = 0; k < clocks.size(); ++k) {
        // The first second is left out, so the start does not disturb the count. The five that
        // remain hold 5 * 2 * 24 = 240 clocks, give or take one at the edges.
        inFive += clocks[k] >= 48000 && clocks[k] < 6 * 48000 ? 1 : 0;
        if (k > 0) {
            ASSERT_GT(clocks[k], clocks[k - 1]);
        }
    }
    EXPECT_NEAR(static_cast<double>(inFive), 240.0, 1.0);
    // The emitted position follows the transport one callback behind.
    EXPECT_NEAR(rig.node.getEmittedPosition(), rig.beat - 120.0 / 60.0 / RATE * (FRAMES + 1), 1e-3);
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(MidiClockMasterComponentNodeTest, StartsSendTheSequenceTheSwitchesAndTheLastStopAsk)
{
    struct Row {
        bool songPosition;
        double stopAt;      // about where the transport stopped before
        double startAt;     // where it starts
        std::vector<std::int32_t> expected;
    };
    // Song positions count sixteenths: beat 16 gives 64, which fits the first data byte. Beat 4096
    // gives 16384, one more than 14 bits hold, so 16383 is expected, sent as two bytes of 0x7F.
    // Without the song position, a start close to the last stop continues, and one elsewhere
    // starts afresh.
    const std::vector<Row> rows{
        {true, 16.0, 16.0, {Node::STOP, Node::SONG_POSITION | 64 << 8, Node::CONTINUE}},
        {false, 16.0, 16.0, {Node::CONTINUE}},
        {false, 8.0, 16.0, {Node::START}},
        {true, 0.0, 4096.0, {Node::STOP, Node::SONG_POSITION | 0x7F << 8 | 0x7F << 16, Node::CONTINUE}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.startAt);
        Rig rig;
        rig.node.setSongPositionEnabled(row.songPosition);
        // 0.192 beat of play up to 0.008 beat before stopAt.
        rig.beat = row.stopAt - 0.2;
        rig.playing = true;
        rig.seconds(0.1);
        rig.playing = false;
        rig.seconds(0.1);
        EXPECT_NEAR(rig.node.getStopPosition(), rig.beat, 1e-9);
        // The position is moved while the transport stands, so the first playing block already
        // begins there. The index taken next leaves out the messages of the run before.
        rig.beat = row.startAt;
        const std::size_t first = rig.sent.size();
        rig.playing = true;
        rig.block();
        EXPECT_EQ(rig.states(first), row.expected);
    }
}

TEST(MidiClockMasterComponentNodeTest, AnOffsetOf10MsMovesTheClocks480FramesAhead)
{
    Rig plain;
    Rig ahead;
    ahead.node.setOffsetMilliseconds(10.0);
    EXPECT_EQ(ahead.node.offsetFramesAt(RATE), 480);
    for (Rig* rig : {&plain, &ahead}) {
        rig->playing = true;
        rig->seconds(3.0);
    }
    const std::vector<std::int64_t> a = plain.clockFrames();
    const std::vector<std::int64_t> b = ahead.clockFrames();
    ASSERT_GT(a.size(), 100u);
    ASSERT_GT(b.size(), 100u);
    // Past the catching up, each clock comes 480 frames before one of the plain run's.
    for (std::size_t k = 60; k < b.size() && b[k] + 1000 < a.back(); ++k) {
        std::int64_t nearest = INT64_MAX;
        for (const std::int64_t frame : a) {
            nearest = std::min(nearest, std::abs(frame - (b[k] + 480)));
        }
        EXPECT_LE(nearest, 2) << k;
    }
    // NaN counts as no offset, and a value too large for the frame count is held at the largest
    // 32-bit integer.
    Rig nan;
    nan.node.setOffsetMilliseconds(std::nan(""));
    EXPECT_EQ(nan.node.offsetFramesAt(RATE), 0);
    nan.node.setOffsetMilliseconds(1e300);
    EXPECT_EQ(nan.node.offsetFramesAt(RATE), INT32_MAX);
}

TEST(MidiClockMasterComponentNodeTest, TheStartWaitsForTheProcessingDelayAndAJumpSendsTheSongPosition)
{
    Rig rig(1000);
    rig.seconds(0.1);
    const std::int64_t start = rig.frame;
    const std::size_t first = rig.sent.size();
    rig.playing = true;
    rig.seconds(0.1);
    // Exactly one start is required, so the loop below is sure to check a frame. The 1000 frames
    // of delay put it into the fourth block, at its frame 232.
    ASSERT_EQ(rig.states(first), (std::vector<std::int32_t>{Node::START}));
    for (const Message& m : rig.from(first)) {
        if (m.bytes == Node::START) {
            EXPECT_EQ(m.frame, start + 1000);
        }
    }

    Rig jumping;
    jumping.node.setSongPositionEnabled(true);
    jumping.playing = true;
    jumping.seconds(0.1);
    const std::size_t before = jumping.sent.size();
    jumping.context.mHasJumped = true;
    jumping.context.mJumpSample = 40;
    jumping.block();
    const std::vector<Message> sent = jumping.from(before);
    std::vector<std::int32_t> states;
    for (const Message& m : sent) {
        if (m.bytes != Node::TIMING_CLOCK) {
            // Only the status byte is kept, because the data bytes of the song position depend on
            // where the transport has got to.
            states.push_back(m.bytes & 0xFF);
            // The block has already moved the frame counter on, so its length is taken off again.
            // The three messages share the jump's frame, 40.
            EXPECT_EQ(m.frame, jumping.frame - FRAMES + 40);
        }
    }
    EXPECT_EQ(states, (std::vector<std::int32_t>{Node::STOP, Node::SONG_POSITION, Node::CONTINUE}));
}

} // namespace
} // namespace kst::core
