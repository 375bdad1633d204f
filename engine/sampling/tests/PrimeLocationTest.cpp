// Sample references and the media cache: the key in a playback path, the block bits and the updates they post,
// binding and releasing items, and the location's deletion on a running media queue.
#include "engine/sampling/EngineAudioFileReference.h"
#include "engine/sampling/PlaybackPath.h"
#include "engine/sampling/SampleReferencePrimeLocation.h"
#include "engine/sampling/SampleReferencePrimeLocationLocation.h"
#include "engine/sampling/tests/SamplingModel.h"

#include "engine/media/MediaQueue.h"
#include "engine/media/SampleMediaItem.h"
#include "engine/media/WaveSampleFile.h"

#include "orrery/core/PropertyException.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace kst::sampling_test {
namespace {

using core::SampleReferencePrimeLocation;
using core::SampleReferencePrimeLocationLocation;
using Ranges = std::vector<std::int32_t>;

TEST(PlaybackPathTest, TheLastQuestionMarkFollowedByAWholeNumberSeparatesTheNumber)
{
    // Each row is the text, the path expected from it and the number. If what follows the last
    // question mark is not entirely a number, as in "1x", or does not fit in 64 bits, the whole
    // text stays the path and the number is 0. A sign is allowed, and both ends of the 64-bit
    // range are accepted.
    const struct {
        const char* text;
        const char* path;
        std::int64_t number;
    } cases[] = {
        {"/a/b.wav", "/a/b.wav", 0},
        {"/a/b.wav?3", "/a/b.wav", 3},
        {"/a/x?y.wav?12", "/a/x?y.wav", 12},
        {"/a/b?c.wav", "/a/b?c.wav", 0},
        {"/a/b.wav?", "/a/b.wav?", 0},
        {"/a/b.wav?-4", "/a/b.wav", -4},
        {"/a/b.wav?1x", "/a/b.wav?1x", 0},
        {"/a/b.wav?9223372036854775807", "/a/b.wav", 9223372036854775807},
        {"/a/b.wav?-9223372036854775808", "/a/b.wav", INT64_MIN},
        {"/a/b.wav?9223372036854775808", "/a/b.wav?9223372036854775808", 0},
        {"", "", 0},
    };
    for (const auto& row : cases) {
        const core::PlaybackKey key = core::splitPlaybackPath(base::core::String(row.text));
        EXPECT_EQ(key.path.toUtf8(), row.path) << row.text;
        EXPECT_EQ(key.number, row.number) << row.text;
    }
}

class PrimeLocationTest : public ::testing::Test {
protected:
    // Frames in one stream block, so a file written with n * BLOCK frames has exactly n blocks.
    static constexpr std::int64_t BLOCK = 65536;

    /// A mono 16-bit file of that many 64K-frame blocks.
    std::string audioFile(const std::string& name, std::int64_t blocks)
    {
        engine::WaveSampleFile file;
        file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_INT16, 1, 48000});
        file.open(base::core::String(mDirectory.native(name).c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
        // The file is mono, so the number of samples is also the number of frames handed to
        // writeFrames.
        const std::vector<float> silence(static_cast<std::size_t>(blocks * BLOCK), 0.0f);
        file.writeFrames(silence.data(), static_cast<std::uint32_t>(silence.size()));
        // The file is closed before its path is returned, so whoever opens it next finds it
        // complete.
        file.close();
        return mDirectory.native(name);
    }

    /// A prime location read with that path (and ranges).
    SmartPtr<SampleReferencePrimeLocation> primeLocation(const std::string& path, const Ranges& ranges = {})
    {
        // Both attributes are stored first and onRead() comes last, since that is where the
        // location binds to its file and applies the ranges it finds stored.
        auto made = make<SampleReferencePrimeLocation>("sample_reference_prime_location");
        setAsRead<core::SampleReferencePrimeLocationClass::LocalPlaybackPathAttributeDefinition>(
            *made, base::core::String(path.c_str()));
        setAsRead<core::SampleReferencePrimeLocationClass::InterleavedBlockRangesAttributeDefinition>(*made, ranges);
        made->onRead();
        return made;
    }

    static std::vector<std::int32_t> needed(const SampleReferencePrimeLocationLocation& location)
    {
        std::vector<std::int32_t> blocks;
        // The loop asks for one block before the first and one past the last as well. A location
        // that called a block outside its bits needed would show up as an extra number in the
        // list.
        for (std::int32_t block = -1; block <= location.getBitCount(); ++block) {
            if (location.isBlockNeeded(block)) {
                blocks.push_back(block);
            }
        }
        return blocks;
    }

    static std::vector<std::int32_t> loaded(engine::SampleStream& stream)
    {
        std::vector<std::int32_t> blocks;
        for (std::int32_t block = 0; block < stream.getBlockCount(); ++block) {
            if (stream.isBlockLoaded(block)) {
                blocks.push_back(block);
            }
        }
        return blocks;
    }

    // It belongs to the fixture, so it outlives the locations a test body holds, and their files
    // are still there while those are released.
    base::core::tests::TemporaryDirectory mDirectory;
};

TEST_F(PrimeLocationTest, BlockRangesSetTheBitsMostSignificantFirstAndPostAnUpdateOnlyOnChange)
{
    const auto prime = primeLocation(audioFile("eight.wav", 8));
    SampleReferencePrimeLocationLocation& location = prime->getLocation();
    engine::SampleStream* stream = location.getSampleStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->getBlockCount(), 8);

    // Each step: the ranges, whether an update goes to the stream, the needed blocks, the bit count, the bytes.
    const struct {
        // Ranges are a flat list of pairs, first and last block, both included: {0, 2, 5, 5} is
        // blocks 0 to 2 and block 5. The steps run on one location, each starting from the marks
        // of the one before, so their order matters.
        Ranges ranges;
        bool posted;
        std::vector<std::int32_t> blocks;
        // The bit count is the highest block ever marked plus one, and it does not shrink: block
        // 20 raises it to 21, and it is still 21 when the ranges are empty or name only block 6.
        std::int32_t bits;
        std::vector<std::uint8_t> bytes;
    } steps[] = {
        {{0, 2, 5, 5}, true, {0, 1, 2, 5}, 6, {0b11100100}},
        {{0, 2, 5, 5}, false, {0, 1, 2, 5}, 6, {0b11100100}},
        {{0, 7}, true, {0, 1, 2, 3, 4, 5, 6, 7}, 8, {0b11111111}},
        {{3, 4, 19, 20}, true, {3, 4, 19, 20}, 21, {0b00011000, 0, 0b00011000}},
        {{}, true, {}, 21, {0, 0, 0}},
        {{}, false, {}, 21, {0, 0, 0}},
        {{6, 6}, true, {6}, 21, {0b00000010, 0, 0}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.ranges));
        // The result tells whether the marks changed. The second step repeats the first and the
        // sixth clears what is already clear, so both must return false.
        EXPECT_EQ(location.applyBlockRanges(step.ranges), step.posted);
        EXPECT_EQ(needed(location), step.blocks);
        EXPECT_EQ(location.getBitCount(), step.bits);
        ASSERT_NE(location.getBlockBits(), nullptr);
        // Block 0 is the top bit of byte 0, so blocks 0, 1, 2 and 5 give 0b11100100. The bytes
        // cover the bit count rounded up: 6 bits take one byte, 21 bits take three.
        EXPECT_EQ(std::vector<std::uint8_t>(location.getBlockBits(), location.getBlockBits() + step.bytes.size()),
                  step.bytes);
        // The queue is not running: the update ran at once and the stream loaded what it has of the blocks
        // (blocks no longer needed stay loaded for a while).
        for (const std::int32_t block : step.blocks) {
            // The file has 8 blocks, so 19 and 20 can be marked as needed yet never become loaded.
            // The stream must answer false for them.
            EXPECT_EQ(stream->isBlockLoaded(block), block < 8) << block;
        }
    }
}

TEST_F(PrimeLocationTest, RangesThatCannotBeAppliedAreRefusedAndChangeNothing)
{
    const auto prime = primeLocation(audioFile("two.wav", 2), {0, 1});
    ASSERT_EQ(needed(prime->getLocation()), (std::vector<std::int32_t>{0, 1}));
    // Each row breaks one rule: the highest block number allowed is 16777215, which is 2^24 - 1,
    // the list must pair up, numbers start at 0, and a range must not run backwards.
    const struct {
        Ranges ranges;
        const char* fault;
    } cases[] = {
        {{0, 16777216}, "a block beyond 16777215"},
        {{0, 3, 5}, "an odd number of block numbers"},
        {{-1, 3}, "a negative block number"},
        {{4, 3}, "a range whose first block lies after its last"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(std::string(SampleReferencePrimeLocationLocation::rangesFault(row.ranges)), row.fault);
        // The setter has to refuse before it stores or marks anything. The checks that follow look
        // at both places: the stored attribute still reads {0, 1}, and the location still has its
        // two marks and a bit count of 2.
        EXPECT_THROW(prime->setInterleavedBlockRanges(row.ranges), orrery::core::PropertyException);
        EXPECT_EQ(prime->getInterleavedBlockRanges(), (Ranges{0, 1}));
        EXPECT_EQ(needed(prime->getLocation()), (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(prime->getLocation().getBitCount(), 2);
    }
    EXPECT_EQ(std::string(SampleReferencePrimeLocationLocation::rangesFault({0, 16777215})), "");

    // Stored ranges read from a document are checked when bound: logged, marks left alone.
    ::testing::internal::CaptureStderr();
    // Reading goes another way than the setter: bad ranges found in a document do not throw out of
    // onRead(). The location is new, so with nothing applied its bit count stays 0.
    const auto read = primeLocation(mDirectory.native("two.wav"), {0, 16777216});
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Block ranges not applied to"), std::string::npos);
    EXPECT_EQ(read->getLocation().getBitCount(), 0);
}

TEST_F(PrimeLocationTest, TheSetterAppliesWhatItStores)
{
    const auto prime = primeLocation(audioFile("four.wav", 4));
    prime->setInterleavedBlockRanges({1, 2});
    EXPECT_EQ(needed(prime->getLocation()), (std::vector<std::int32_t>{1, 2}));
    // The media queue is not running here, so the blocks are loaded by the time the setter
    // returns. The list must match exactly: blocks 0 and 3 exist in the file but were not asked
    // for.
    EXPECT_EQ(loaded(*prime->getLocation().getSampleStream()), (std::vector<std::int32_t>{1, 2}));
    const auto unbound = make<SampleReferencePrimeLocation>("sample_reference_prime_location");
    unbound->onRead();
    EXPECT_EQ(unbound->getReferrer().getItem(), nullptr);
    // With no path there is no item and no stream, yet the marks are still kept in the location.
    unbound->setInterleavedBlockRanges({0, 0});
    EXPECT_EQ(needed(unbound->getLocation()), (std::vector<std::int32_t>{0}));
}

TEST_F(PrimeLocationTest, ReferrersHoldTheirItemUntilTheLastOneGoesOrNamesAnotherFile)
{
    const std::string first = audioFile("first.wav", 1);
    const std::string second = audioFile("second.wav", 1);
    auto prime = primeLocation(first, {0, 0});
    auto reference = make<core::EngineAudioFileReference>("engine_audio_file_reference");
    using ReferencePath = core::EngineAudioFileReferenceClass::LocalPlaybackPathAttributeDefinition;
    setAsRead<ReferencePath>(*reference, base::core::String(first.c_str()));
    reference->onRead();
    // A plain pointer that does not count as a holder, so the counts below are those of the two
    // referrers alone. It is still used after both have let go, as the item outlives its last
    // holder in an unloaded state.
    engine::SampleMediaItem* item = prime->getReferrer().getItem();
    ASSERT_NE(item, nullptr);
    // The two objects are of different classes but name the same path, so they must share one
    // item, which then counts two holders.
    EXPECT_EQ(reference->getReferrer().getItem(), item);
    EXPECT_EQ(item->getHolderCount(), 2u);
    EXPECT_EQ(item->getState(), engine::SampleMediaItem::STATE_LOADED);

    // Reading the same path again keeps the holder; another path releases it.
    reference->onRead();
    // A repeated read must not take a second hold, or the count would reach 3 and the item would
    // stay loaded after both referrers had gone.
    EXPECT_EQ(item->getHolderCount(), 2u);
    setAsRead<ReferencePath>(*reference, base::core::String(second.c_str()));
    reference->onRead();
    EXPECT_NE(reference->getReferrer().getItem(), item);
    EXPECT_EQ(item->getHolderCount(), 1u);
    setAsRead<ReferencePath>(*reference, base::core::String());
    reference->onRead();
    EXPECT_EQ(reference->getReferrer().getItem(), nullptr);

    prime = nullptr;
    // With the last holder gone the item drops its stream and goes back to not loaded. No queue is
    // running, so this has happened by the time the assignment returns.
    EXPECT_EQ(item->getHolderCount(), 0u);
    EXPECT_EQ(item->getState(), engine::SampleMediaItem::STATE_NOT_LOADED);
    EXPECT_EQ(item->getStream(), nullptr);
}

/// Blocks the media-queue thread until opened.
class GateJob final : public engine::MediaQueueJob {
public:
    // Only a reference is kept, so the flag must stay alive until run() has returned.
    explicit GateJob(const std::atomic<bool>& open) : mOpen(open) {}
    void run() override
    {
        // The loop keeps the queue's thread busy, so jobs posted after this one cannot start until
        // the test sets the flag.
        while (!mOpen.load(std::memory_order_acquire)) { // pairs with the release in the test
            std::this_thread::yield();
        }
    }

private:
    const std::atomic<bool>& mOpen;
};

// Reports through the promise that the queue has reached it. As jobs run in the order they were
// posted, everything posted earlier is then finished. A promise can be set only once, so each job
// needs its own.
class MarkerJob final : public engine::MediaQueueJob {
public:
    explicit MarkerJob(std::promise<void>& ran) : mRan(ran) {}
    void run() override { mRan.set_value(); }

private:
    std::promise<void>& mRan;
};

class PrimeLocationConcurrencyTest : public PrimeLocationTest {
protected:
    // Stops the queue however the test ends. The other tests rely on updates running at once,
    // which holds only while the queue is stopped. This runs before the base class removes the
    // directory.
    ~PrimeLocationConcurrencyTest() override { engine::MediaQueue::getInstance().setRunning(false); }
};

TEST_F(PrimeLocationConcurrencyTest, TheLocationIsDeletedOnTheQueueAfterEveryEarlierJob)
{
    auto prime = primeLocation(audioFile("queued.wav", 3), {0, 2});
    // The test's own reference, so the location can still be inspected after its prime location is
    // gone and the queue has dropped its share.
    const SmartPtr<SampleReferencePrimeLocationLocation> location(&prime->getLocation());
    ASSERT_NE(location->getSampleStream(), nullptr);
    engine::MediaQueue& queue = engine::MediaQueue::getInstance();
    // Started only now, after the location was bound with its updates run at once, so that no
    // loading job is left waiting ahead of the gate.
    queue.setRunning(true);
    std::atomic<bool> open{false};
    queue.postJob(std::make_unique<GateJob>(open));

    prime = nullptr;
    // The stream was left at once; its removal and the deletion wait behind the gate, which holds the location.
    EXPECT_EQ(location->getSampleStream(), nullptr);
    // One reference is the test's, the other belongs to the work behind the gate. The checks made
    // while the gate is closed are EXPECT, not ASSERT: returning early would destroy the flag
    // while the gate job is still reading it.
    EXPECT_EQ(location->getRefCount(), 2);
    open.store(true, std::memory_order_release); // pairs with the acquire in GateJob::run
    std::promise<void> ran;
    queue.postJob(std::make_unique<MarkerJob>(ran));
    // Once the marker has run, the jobs queued before it are done, so the single reference left is
    // the test's own.
    ran.get_future().wait();
    EXPECT_EQ(location->getRefCount(), 1);
    EXPECT_EQ(location->getOwner(), nullptr);
}

} // namespace
} // namespace kst::sampling_test
