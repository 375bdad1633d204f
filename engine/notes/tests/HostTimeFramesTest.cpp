#include "engine/notes/HostTimeFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace kst::core {
namespace {

// The frame of a stamp decides where live MIDI plays: the drain's shortcut must agree with the block's context
// on every stamp, above all on those at a frame's edge, where a multiplication and a division may round apart.
struct HostTimeCase {
    double rate;
    std::uint32_t blockOffset;
    std::int32_t timestampFrameOffset;
    std::int64_t blockTime;
};

const std::vector<HostTimeCase>& hostTimeCases()
{
    static const std::vector<HostTimeCase> cases = {
        {48000.0, 0, 0, 1'000'000'000},
        {44100.0, 64, -3, 7'123'456'789},
        {96000.0, 1000, 5, 987'654'321'012'345},
        {1000.0, 128, 0, 0},
        {22050.5, 7, 2, -5'000'000'000},
        {192000.0, 4096, -128, 3'600'000'000'000},
    };
    return cases;
}

engine::Context hostTimeContext(const HostTimeCase& c)
{
    engine::Context context;
    context.sampleRate = c.rate;
    context.blockOffset = c.blockOffset;
    context.timestampFrameOffset = c.timestampFrameOffset;
    context.blockTimeNs = c.blockTime;
    return context;
}

TEST(HostTimeFramesTest, GivesTheContextsFrameForStampsAtAndBetweenFrameEdges)
{
    std::mt19937_64 random(119);
    for (const HostTimeCase& c : hostTimeCases()) {
        SCOPED_TRACE(c.rate);
        const engine::Context context = hostTimeContext(c);
        const HostTimeFrames frames(context);
        // The stamp of the block's start, and stamps far enough off that the context clamps their frames.
        constexpr std::int64_t FAR = std::numeric_limits<std::int64_t>::max() / 2;
        std::vector<std::int64_t> stamps = {c.blockTime, -FAR, FAR, c.blockTime - 1'000'000'000'000'000,
                                            c.blockTime + 1'000'000'000'000'000};
        for (std::int64_t frame = -400; frame <= 400; ++frame) {
            // Around the stamp where the frame begins, a nanosecond either side.
            const auto edge = c.blockTime + static_cast<std::int64_t>(std::llround(
                                                 static_cast<double>(frame + c.blockOffset) * 1e9 / c.rate));
            for (std::int64_t step = -2; step <= 2; ++step) {
                stamps.push_back(edge + step);
            }
        }
        std::uniform_int_distribution<std::int64_t> within(-20'000'000'000, 20'000'000'000);
        for (std::int32_t index = 0; index < 2000; ++index) {
            stamps.push_back(c.blockTime + within(random));
        }
        for (const std::int64_t stamp : stamps) {
            ASSERT_EQ(frames.frameOf(stamp), context.frameOfHostTime(stamp)) << "stamp " << stamp;
        }
    }
}

// The drain places the stamps before the first bound at frame 0 and stops at the second without a frame each:
// every stamp up to the first must fall before its frame and every one from the second at it or later, and
// both must lie within a few frames of the frame's edge to spare the work at all.
TEST(HostTimeFramesTest, BoundsHoldEveryStampOnTheirSideOfAFrameAndLieNearItsEdge)
{
    for (const HostTimeCase& c : hostTimeCases()) {
        SCOPED_TRACE(c.rate);
        const engine::Context context = hostTimeContext(c);
        const HostTimeFrames frames(context);
        const auto nearEdge = static_cast<std::int64_t>(4e9 / c.rate) + 2000;
        for (std::int64_t frame = -600; frame <= 600; frame += 7) {
            SCOPED_TRACE(frame);
            const auto edge = c.blockTime + static_cast<std::int64_t>(std::llround(
                                                 static_cast<double>(frame - c.timestampFrameOffset + c.blockOffset) *
                                                 1e9 / c.rate));
            const std::int64_t before = frames.timeBefore(frame);
            const std::int64_t from = frames.timeFrom(frame);
            ASSERT_NE(before, std::numeric_limits<std::int64_t>::min());
            ASSERT_NE(from, std::numeric_limits<std::int64_t>::max());
            ASSERT_LT(context.frameOfHostTime(before), frame);
            ASSERT_GE(context.frameOfHostTime(from), frame);
            EXPECT_LT(std::abs(before - edge), nearEdge);
            EXPECT_LT(std::abs(from - edge), nearEdge);
        }
    }
    // Without a positive rate every stamp falls at one frame: no bound spares anything.
    engine::Context still;
    const HostTimeFrames frames(still);
    EXPECT_EQ(frames.timeBefore(1), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(frames.timeFrom(1), std::numeric_limits<std::int64_t>::max());
}

} // namespace
} // namespace kst::core
