/*
 * Exercises SampleStream as a reader sees it: block counts, reads inside, across and beyond
 * blocks, the delay before an unneeded block is freed, reversed reads, shared media items and
 * files still being recorded. A test usually writes a ramp file whose samples follow from frame
 * and channel, opens it through the media manager and lets a prime location cause the loading. It
 * then reads under a ReaderGate and compares with rampSample, or moves time on by the value it
 * passes to the servicing pass.
 */
#include "engine/media/SampleStream.h"

#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/tests/SampleStreamTestSupport.h"

#include <gtest/gtest.h>

namespace engine::tests {
namespace {

class SampleStreamTest : public SampleStreamTestBase {
protected:
    /// A location that needs the whole stream, so every block gets loaded.
    base::core::SmartPtr<SimpleSamplePrimeLocation> primeAll(SampleStream& stream)
    {
        base::core::SmartPtr<SimpleSamplePrimeLocation> location(new SimpleSamplePrimeLocation);
        location->setSampleStream(&stream);
        // The range is set after attaching and loads on the spot, so the blocks are there when
        // this returns.
        location->setRange(0, stream.getLength(), false, true);
        return location;
    }
};

TEST_F(SampleStreamTest, blockCountCoversTheLengthAndNeverShrinks)
{
    SampleStream& stream = open(writeRamp("ramp.wav", 10));
    EXPECT_EQ(stream.getChannelCount(), 2);
    EXPECT_EQ(stream.getSampleRate(), 48000.0f);
    // 200000 frames give 4 blocks, since 200000 / 65536 is just over 3. The length 0 keeps the one
    // block that opening made, and the 5 at the end keeps all 4.
    const std::pair<std::int64_t, std::int32_t> cases[] = {{0, 1}, {65536, 1}, {65537, 2}, {200000, 4}, {5, 4}};
    for (const auto& [frames, blocks] : cases) {
        stream.setLength(frames);
        EXPECT_EQ(stream.getBlockCount(), blocks) << frames << " frames";
    }

    SampleStream fresh(mQueue, mClock, nullptr, base::core::String(writeRamp("empty.wav", 0).c_str()), 0);
    EXPECT_EQ(fresh.getBlockCount(), 0);
    fresh.setLength(65536);
    EXPECT_EQ(fresh.getBlockCount(), 1);
}

TEST_F(SampleStreamTest, readsCopyFromTheRightBlocks)
{
    SampleStream& stream = open(writeRamp("ramp.wav", 2 * 65536 + 100));
    const auto location = primeAll(stream);
    ASSERT_TRUE(stream.isBlockLoaded(0) && stream.isBlockLoaded(1) && stream.isBlockLoaded(2));
    // Three blocks of two channels with 65536 floats of 4 bytes: the last block costs the full
    // size although only 100 of its frames lie inside the file.
    EXPECT_EQ(mQueue.getStatistics().getMemoryInUse(), 3 * 2 * 65536 * 4);

    const SampleStream::ReaderGate gate(stream);
    std::vector<float> scratch(65536);
    bool underrun = false;
    const float* inside = stream.getFrames(1, 100, 100, scratch.data(), underrun);
    // Frames 100 to 199 lie in one block, so the result does not use scratch. The next read takes
    // 36 frames from block 0 and 64 from block 1, which have to be joined there.
    EXPECT_NE(inside, scratch.data());
    EXPECT_EQ(inside[0], rampSample(100, 1));
    EXPECT_EQ(inside[99], rampSample(199, 1));

    const float* crossing = stream.getFrames(0, 65500, 100, scratch.data(), underrun);
    ASSERT_EQ(crossing, scratch.data());
    for (std::int64_t i = 0; i < 100; ++i) {
        ASSERT_EQ(crossing[i], rampSample(65500 + i, 0)) << i;
    }

    std::vector<float> window(128, 1.0f);
    stream.copyFrames(window.data(), 1, -64);
    for (std::int64_t i = 0; i < 128; ++i) {
        ASSERT_EQ(window[static_cast<std::size_t>(i)], i < 64 ? 0.0f : rampSample(i - 64, 1)) << i;
    }
    // The last block holds zeros after the end, and nothing lies beyond it.
    stream.copyFrames(window.data(), 0, 2 * 65536 + 50);
    EXPECT_EQ(window[49], rampSample(2 * 65536 + 99, 0));
    EXPECT_EQ(window[50], 0.0f);
    // Frame 196608 is past the last block, which counts as silence and not as an underrun.
    EXPECT_EQ(stream.getFrames(0, 3 * 65536, 10, scratch.data(), underrun)[0], 0.0f);
    EXPECT_FALSE(underrun);
    EXPECT_EQ(mQueue.getStatistics().getReadUnderrunCountdown(), 0);
}

TEST_F(SampleStreamTest, missingBlocksReadAsZerosWithAnUnderrun)
{
    SampleStream& stream = open(writeRamp("ramp.wav", 2 * 65536));
    const auto location = primeAll(stream);
    location->setRange(0, 100, false, true);
    // Range 0 to 100 still needs blocks 0 and 1, because its end rounds up, so this pass frees
    // neither. Range 0 to 0 needs block 0 alone, and the next pass drops block 1.
    service(stream, mClock.now() + SampleStream::FREE_DELAY_MS);
    ASSERT_TRUE(stream.isBlockLoaded(0));
    ASSERT_TRUE(stream.isBlockLoaded(1));
    location->setRange(0, 0, false, true);
    service(stream, mClock.now() + SampleStream::FREE_DELAY_MS);
    ASSERT_FALSE(stream.isBlockLoaded(1));

    const SampleStream::ReaderGate gate(stream);
    std::vector<float> scratch(65536, 1.0f);
    bool underrun = false;
    const float* crossing = stream.getFrames(0, 65500, 100, scratch.data(), underrun);
    // The read begins in a loaded block, so underrun stays false although its tail is missing; the
    // queue's countdown records the gap all the same. Index 35 is frame 65535, the last of block
    // 0.
    EXPECT_FALSE(underrun);
    EXPECT_EQ(mQueue.getStatistics().getReadUnderrunCountdown(), 5);
    EXPECT_EQ(crossing[35], rampSample(65535, 0));
    EXPECT_EQ(crossing[36], 0.0f);
    EXPECT_EQ(crossing[99], 0.0f);

    const float* missing = stream.getFrames(0, 70000, 100, scratch.data(), underrun);
    EXPECT_TRUE(underrun);
    EXPECT_EQ(missing[0], 0.0f);
    // Cleared by hand, so that the next expectation shows what that read itself reports: it starts
    // in the missing block 1 and runs past the end.
    underrun = false;
    stream.getFrames(1, 2 * 65536 - 10, 100, scratch.data(), underrun);
    EXPECT_TRUE(underrun);
}

TEST_F(SampleStreamTest, unneededBlocksStayForTwentySecondsOrUntilNeededAgain)
{
    SampleStream& stream = open(writeRamp("ramp.wav", 65536));
    const auto location = primeAll(stream);
    ASSERT_TRUE(stream.isBlockLoaded(0));
    location->setRange(0, 10, false, false);
    service(stream, mClock.now() + 20000);
    EXPECT_TRUE(stream.isBlockLoaded(0));

    // Needed again within the delay: it never goes.
    location->setRange(0, 10, false, true);
    service(stream, mClock.now() + 40000);
    EXPECT_TRUE(stream.isBlockLoaded(0));

    // Puts the second release 1000 ms after the first. Were the first still the starting point,
    // the pass at +20000 would find 21000 ms gone and drop the block, so this shows that needing a
    // block again resets its wait.
    mClock.advance(1000);
    location->setRange(0, 10, false, false);
    service(stream, mClock.now() + 20000);
    EXPECT_TRUE(stream.isBlockLoaded(0));
    service(stream, mClock.now() + 20001);
    EXPECT_FALSE(stream.isBlockLoaded(0));
    EXPECT_EQ(mQueue.getStatistics().getMemoryInUse(), 0);
}

TEST_F(SampleStreamTest, reversedReadsMatchReversedPrimeRanges)
{
    SampleStream& stream = open(writeRamp("ramp.wav", 10000, 1));
    base::core::SmartPtr<SimpleSamplePrimeLocation> location(new SimpleSamplePrimeLocation);
    location->setSampleStream(&stream);
    location->setRange(0, 999, true, true);
    // Reversed frame n is length - 1 - n: 0 to 999 of 10000 frames turns into 9000 to 9999, with
    // the ends swapped so that start stays below end.
    EXPECT_EQ(location->getStart(), 9000);
    EXPECT_EQ(location->getEnd(), 9999);

    const SampleStream::ReaderGate gate(stream);
    std::vector<float> scratch(1000);
    bool underrun = false;
    const float* reversed = stream.getFramesInDirection(true, 0, 0, 1000, scratch.data(), underrun);
    EXPECT_FALSE(underrun);
    for (std::int64_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(reversed[i], rampSample(9999 - i, 0)) << i;
    }
    const float* forward = stream.getFramesInDirection(false, 0, 9000, 1000, scratch.data(), underrun);
    EXPECT_EQ(forward[0], rampSample(9000, 0));
}

TEST_F(SampleStreamTest, itemsAreSharedPerFileAndOffsetAndReloadAfterTheLastHolder)
{
    const std::string file = writeRamp("ramp.wav", 100);
    auto first = mManager.getSampleMediaItem(base::core::String(file.c_str()), 0);
    auto second = mManager.getSampleMediaItem(base::core::String(file.c_str()), 0);
    // No wave header begins at offset 8, so this is an item of its own that fails to load.
    auto other = mManager.getSampleMediaItem(base::core::String(file.c_str()), 8);
    auto& item = static_cast<SampleMediaItem&>(first->getItem());
    EXPECT_EQ(&second->getItem(), &item);
    EXPECT_NE(&other->getItem(), &item);
    EXPECT_EQ(static_cast<SampleMediaItem&>(other->getItem()).getState(), SampleMediaItem::STATE_FAILED);
    EXPECT_EQ(mManager.getSampleMediaItem(base::core::String(), 0), nullptr);

    // Holding the old stream keeps its memory in use, so the reload at the end cannot get the same
    // address and the pointer comparison means something.
    const base::core::SmartPtr<SampleStream> stream = item.getStream();
    first.reset();
    EXPECT_EQ(item.getState(), SampleMediaItem::STATE_LOADED);
    // The last holder's leaving unloads the item but does not destroy it: the reference stays
    // valid and a later request returns the same object.
    second.reset();
    EXPECT_EQ(item.getState(), SampleMediaItem::STATE_NOT_LOADED);
    EXPECT_EQ(item.getStream(), nullptr);
    EXPECT_EQ(stream->getRefCount(), 1);

    auto again = mManager.getSampleMediaItem(base::core::String(file.c_str()), 0);
    EXPECT_EQ(&again->getItem(), &item);
    EXPECT_EQ(item.getState(), SampleMediaItem::STATE_LOADED);
    EXPECT_NE(item.getStream(), stream.get());
}

TEST_F(SampleStreamTest, aRecordingBecomesReadableToItsFullLengthOnceFinished)
{
    WaveSampleFile recorder;
    recorder.setFormat({0, WaveSampleFile::SAMPLE_FORMAT_INT16, 1, 48000});
    recorder.open(base::core::String(path("take.wav").c_str()), 0, WaveSampleFile::MODE_WRITE);
    std::vector<float> samples(70000);
    for (std::size_t frame = 0; frame < samples.size(); ++frame) {
        samples[frame] = rampSample(static_cast<std::int64_t>(frame), 0);
    }
    recorder.writeFrames(samples.data(), 1000);

    SampleStream& stream = open(path("take.wav"));
    EXPECT_TRUE(stream.getFile().isRecording());
    EXPECT_EQ(stream.getLength(), 1000);
    recorder.writeFrames(samples.data() + 1000, 69000);
    {
        // The poll runs under the stream's spin lock, as the servicing pass does. While the header
        // still marks a recording, the length stays at the 1000 frames found on opening, even
        // though the file has grown.
        const std::lock_guard<SpinLock> lock(stream.getSpinLock());
        stream.pollRecording();
    }
    EXPECT_EQ(stream.getLength(), 1000);

    recorder.close();
    {
        const std::lock_guard<SpinLock> lock(stream.getSpinLock());
        stream.pollRecording();
    }
    EXPECT_FALSE(stream.getFile().isRecording());
    EXPECT_EQ(stream.getLength(), 70000);
    EXPECT_EQ(stream.getBlockCount(), 2);
    base::core::SmartPtr<SimpleSamplePrimeLocation> location(new SimpleSamplePrimeLocation);
    location->setSampleStream(&stream);
    location->setRange(65536, 70000, false, true);
    const SampleStream::ReaderGate gate(stream);
    std::vector<float> scratch(16);
    bool underrun = false;
    EXPECT_EQ(stream.getFrames(0, 69990, 10, scratch.data(), underrun)[9], rampSample(69999, 0));
    EXPECT_FALSE(underrun);
}

} // namespace
} // namespace engine::tests
