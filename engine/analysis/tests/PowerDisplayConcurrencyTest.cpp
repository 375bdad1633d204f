// The spectrum analyser's record under a front end: an audio thread runs the analyser over a tone in 4,096-frame
// blocks while a front-end thread polls the counter and values and the document thread changes the order, the
// window and the overlap through the node manager.
//
// The record has no handshake: the analyser stores the counter, then the values, while the front end may be
// reading them, so the front end's reads race the writer by design (a spectrum read mid-write is torn; the front
// end takes values after it saw a new counter). Those reads are therefore made without the thread sanitizer's
// instrumentation; every other access is checked. What must hold: the counter never goes back, every value read is
// a power (finite, not negative), and after an order change is applied nothing is written beyond the new order's
// N/2 values (bytes the document thread marks then are intact at the next change), nor anywhere for an order that
// is not analysed or that the record cannot hold.
#include "engine/analysis/PowerDisplayNodes.h"

#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/node/NodeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kst::core::tests {
namespace {

using Analyser = SpectrumAnalyserComponentNode;

constexpr std::uint32_t FRAMES = 4096;
constexpr int BLOCKS = 1000;
constexpr std::int32_t LARGEST_ORDER = 12;
constexpr std::size_t RECORD_SIZE = Analyser::recordSizeFor(LARGEST_ORDER);
constexpr std::int32_t OFFSET = 64;
/// Orders analysed, one the record cannot hold and the schema's unset.
constexpr std::int32_t ORDERS[] = {4, 8, 10, 12, 13, -1};
constexpr std::int32_t WINDOWS[] = {0, 4, 17};
constexpr unsigned char MARK = 0xA5;

struct Reading {
    std::int32_t counter;
    std::vector<float> values;
};

/// The front end's read of the record while the analyser writes it: a race by design (see above). Byte by byte
/// through volatile loads, which the compiler keeps out of the (intercepted, hence checked) memcpy.
__attribute__((no_sanitize("thread"))) void readRecord(const unsigned char* record, Reading& reading)
{
    const volatile unsigned char* from = record;
    unsigned char counter[sizeof reading.counter];
    for (std::size_t i = 0; i < sizeof counter; ++i) {
        counter[i] = from[i];
    }
    std::memcpy(&reading.counter, counter, sizeof counter);
    auto* values = reinterpret_cast<unsigned char*>(reading.values.data());
    for (std::size_t i = 0; i < reading.values.size() * sizeof(float); ++i) {
        values[i] = from[Analyser::VALUES_OFFSET + i];
    }
}

/// The bytes of the record after the values of order (all of them for an order that writes none).
std::size_t unwrittenFrom(std::int32_t order)
{
    return order <= LARGEST_ORDER && Analyser::analysesOrder(order) ? Analyser::recordSizeFor(order)
                                                                    : Analyser::VALUES_OFFSET;
}

TEST(PowerDisplayConcurrencyTest, AFrontEndPollingSeesPowersAndNothingBeyondTheOrderWhileSettingsChange)
{
    FrontEndMemory memory(16);
    std::memset(memory.bytes(OFFSET), 0, RECORD_SIZE);
    void* record = memory.placeRecord(OFFSET, RECORD_SIZE);
    ASSERT_NE(record, nullptr);
    auto* bytes = static_cast<unsigned char*>(record);
    auto* helper = new EngineSharedMemoryHelperNode(nullptr);
    helper->setSlotAddress(record);
    const std::unique_ptr<Analyser> analyser(new Analyser(nullptr, helper, LARGEST_ORDER, RECORD_SIZE, 4, 0.5, 0.0f));
    engine::AudioOutport tone(FRAMES, 1);
    analyser->connectInport(0, &tone);
    {
        engine::Arguments on;
        on.addBool(true);
        helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
    }
    ASSERT_FALSE(analyser->getProcessFunc().isNull());

    NodeManager::setNodeEditsEnabled(true);
    {
        NodeManager manager;
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> applied{0};
        std::atomic<int> blocks{0};
        std::size_t audioAllocations = 0;
        std::thread audio([&] {
            engine::Context context;
            context.blockFrames = FRAMES;
            context.sampleRate = 48000.0;
            const engine::tests::AllocationCounter counter;
            std::int64_t next = 0;
            while (!done.load(std::memory_order_acquire)) {
                applied.fetch_add(manager.applyPublishedBatchesRtSafe(), std::memory_order_release);
                float* samples = tone.getBuffer()->getSamples();
                for (std::uint32_t f = 0; f < FRAMES; ++f) {
                    samples[f] = static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(next + f)));
                }
                tone.getBuffer()->setStride(1);
                next += FRAMES;
                if (const engine::ProcessableAndProcessFunc& process = analyser->getProcessFunc(); !process.isNull()) {
                    process(&context);
                }
                blocks.fetch_add(1, std::memory_order_release);
            }
            audioAllocations = counter.getCount();
        });

        std::uint64_t polls = 0;
        std::uint64_t badValues = 0;
        std::uint64_t counterWentBack = 0;
        std::thread frontEnd([&] {
            Reading reading{0, std::vector<float>((RECORD_SIZE - Analyser::VALUES_OFFSET) / sizeof(float))};
            std::int32_t last = 0;
            while (!done.load(std::memory_order_acquire)) {
                readRecord(bytes, reading);
                counterWentBack += reading.counter < last ? 1 : 0;
                last = reading.counter;
                for (const float value : reading.values) {
                    // Marked bytes are the document thread's, no power, and a float read while they are
                    // marked may hold some: only floats without a marked byte count.
                    unsigned char seen[sizeof value];
                    std::memcpy(seen, &value, sizeof value);
                    if (std::memchr(seen, MARK, sizeof seen) != nullptr) {
                        continue;
                    }
                    badValues += std::isfinite(value) && value >= 0.0f ? 0 : 1;
                }
                ++polls;
            }
        });

        std::uint64_t published = 0;
        const auto send = [&](std::uint32_t messageId, engine::Arguments* arguments) {
            manager.beginBatch();
            manager.sendMessageToNode(analyser.get(), messageId, arguments);
            manager.publishBatch();
            ++published;
            manager.deliverComponentMessages();
            while (applied.load(std::memory_order_acquire) < published) {
                std::this_thread::yield();
            }
        };
        std::minstd_rand random(0x5bec7);
        std::int32_t order = LARGEST_ORDER;
        std::size_t markedFrom = RECORD_SIZE;
        int orderChanges = 0;
        int overwrittenMarks = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((orderChanges < 60 || blocks.load(std::memory_order_acquire) < BLOCKS) &&
               std::chrono::steady_clock::now() < deadline) {
            switch (random() % 3) {
            case 0: {
                // The marks of the order before must be intact: nothing wrote beyond its values.
                for (std::size_t at = markedFrom; at < RECORD_SIZE; ++at) {
                    overwrittenMarks += bytes[at] != MARK ? 1 : 0;
                }
                order = ORDERS[random() % std::size(ORDERS)];
                send(Analyser::ORDER_MESSAGE, Analyser::makeOrderMessage(order));
                // Applied: from the next block on only the new order's values are written.
                markedFrom = unwrittenFrom(order);
                std::memset(bytes + markedFrom, MARK, RECORD_SIZE - markedFrom);
                ++orderChanges;
                break;
            }
            case 1: {
                auto* window = new engine::Arguments;
                window->addInt32(WINDOWS[random() % std::size(WINDOWS)]);
                send(Analyser::WINDOW_MESSAGE, window);
                break;
            }
            default: {
                auto* overlap = new engine::Arguments;
                overlap->addDouble(static_cast<double>(random() % 10) / 10.0);
                send(Analyser::OVERLAP_MESSAGE, overlap);
                break;
            }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (std::size_t at = markedFrom; at < RECORD_SIZE; ++at) {
            overwrittenMarks += bytes[at] != MARK ? 1 : 0;
        }
        done.store(true, std::memory_order_release);
        audio.join();
        frontEnd.join();
        manager.deliverComponentMessages();

        EXPECT_EQ(audioAllocations, 0u);
        EXPECT_GE(orderChanges, 60);
        EXPECT_GE(blocks.load(), BLOCKS);
        EXPECT_EQ(overwrittenMarks, 0);
        EXPECT_EQ(badValues, 0u) << "of " << polls << " polls";
        EXPECT_EQ(counterWentBack, 0u);
        EXPECT_GT(polls, 0u);
        EXPECT_GT(analyser->getFrameCounter(), 0);
    }
    NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::core::tests
