#include "engine/media/SampleStream.h"

#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/tests/SampleStreamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace engine::tests {
namespace {

class SampleStreamConcurrencyTest : public SampleStreamTestBase {};

TEST_F(SampleStreamConcurrencyTest, readersSeeWholeBlocksOrZerosWhileBlocksComeAndGo)
{
    SampleStream& stream = open(writeRamp("ramp.wav", 2 * 65536, 1));
    base::core::SmartPtr<SimpleSamplePrimeLocation> location(new SimpleSamplePrimeLocation);
    location->setSampleStream(&stream);

    std::atomic<bool> stop{false};
    std::atomic<int> wholeReads{0};
    std::atomic<int> faults{0};
    std::thread reader([&] {
        std::vector<float> scratch(256);
        while (!stop.load()) {
            const SampleStream::ReaderGate gate(stream);
            bool underrun = false;
            const float* frames = stream.getFrames(0, 65536 - 100, 200, scratch.data(), underrun);
            for (std::int64_t i = 0; i < 200; ++i) {
                if (frames[i] != 0.0f && frames[i] != rampSample(65536 - 100 + i, 0)) {
                    faults.fetch_add(1);
                }
            }
            wholeReads.fetch_add(underrun ? 0 : 1);
        }
    });
    // Load both blocks, then drop them at once (time 0), over and over, while the reader reads across them.
    for (int round = 0; round < 40; ++round) {
        location->setRange(0, 100000, false, true);
        location->setRange(0, 100000, false, false);
        service(stream, 0);
    }
    location->setRange(0, 100000, false, true);
    while (wholeReads.load() == 0) {
        std::this_thread::yield();
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(faults.load(), 0);
}

// The document thread takes and drops the only holder of a file's item over and over, so that the item loads
// and unloads its stream each time, while the running queue's thread services the item and reads that stream:
// both under the media lock, every load sees the file whole.
TEST_F(SampleStreamConcurrencyTest, itemsLoadAndUnloadWhileTheRunningQueueServicesThem)
{
    constexpr int ROUNDS = 200;
    const std::string file = writeRamp("ramp.wav", 1000, 1);
    mQueue.setRunning(true);
    int loaded = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        std::unique_ptr<MediaItemHolder> holder = mManager.getSampleMediaItem(base::core::String(file.c_str()), 0);
        auto& item = static_cast<SampleMediaItem&>(holder->getItem());
        const base::core::SmartPtr<SampleStream> stream = item.getStream();
        loaded += item.getState() == SampleMediaItem::STATE_LOADED && stream && stream->getLength() == 1000 ? 1 : 0;
        mQueue.signal();
    }
    mQueue.setRunning(false);
    EXPECT_EQ(loaded, ROUNDS);
}

} // namespace
} // namespace engine::tests
