/*
 * Checks which 65536-frame blocks a SimpleSamplePrimeLocation asks for and how a SampleStream
 * loads and frees blocks to match. The tests set a range, attach the location to a stream, run
 * servicing passes at chosen times and compare lists of block indices. Loads show as soon as a
 * range is set, because the test base's queue is not running, while a block that has lost its need
 * goes only in a pass made after the free delay.
 */
#include "engine/media/SimpleSamplePrimeLocation.h"

#include "engine/media/tests/SampleStreamTestSupport.h"

#include <gtest/gtest.h>

namespace engine::tests {
namespace {

class SamplePrimeLocationTest : public SampleStreamTestBase {
protected:
    static std::vector<std::int32_t> neededBlocks(const SamplePrimeLocation& location)
    {
        std::vector<std::int32_t> blocks;
        // Starts at -1 because a range that begins before frame 0 needs block -1; the upper bound
        // lies beyond the blocks of every range checked here.
        for (std::int32_t index = -1; index < 8; ++index) {
            if (location.isBlockNeeded(index)) {
                blocks.push_back(index);
            }
        }
        return blocks;
    }

    static std::vector<std::int32_t> loadedBlocks(SampleStream& stream)
    {
        std::vector<std::int32_t> blocks;
        for (std::int32_t index = 0; index < stream.getBlockCount(); ++index) {
            if (stream.isBlockLoaded(index)) {
                blocks.push_back(index);
            }
        }
        return blocks;
    }
};

TEST_F(SamplePrimeLocationTest, coversTheBlocksUpToTheEndRoundedUp)
{
    SimpleSamplePrimeLocation location;
    struct Case {
        std::int64_t start;
        std::int64_t end;
        std::vector<std::int32_t> blocks;
    };
    // The first block is start / 65536 rounded down, the last is end / 65536 rounded up, and both
    // count. So 70000 to 131072 gives 1 and 2, and -10 to 5 gives -1 to 1.
    const Case cases[] = {
        {0, 0, {0}},           {0, 1, {0, 1}},         {0, 65536, {0, 1}},       {0, 65537, {0, 1, 2}},
        {0, 100000, {0, 1, 2}}, {10000, 20000, {0, 1}}, {70000, 131072, {1, 2}}, {-10, 5, {-1, 0, 1}},
    };
    for (const Case& testCase : cases) {
        location.setRange(testCase.start, testCase.end, false, true);
        EXPECT_EQ(neededBlocks(location), testCase.blocks) << testCase.start << " to " << testCase.end;
    }
    location.setRange(0, 100, false, false);
    EXPECT_TRUE(neededBlocks(location).empty());
}

TEST_F(SamplePrimeLocationTest, theStreamLoadsWhatItsLocationsNeed)
{
    SampleStream& stream = open(writeRamp("ramp.wav", 4 * 65536));
    base::core::SmartPtr<SimpleSamplePrimeLocation> first(new SimpleSamplePrimeLocation);
    base::core::SmartPtr<SimpleSamplePrimeLocation> second(new SimpleSamplePrimeLocation);
    first->setRange(0, 100000, false, true);
    first->setSampleStream(&stream);
    EXPECT_EQ(loadedBlocks(stream), (std::vector<std::int32_t>{0, 1, 2}));
    // This location attaches first and gets its range afterwards, the reverse of the one above.
    // Its range spans blocks 3 and 4, but the stream ends at block 3, so only that one is added.
    second->setSampleStream(&stream);
    second->setRange(200000, 210000, false, true);
    EXPECT_EQ(loadedBlocks(stream), (std::vector<std::int32_t>{0, 1, 2, 3}));

    // Blocks 0 and 1 are now enough for this location, so nothing needs block 2 any more and it
    // goes after the delay; block 3 stays for the other location.
    first->setRange(10000, 20000, false, true);
    mClock.advance(SampleStream::FREE_DELAY_MS);
    service(stream, mClock.now());
    EXPECT_EQ(loadedBlocks(stream), (std::vector<std::int32_t>{0, 1, 3}));

    // Detaching resets the range; attaching again needs nothing until a range is set.
    second->setSampleStream(nullptr);
    EXPECT_TRUE(neededBlocks(*second).empty());
    second->setSampleStream(&stream);
    EXPECT_TRUE(neededBlocks(*second).empty());
    mClock.advance(SampleStream::FREE_DELAY_MS);
    service(stream, mClock.now());
    EXPECT_EQ(loadedBlocks(stream), (std::vector<std::int32_t>{0, 1}));
}

TEST_F(SamplePrimeLocationTest, aDisposedLocationLeavesItsStreamAndGoesAway)
{
    SampleStream& stream = open(writeRamp("ramp.wav", 65536));
    base::core::SmartPtr<SimpleSamplePrimeLocation> location(new SimpleSamplePrimeLocation);
    location->setSampleStream(&stream);
    location->setRange(0, 10, false, true);
    ASSERT_EQ(loadedBlocks(stream), (std::vector<std::int32_t>{0}));
    location->dispose();
    // The remaining reference is the test's own, so the stream has let go of the location.
    EXPECT_EQ(location->getRefCount(), 1);
    EXPECT_EQ(location->getSampleStream(), nullptr);
    location.reset();
    service(stream, mClock.now() + SampleStream::FREE_DELAY_MS);
    EXPECT_TRUE(loadedBlocks(stream).empty());
}

TEST_F(SamplePrimeLocationTest, aLocationWithRoomRefusesAndCountsWhatItHasNoRoomFor)
{
    SampleStream& stream = open(writeRamp("ramp.wav", 4 * 65536));
    struct Case {
        const char* what;
        std::uint32_t records;
        std::int32_t maxBlocks;
        bool attached;
        std::vector<std::int32_t> loadedAfterUpdate;
        std::uint64_t refusals;
    };
    // The stream has 4 blocks. One record is the stream's while the next one is built.
    const Case cases[] = {
        {"room enough", 2, 4, true, {0, 1, 2, 3}, 0},
        {"no record for the update", 1, 4, true, {0, 1}, 1},
        {"records too small for the stream", 2, 3, false, {}, 1},
    };
    for (const Case& testCase : cases) {
        base::core::SmartPtr<SimpleSamplePrimeLocation> location(new SimpleSamplePrimeLocation);
        location->reserveRoom(2, testCase.records, testCase.maxBlocks);
        location->setRange(0, 10, false, true);
        location->setSampleStream(&stream);
        EXPECT_EQ(location->getSampleStream() != nullptr, testCase.attached) << testCase.what;
        // Wants blocks 0 to 3 (200000 / 65536 rounds up to 4, past the end). With one record, the
        // stream still holds the one from attaching, so this update is refused and blocks 0 and 1
        // stay. With room for 3 blocks, attaching was refused already.
        location->setRange(0, 200000, false, true);
        EXPECT_EQ(loadedBlocks(stream), testCase.loadedAfterUpdate) << testCase.what;
        EXPECT_EQ(location->getRefusalCount(), testCase.refusals) << testCase.what;
        // Leaving hands every slot back: the room goes with the location (ASan).
        location->dispose();
        location.reset();
        service(stream, mClock.now() + SampleStream::FREE_DELAY_MS);
        mClock.advance(SampleStream::FREE_DELAY_MS);
        EXPECT_TRUE(loadedBlocks(stream).empty()) << testCase.what;
    }
}

} // namespace
} // namespace engine::tests
