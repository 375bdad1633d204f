// The two scopes' frames under a front end: an audio thread runs an oscilloscope (free run) and a lightweight
// oscilloscope (rolling, two signals) over a rising ramp for 10,000 blocks, each writing one of two records of a
// real segment, while a front-end thread takes every ready frame (2, read, 0) and changes the points it requests,
// and the document thread moves each scope between its records and hides and shows it through the node manager.
// Every frame read must be whole: each point names its place in the ramp, and the points rise through the frame.
#include "engine/analysis/OscilloscopeNodes.h"

#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/node/NodeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kst::core::tests {
namespace {

constexpr std::uint32_t FRAMES = 512;
constexpr int BLOCKS = 10000;
constexpr std::size_t LIGHT_SIZE = 816;
// The ramp rises by 1 a frame, so the lowest and highest value of a point over 128 frames differ
// by at most 127.
constexpr std::int32_t FRAMES_PER_POINT = 128;
/// Records 0 and 1 the oscilloscope's, 2 and 3 the lightweight one's.
constexpr std::int32_t OFFSETS[4] = {64, 11008, 22016, 23040};

// The first byte of a record is its state: 2 means a frame is ready for the front end, 0 that the
// record is free to be written. The records are plain bytes shared by threads, so the state goes
// through an atomic view, whose acquire and release order the accesses to the rest of the record.
std::atomic_ref<unsigned char> stateAt(unsigned char* record)
{
    return std::atomic_ref<unsigned char>(*record);
}

/// Whether the oscilloscope's frame is whole: a point a frame of the ramp (from 1), each one sample, rising
/// through the frame after the zeros of a ring not yet filled.
bool wholeScopeFrame(const unsigned char* record)
{
    std::int32_t count = 0;
    std::memcpy(&count, record + OscilloscopeNode::COUNT_OFFSET, 4);
    // Checked before the count is used: a torn or wild count would otherwise size the vector and
    // read past the record.
    if (count < 0 || count > OscilloscopeNode::POINTS) {
        return false;
    }
    std::vector<ScopePoint> points(static_cast<std::size_t>(count));
    if (!points.empty()) {
        std::memcpy(points.data(), record + OscilloscopeNode::POINTS_A_OFFSET, points.size() * sizeof(ScopePoint));
    }
    for (std::size_t k = 0; k < points.size(); ++k) {
        // Zeros are accepted at the head of the frame alone. 0, 0, 5, 6 passes, while 5, 0 fails
        // because the zero follows a real point and doesn't rise. The ramp starts at 1, so a zero
        // can't be a sample.
        const bool unfilled = points[k].minimum == 0.0f && (k == 0 || points[k - 1].minimum == 0.0f);
        if (points[k].minimum != points[k].maximum ||
            (!unfilled && k > 0 && points[k].minimum <= points[k - 1].minimum)) {
            return false;
        }
    }
    return true;
}

/// Whether the lightweight frame is whole: at most capacity points, each pair of signal 0 a point's stretch of
/// the ramp and signal 1's its negative, rising through the frame.
bool wholeLightFrame(const unsigned char* record)
{
    std::uint32_t count = 0;
    std::memcpy(&count, record + LightweightOscilloscopeNode::COUNT_OFFSET, 4);
    if (count > static_cast<std::uint32_t>(LightweightOscilloscopeNode::capacityOf(2, LIGHT_SIZE))) {
        return false;
    }
    // The points of the two signals alternate: point k of signal 0 is at 2k and that of signal 1
    // at 2k + 1.
    std::vector<ScopePoint> pairs(2 * count);
    if (!pairs.empty()) {
        std::memcpy(pairs.data(), record + LightweightOscilloscopeNode::HEADER_SIZE,
                    pairs.size() * sizeof(ScopePoint));
    }
    for (std::size_t k = 0; k < count; ++k) {
        const ScopePoint a = pairs[2 * k];
        const ScopePoint b = pairs[2 * k + 1];
        const float span = a.maximum - a.minimum;
        // Negating a signal swaps its extremes: 1 to 128 on signal 0 must be -128 to -1 on signal
        // 1. The next point then has to start above 128, so a frame mixed from two writes fails on
        // the order or on the mirror.
        if (b.minimum != -a.maximum || b.maximum != -a.minimum || span > FRAMES_PER_POINT - 1 ||
            (k > 0 && a.minimum <= pairs[2 * (k - 1)].maximum)) {
            return false;
        }
    }
    return true;
}

// Three threads share the records: the audio thread writes frames, the front end checks and frees
// them, and this thread plays the document, whose changes reach the nodes as batches the audio
// thread applies between blocks.
TEST(OscilloscopeConcurrencyTest, AFrontEndTakingFramesSeesOnlyWholeFramesWhileRecordsRequestsAndFlagsChange)
{
    FrontEndMemory memory(8);
    void* records[4] = {};
    for (int r = 0; r < 4; ++r) {
        const std::size_t size = r < 2 ? OscilloscopeNode::RECORD_SIZE : LIGHT_SIZE;
        std::memset(memory.bytes(OFFSETS[r]), 0, size);
        records[r] = memory.placeRecord(OFFSETS[r], size);
        ASSERT_NE(records[r], nullptr);
        if (r >= 2) {
            // The word after the state holds the number of points the front end asks for, so it
            // needs a value before the first block.
            memory.write<std::uint32_t>(OFFSETS[r] + 4, 50);
        }
    }
    EngineSharedMemoryHelperNode* helpers[2] = {new EngineSharedMemoryHelperNode(nullptr),
                                                new EngineSharedMemoryHelperNode(nullptr)};
    helpers[0]->setSlotAddress(records[0]);
    helpers[1]->setSlotAddress(records[2]);
    const std::unique_ptr<OscilloscopeNode> scope(new OscilloscopeNode(nullptr, helpers[0]));
    const std::unique_ptr<LightweightOscilloscopeNode> light(
        new LightweightOscilloscopeNode(nullptr, helpers[1], 2, LIGHT_SIZE));
    engine::AudioOutport ramp(FRAMES, 1);
    engine::AudioOutport negative(FRAMES, 1);
    const std::unique_ptr<engine::Outport> modeOutport = engine::createOutport(25, FRAMES);
    auto& mode = static_cast<engine::EventOutport&>(*modeOutport);
    // Free run waits for no trigger, so frames keep coming whatever the ramp does.
    mode.getEvents<engine::IntEvent>()->add({0, OscilloscopeNode::FREE_RUN_MODE});
    scope->connectInport(OscilloscopeNode::SIGNAL_A, &ramp);
    scope->connectInport(OscilloscopeNode::SIGNAL_B, &negative);
    scope->connectInport(OscilloscopeNode::TRIGGER_MODE, &mode);
    light->connectInport(0, &ramp);
    light->connectInport(1, &negative);
    for (EngineSharedMemoryHelperNode* helper : helpers) {
        engine::Arguments on;
        on.addBool(true);
        helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &on);
    }
    // Whatever connecting and showing the scopes did to the state bytes, each record starts out
    // free.
    for (void* record : records) {
        stateAt(static_cast<unsigned char*>(record)).store(0);
    }

    // A static setting that outlives this test, so it is turned off again at the end, once the
    // manager's scope has closed.
    NodeManager::setNodeEditsEnabled(true);
    {
        NodeManager manager;
        std::atomic<bool> done{false};
        // Batches the audio thread has applied; send() waits on it. The plain counters beside the
        // atomics each have one writing thread and are read here after its join.
        std::atomic<std::uint64_t> applied{0};
        std::atomic<std::uint64_t> taken{0};
        std::size_t audioAllocations = 0;
        std::thread audio([&] {
            engine::Context context;
            context.blockFrames = FRAMES;
            context.sampleRate = 48000.0;
            const engine::tests::AllocationCounter counter;
            std::int64_t next = 1;
            for (int block = 0; block < BLOCKS; ++block) {
                // Applied at the start of a block, before either scope runs, so a record or flag
                // never changes in the middle of a scope's processing.
                applied.fetch_add(manager.applyPublishedBatchesRtSafe(), std::memory_order_release);
                float* a = ramp.getBuffer()->getSamples();
                float* b = negative.getBuffer()->getSamples();
                for (std::uint32_t f = 0; f < FRAMES; ++f) {
                    // The last value is 10000 x 512 = 5,120,000, below 2^24, so a float holds each
                    // step of the ramp exactly and neighbouring frames stay distinct.
                    a[f] = static_cast<float>(next + f);
                    b[f] = -a[f];
                }
                ramp.getBuffer()->setStride(1);
                negative.getBuffer()->setStride(1);
                next += FRAMES;
                // The process functions are fetched in each block, since a batch applied above may
                // have hidden or shown a scope. A null one is passed over.
                for (const engine::ProcessableAndProcessFunc* process : {&scope->getProcessFunc(),
                                                                         &light->getProcessFunc()}) {
                    if (!process->isNull()) {
                        (*process)(&context);
                    }
                }
            }
            audioAllocations = counter.getCount();
            // A loaded machine may not have run the front end while the blocks went by.
            const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Batches must still be applied while waiting, or send() would wait on a thread that
            // no longer answers. The deadline ends the wait on a machine too slow to get there,
            // and the checks at the end then fail instead of the test hanging.
            while ((taken.load(std::memory_order_acquire) == 0 || applied.load(std::memory_order_acquire) < 4) &&
                   std::chrono::steady_clock::now() < patience) {
                applied.fetch_add(manager.applyPublishedBatchesRtSafe(), std::memory_order_release);
                std::this_thread::yield();
            }
            done.store(true, std::memory_order_release);
        });

        std::uint64_t failures = 0;
        std::thread frontEnd([&] {
            std::minstd_rand random(0xf7a3e);
            while (!done.load(std::memory_order_acquire)) {
                for (int r = 0; r < 4; ++r) {
                    auto* bytes = static_cast<unsigned char*>(records[r]);
                    // The acquire makes the frame's bytes visible once its state reads 2; in any
                    // other state the record isn't the front end's to read.
                    if (stateAt(bytes).load(std::memory_order_acquire) != 2) {
                        continue;
                    }
                    if (!(r < 2 ? wholeScopeFrame(bytes) : wholeLightFrame(bytes))) {
                        ++failures;
                    }
                    // Asks for 10 to 69 points while the record is still held. Relaxed order is
                    // enough because the release store of the state comes after it. However many
                    // are asked for, the count must stay within the record's capacity.
                    if (r >= 2) {
                        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(bytes + 4))
                            .store(static_cast<std::uint32_t>(10 + random() % 60), std::memory_order_relaxed);
                    }
                    // Must come after the check and the request: from here on the audio thread may
                    // overwrite the record.
                    stateAt(bytes).store(0, std::memory_order_release);
                    taken.fetch_add(1, std::memory_order_release);
                }
            }
        });

        std::uint64_t published = 0;
        // Sends one change and waits until the audio thread has applied it, so at most one batch
        // is under way. Testing done as well keeps this thread from waiting forever for a batch
        // published after the audio thread's last look.
        const auto send = [&](EngineSharedMemoryHelperNode* helper, std::uint32_t messageId,
                              engine::Arguments* arguments) {
            manager.beginBatch();
            manager.sendMessageToNode(helper, messageId, arguments);
            manager.publishBatch();
            ++published;
            manager.deliverComponentMessages();
            while (applied.load(std::memory_order_acquire) < published && !done.load(std::memory_order_acquire)) {
                std::this_thread::yield();
            }
        };
        std::minstd_rand random(0x05c09e);
        int current[2] = {0, 0};
        int changes = 0;
        while (!done.load(std::memory_order_acquire)) {
            const int which = static_cast<int>(random() % 2);
            if (random() % 2 == 0) {
                // Flips between the scope's two records: for the lightweight scope, which = 1, the
                // index is 2 or 3.
                current[which] = 1 - current[which];
                ++changes;
                auto* record = new engine::Arguments;
                record->addPointer(records[2 * which + current[which]]);
                send(helpers[which], EngineSharedMemoryHelperNode::RECORD_MESSAGE, record);
            } else {
                // Hidden and shown again in two batches, each applied before the next is sent, so
                // the scope really passes through the hidden state.
                for (const bool flag : {false, true}) {
                    auto* publishing = new engine::Arguments;
                    publishing->addBool(flag);
                    send(helpers[which], EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, publishing);
                }
            }
            // Gives the other threads a chance to run before the next change.
            for (int k = 0; k < 64; ++k) {
                std::this_thread::yield();
            }
        }
        audio.join();
        frontEnd.join();
        // No other thread is left, so the message may go straight to the helper without a batch.
        for (EngineSharedMemoryHelperNode* helper : helpers) {
            engine::Arguments none;
            none.addPointer(nullptr);
            helper->handleMessage(EngineSharedMemoryHelperNode::RECORD_MESSAGE, &none);
        }
        manager.deliverComponentMessages();

        EXPECT_EQ(audioAllocations, 0u);
        EXPECT_EQ(failures, 0u) << "of " << taken.load() << " frames taken";
        // Without at least one frame taken, a failure count of 0 would prove nothing.
        EXPECT_GT(taken.load(), 0u);
        EXPECT_GT(changes, 0);
    }
    NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::core::tests
