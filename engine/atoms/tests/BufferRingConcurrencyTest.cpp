// A buffer writer and two readers of one ring, each on a thread of its own as on the workers of the "audio" pool,
// block after block with no order among them inside a block: the writer records each frame's own index, the
// readers copy it back (whole frames) at two delays. Every float a reader gives names a frame that was complete
// when its block began, in order, never torn, never one the writer was writing; the readers switch between the
// block copies' two modes on their own threads as their messages would. Meanwhile the document thread edits each
// reader's "buffer" as the reader atom does: a counted set of the writer's ring, or none, handed over in a rings
// message that keeps the set it replaces, which the document thread deletes once the reader took the message, so
// no reader thread drops a last reference; and it rebuilds a reader's processor on the set the reader holds, which
// the reader's thread installs between blocks, handing the one it replaces back to be deleted there.
#include "engine/atoms/BufferAtomProcessors.h"
#include "engine/atoms/SharedAudioBuffer.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t BLOCK = 32;
constexpr int BLOCKS = 100000;
// Frame indexes stay exact in a float (below 2^24).
constexpr int MAX_BLOCKS = 500000;
constexpr std::uint32_t LENGTH = 8192;

TEST(BufferRingConcurrencyTest, ReadersOnOtherThreadsReadOnlyWholeFramesTheWriterFinished)
{
    const engine::tests::TestEngine engine(BLOCK, 48000.0);
    const base::core::SmartPtr<SharedAudioBufferSet> rings(new SharedAudioBufferSet());
    rings->rings.emplace_back(new SharedAudioBuffer(1, LENGTH));

    std::unique_ptr<BufferWriterAtomProcessor> writer(dynamic_cast<BufferWriterAtomProcessor*>(
        engine::ProcessorCreatorSingleton<BufferWriterAtomProcessor>::instance().create({})));
    writer->setRing(rings->ringOf(0), false);
    engine::AudioOutport signal(BLOCK, 1);
    writer->connectInport(0, &signal);
    writer->refreshProcessFunc();

    engine::ProcessorPortLayout layout;
    layout.outportCodes.push_back(0);   // mono float audio
    const float times[2] = {0.0f, 0.05f};   // the minimum delay, and 2,400 frames
    engine::AudioOutport timeInputs[2] = {engine::AudioOutport(BLOCK, 1), engine::AudioOutport(BLOCK, 1)};
    // Reader k's processor as the document thread builds it, on the rings given.
    const auto build = [&](int k, const base::core::SmartPtr<SharedAudioBufferSet>& on, std::int32_t mode) {
        std::unique_ptr<BufferReaderAtomProcessor> reader(dynamic_cast<BufferReaderAtomProcessor*>(
            engine::ProcessorCreatorSingleton<BufferReaderAtomProcessor>::instance().create(layout, {1, 0})));
        reader->configure(on, mode, false, true);
        reader->connectInport(0, &timeInputs[k]);
        reader->refreshProcessFunc();
        return reader;
    };
    std::unique_ptr<BufferReaderAtomProcessor> readers[2];
    for (int k = 0; k < 2; ++k) {
        timeInputs[k].getBuffer()->setConstant(times[k]);
        readers[k] = build(k, rings, BufferReaderAtomProcessor::NEAREST);
        ASSERT_FALSE(readers[k]->getProcessFunc().isNull());
    }

    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = BLOCK;
    std::atomic<int> edits{0};
    std::atomic<int> rebuilds{0};
    // The run lasts BLOCKS blocks and, on a loaded machine where the document thread is scheduled seldom, until it
    // has made its edits as well; all three threads leave after the same block.
    std::atomic<bool> finished{false};
    int phases = 0;
    std::barrier blockStart(3, [&]() noexcept {
        ++phases;
        if (phases > BLOCKS && ((edits.load() > 10 && rebuilds.load() > 10) || phases > MAX_BLOCKS)) {
            finished.store(true);
        }
    });
    std::atomic<int> wrong{0};
    std::atomic<int> sounding{0};
    // Each reader's rings message on its way from the document thread, and the one it last applied.
    struct Mailbox {
        std::atomic<BufferRingsMessage*> incoming{nullptr};
        std::atomic<BufferRingsMessage*> applied{nullptr};
    };
    Mailbox mail[2];
    // Each reader's rebuilt processor on its way, and the one it replaced, on its way back.
    struct Rebuild {
        std::atomic<BufferReaderAtomProcessor*> incoming{nullptr};
        std::atomic<BufferReaderAtomProcessor*> retired{nullptr};
    };
    Rebuild rebuilt[2];
    std::atomic<int> readersDone{0};
    std::thread writing([&] {
        engine::AudioBuffer& input = *signal.getBuffer();
        input.setStride(1);
        for (int block = 0;; ++block) {
            for (std::uint32_t j = 0; j < BLOCK; ++j) {
                // Frame indexes from 1, so that 0 is the ring's silence.
                input.getSamples()[j] = static_cast<float>(block * BLOCK + j + 1);
            }
            blockStart.arrive_and_wait();
            if (finished.load()) {
                break;
            }
            writer->runIfChosen(&context);
        }
    });
    const auto reading = [&](int k) {
        engine::Arguments modes[2];
        modes[0].addInt32(BufferReaderAtomProcessor::NEAREST);
        modes[1].addInt32(BufferReaderAtomProcessor::LINEAR);
        for (int block = 0;; ++block) {
            blockStart.arrive_and_wait();
            if (finished.load()) {
                break;
            }
            if (BufferReaderAtomProcessor* next = rebuilt[k].incoming.exchange(nullptr, std::memory_order_acq_rel)) {
                rebuilt[k].retired.store(readers[k].release(), std::memory_order_release);
                readers[k].reset(next);
            }
            // Between blocks, as the node manager applies messages.
            if (BufferRingsMessage* rings = mail[k].incoming.exchange(nullptr, std::memory_order_acq_rel)) {
                readers[k]->handleMessage(BufferReaderAtomProcessor::RINGS_MESSAGE, rings);
                mail[k].applied.store(rings, std::memory_order_release);
            }
            if (block % 97 == 0) {
                readers[k]->handleMessage(BufferReaderAtomProcessor::INTERPOLATION_MODE_MESSAGE, &modes[block % 2]);
            }
            readers[k]->runIfChosen(&context);
            const engine::AudioBuffer& output =
                *static_cast<engine::AudioOutport*>(readers[k]->getOutport(0))->getBuffer();
            if (output.isConstant()) {
                continue;   // not filled enough yet
            }
            const float* out = output.getSamples();
            // Silence before the first frame, then whole frames in order, none later than the writer had
            // finished: the minimum delay keeps a read 16 frames short of the block being written.
            std::uint32_t z = 0;
            while (z < BLOCK && out[z] == 0.0f) {
                ++z;
            }
            bool right = z == BLOCK || z == 0 || out[z] == 1.0f;
            for (std::uint32_t j = z + 1; j < BLOCK && right; ++j) {
                right = out[j] == out[z] + static_cast<float>(j - z);
            }
            right = right && out[BLOCK - 1] <= static_cast<float>((block + 1) * BLOCK - 16);
            const float first = out[BLOCK - 1];
            wrong.fetch_add(right ? 0 : 1);
            sounding.fetch_add(first > 0.0f ? 1 : 0);
        }
        readersDone.fetch_add(1, std::memory_order_release);
    };
    std::thread first(reading, 0);
    std::thread second(reading, 1);
    {
        // The document thread: a new set of the writer's ring two times in three, none the third.
        base::core::SmartPtr<SharedAudioBufferSet> current[2] = {rings, rings};
        std::minstd_rand random(0xb0f);
        while (readersDone.load(std::memory_order_acquire) < 2) {
            const int k = static_cast<int>(random() % 2);
            if (random() % 4 == 0) {
                const auto mode = static_cast<std::int32_t>(random() % 2);
                rebuilt[k].incoming.store(build(k, current[k], mode).release(), std::memory_order_release);
                while (rebuilt[k].retired.load(std::memory_order_acquire) == nullptr &&
                       readersDone.load(std::memory_order_acquire) < 2) {
                    std::this_thread::yield();
                }
                if (BufferReaderAtomProcessor* old = rebuilt[k].retired.exchange(nullptr, std::memory_order_acq_rel)) {
                    delete old;
                    ++rebuilds;
                }
                continue;
            }
            base::core::SmartPtr<SharedAudioBufferSet> next;
            if (random() % 3 != 0) {
                next = new SharedAudioBufferSet();
                next->rings.emplace_back(rings->ringOf(0));
            }
            auto* message = new BufferRingsMessage(next, current[k]);
            current[k] = next;
            mail[k].incoming.store(message, std::memory_order_release);
            while (mail[k].applied.load(std::memory_order_acquire) != message &&
                   readersDone.load(std::memory_order_acquire) < 2) {
                std::this_thread::yield();
            }
            if (mail[k].applied.load(std::memory_order_acquire) == message) {
                mail[k].applied.store(nullptr, std::memory_order_relaxed);
                delete message;
                ++edits;
            }
            for (int spin = 0; spin < 200; ++spin) {
                std::this_thread::yield();
            }
        }
        for (Mailbox& box : mail) {
            delete box.incoming.exchange(nullptr);
            delete box.applied.exchange(nullptr);
        }
        for (Rebuild& rebuild : rebuilt) {
            delete rebuild.incoming.exchange(nullptr);
            delete rebuild.retired.exchange(nullptr);
        }
    }
    writing.join();
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(sounding.load(), BLOCKS / 2);
    EXPECT_GT(edits.load(), 10);
    EXPECT_GT(rebuilds.load(), 10);
}

} // namespace
} // namespace kst::common_atoms
