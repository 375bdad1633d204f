// The MIDI timecode sender over scripted transport blocks: quarter frames at four a frame for 24, 25 and 30 frames
// a second, their eight pieces decoding to the transport's time as a plain model counts it; 29.97 frames a second
// counting on with drop-frame numbering; a full frame at a jump; stopped, a full frame only when the transport is
// located off its frame and the next. The audio thread allocates nothing.
#include "engine/transport/MidiTimecodeComponentNode.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/NoteEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

namespace kst::core {
namespace {

using engine::NoteEvent;
using Node = MidiTimecodeComponentNode;
constexpr double RATE = 48000.0;
constexpr std::uint32_t FRAMES = 240;

struct Sent {
    std::int64_t frame;
    NoteEvent event;
};

struct Rig {
    Rig(double fps, std::int32_t whole, std::int32_t rate) : node(nullptr)
    {
        node.setRate(fps, whole, rate);
        node.refreshProcessFunc();
        context.mBeatTimeHistory = &history;
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = FRAMES;
        context.playing = true;
    }

    /// One block from the transport's time seconds.
    std::vector<Sent> block(double seconds)
    {
        context.mTimeInSeconds = seconds;
        {
            const engine::tests::AllocationCounter counter;
            node.getProcessFunc()(&context);
            allocations += counter.getCount();
        }
        std::vector<Sent> sent;
        const auto& notes = node.getNotes();
        for (std::uint32_t k = 0; k < notes.getCount(); ++k) {
            sent.push_back({frame + (notes[k].time >> 8), notes[k]});
        }
        frame += FRAMES;
        return sent;
    }

    engine::HistoryRing<std::int64_t> history{4};
    Node node;
    engine::Context context;
    std::int64_t frame = 0;
    std::size_t allocations = 0;
};

/// hh:mm:ss:ff of frame f as the plain rules count: whole frames, or 29.97 with drop-frame labels.
std::tuple<int, int, int, int> modelTimecode(std::int64_t f, int whole, bool drop)
{
    if (drop) {
        // Walk the labels: each minute not divisible by ten starts at label 2.
        std::int64_t minutes = 0;
        std::int64_t left = f;
        while (true) {
            const std::int64_t length = minutes % 10 == 0 ? 1800 : 1798;
            if (left < length) {
                const std::int64_t label = (minutes % 10 == 0 ? 0 : 2) + left;
                return {static_cast<int>(minutes / 60 % 24), static_cast<int>(minutes % 60),
                        static_cast<int>(label / 30), static_cast<int>(label % 30)};
            }
            left -= length;
            ++minutes;
        }
    }
    const std::int64_t seconds = f / whole;
    return {static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
            static_cast<int>(f % whole)};
}

/// The timecodes of the complete eight-piece groups among sent, each with the frame its piece 0 went at.
std::vector<std::pair<std::int64_t, std::tuple<int, int, int, int>>> decode(const std::vector<Sent>& sent, int* rate)
{
    std::vector<std::pair<std::int64_t, std::tuple<int, int, int, int>>> codes;
    int nibbles[8] = {};
    int expected = 0;
    std::int64_t start = 0;
    for (const Sent& s : sent) {
        if (s.event.eventType != NoteEvent::WRAPPED_MIDI_EVENT || (s.event.midiMessage & 0xFF) != 0xF1) {
            continue;
        }
        const int data = s.event.midiMessage >> 8 & 0x7F;
        const int piece = data >> 4;
        if (piece != expected) {
            expected = 0;
            continue;
        }
        if (piece == 0) {
            start = s.frame;
        }
        nibbles[piece] = data & 0x0F;
        expected = (piece + 1) % 8;
        if (piece == 7) {
            *rate = nibbles[7] >> 1 & 3;
            codes.push_back({start, {(nibbles[7] & 1) << 4 | nibbles[6], nibbles[5] << 4 | nibbles[4],
                                     nibbles[3] << 4 | nibbles[2], nibbles[1] << 4 | nibbles[0]}});
        }
    }
    return codes;
}

std::vector<Sent> play(Rig& rig, double from, int blocks)
{
    std::vector<Sent> sent;
    for (int k = 0; k < blocks; ++k) {
        const std::vector<Sent> block = rig.block(from + k * FRAMES / RATE);
        sent.insert(sent.end(), block.begin(), block.end());
    }
    return sent;
}

TEST(MidiTimecodeComponentNodeTest, QuarterFramesComeFourAFrameAndDecodeToTheTransportsTime)
{
    struct Row {
        double fps;
        int whole;
        int rate;
    };
    for (const Row& row : {Row{24.0, 24, 0}, Row{25.0, 25, 1}, Row{30.0, 30, 3}}) {
        SCOPED_TRACE(row.fps);
        Rig rig(row.fps, row.whole, row.rate);
        // One second from 3,599.5 s: the hour turns over on the way.
        const double from = 3599.5;
        const std::vector<Sent> sent = play(rig, from, static_cast<int>(RATE / FRAMES));
        EXPECT_EQ(sent.size(), static_cast<std::size_t>(4 * row.whole));
        int rate = -1;
        const auto codes = decode(sent, &rate);
        ASSERT_GE(codes.size(), static_cast<std::size_t>(row.whole / 2 - 1));
        EXPECT_EQ(rate, row.rate);
        for (const auto& [frame, code] : codes) {
            const auto f = static_cast<std::int64_t>(std::floor((from + frame / RATE) * row.fps));
            EXPECT_EQ(code, modelTimecode(f, row.whole, false)) << frame;
        }
        EXPECT_EQ(rig.allocations, 0u);
    }
}

TEST(MidiTimecodeComponentNodeTest, At2997FramesTheLabelsCountOnWithDropFrameNumbering)
{
    struct Row {
        std::int64_t frame;
        std::tuple<int, int, int, int> code;
    };
    for (const Row& row : {Row{1798, {0, 0, 59, 28}}, Row{1799, {0, 0, 59, 29}}, Row{1800, {0, 1, 0, 2}},
                           Row{17981, {0, 9, 59, 29}}, Row{17982, {0, 10, 0, 0}}, Row{17982 + 1800, {0, 11, 0, 2}}}) {
        const Node::Timecode code = Node::timecodeOf(row.frame, 30, true);
        EXPECT_EQ(std::make_tuple(code.hours, code.minutes, code.seconds, code.frames), row.code) << row.frame;
        EXPECT_EQ(row.code, modelTimecode(row.frame, 30, true)) << row.frame;
    }
    // Across the first minute's end, the decoded labels only go forward.
    Rig rig(29.97, 30, Node::DROP_FRAME_RATE);
    const double from = 59.0;
    int rate = -1;
    const auto codes = decode(play(rig, from, 2 * static_cast<int>(RATE / FRAMES)), &rate);
    EXPECT_EQ(rate, Node::DROP_FRAME_RATE);
    ASSERT_GT(codes.size(), 20u);
    std::int64_t last = -1;
    for (const auto& [frame, code] : codes) {
        const auto [h, m, s, f] = code;
        const std::int64_t label = ((h * 60 + m) * 60 + s) * 30 + f;
        EXPECT_GT(label, last) << frame;
        last = label;
        EXPECT_EQ(code, modelTimecode(static_cast<std::int64_t>(std::floor((from + frame / RATE) * 29.97)), 30, true));
    }
}

TEST(MidiTimecodeComponentNodeTest, AJumpSendsAFullFrameAtItsFrame)
{
    Rig rig(25.0, 25, 1);
    play(rig, 10.0, 4);
    rig.context.mHasJumped = true;
    rig.context.mJumpSample = 100;
    const double to = 3725.0 - 100 / RATE;
    const std::vector<Sent> sent = rig.block(to);
    rig.context.mHasJumped = false;
    ASSERT_FALSE(sent.empty());
    const Sent* full = nullptr;
    for (const Sent& s : sent) {
        if (s.event.eventType == NoteEvent::SYSTEM_EXCLUSIVE) {
            full = &s;
        }
    }
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->event.time, 100 * 256);
    ASSERT_EQ(full->event.sysexLength, 10);
    // 01:02:05:00 at 25 frames (rate 1 in bits 5 and 6 of the hours).
    const std::vector<int> bytes(full->event.sysexBytes, full->event.sysexBytes + 10);
    EXPECT_EQ(bytes, (std::vector<int>{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 2, 5, 0, 0xF7}));
}

TEST(MidiTimecodeComponentNodeTest, StoppedAFullFrameOnlyWhenLocatedOffItsFrameAndTheNext)
{
    Rig rig(25.0, 25, 1);
    rig.context.playing = false;
    const auto fullFrames = [&rig](double seconds) {
        int count = 0;
        for (const Sent& s : rig.block(seconds)) {
            count += s.event.eventType == NoteEvent::SYSTEM_EXCLUSIVE ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(fullFrames(4.0), 1);    // frame 100, far from where it stood
    EXPECT_EQ(fullFrames(4.0), 0);
    EXPECT_EQ(fullFrames(4.04), 0);   // one ahead
    EXPECT_EQ(fullFrames(4.12), 1);   // two ahead
    EXPECT_EQ(fullFrames(4.08), 1);   // back
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(MidiTimecodeComponentNodeTest, TheRateMessageSetsTheRateAndOutsideValuesFallBackToTheRatesOwn)
{
    Node node(nullptr);
    engine::Arguments arguments;
    arguments.addDouble(29.97);
    arguments.addInt32(30);
    arguments.addInt32(2);
    node.handleMessage(Node::RATE_MESSAGE, &arguments);
    EXPECT_EQ(node.getFramesPerSecond(), 29.97);
    EXPECT_EQ(node.getWholeFrames(), 30);
    EXPECT_EQ(node.getRate(), 2);
    node.setRate(std::nan(""), 0, 1);
    EXPECT_EQ(node.getFramesPerSecond(), 25.0);
    EXPECT_EQ(node.getWholeFrames(), 25);
    // Without a transport in the block nothing is sent.
    engine::Context context;
    context.sampleRate = RATE;
    node.refreshProcessFunc();
    node.getProcessFunc()(&context);
    EXPECT_EQ(node.getNotes().getCount(), 0u);
}

} // namespace
} // namespace kst::core
