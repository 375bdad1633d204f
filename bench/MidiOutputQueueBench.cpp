// Time-0 short messages queued on an output queue and delivered by its thread to a target that counts them,
// in batches, against the bare hand-off inside it: pointers enqueued on the same kind of queue by the benchmark
// thread and taken in bulk by a second thread that counts them the same way. Both sides cross between the same
// two threads, so the ratio is what the queue adds to moving a message from one core to the other.
// Goal: within 3× of the bare queue per message, and no heap call on the queueing thread in steady state
// (the heap-calls counter; the records counter shows the queue made no record beyond its spares).
#include "base/core/ConcurrentQueue.h"
#include "base/core/Thread.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiOutputQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <xmmintrin.h>

namespace {

constexpr std::int64_t BATCH = 1000;
constexpr std::size_t BULK = 128; // as many as the queue thread takes at once

/// Counted on the receiving thread alone and published only when the awaited count is reached, so that the
/// waiting benchmark does not pull the count's cache line away from the receiving thread at every message.
class DeliveryCount {
public:
    /// Receiving thread only.
    void add(std::int64_t count) noexcept
    {
        const std::int64_t previous = mCount;
        mCount += count;
        const std::int64_t awaited = mAwaited.load(std::memory_order_relaxed);
        if (previous < awaited && mCount >= awaited) {
            mReached.store(mCount, std::memory_order_release); // pairs with the acquire in reached()
        }
    }

    /// Set before the messages up to this count are sent; the hand-over orders it before they arrive.
    void await(std::int64_t count) noexcept { mAwaited.store(count, std::memory_order_relaxed); }
    bool reached(std::int64_t count) const noexcept { return mReached.load(std::memory_order_acquire) >= count; }

private:
    std::int64_t mCount = 0; // receiving thread only
    std::atomic<std::int64_t> mAwaited{0};
    std::atomic<std::int64_t> mReached{0};
};

class CountingOutput final : public engine::MidiSystem::MidiOutput {
public:
    CountingOutput(engine::MidiSystem::MidiApi& api, DeliveryCount& count)
        : MidiOutput(api, "Out", nullptr), mCount(count)
    {
    }

    bool isOpen() const override { return true; }
    bool supportsTimestamps() const override { return false; }
    bool isQueue() const override { return false; }
    void open(const base::core::SmartPtr<engine::MidiSystem::ConnectedMidiPortInfo>&) override {}
    void close() override {}
    void closeAfterError() override {}
    void sendShortMessage(std::int32_t, std::int64_t) override { mCount.add(1); }
    void sendSysex(std::uint8_t*, std::int32_t, std::int64_t) override {}

private:
    DeliveryCount& mCount;
};

/// Puts the thread that spawn() starts on one of the processors the process may use and the benchmark thread on
/// another, so that the two sides of the hand-off run on two cores, as the goal means; left alone, a busy machine
/// lets the scheduler put them on one, where the queue thread (real-time) and its producer take turns. Nothing is
/// pinned when fewer than two processors are allowed.
class TwoCores {
public:
    TwoCores()
    {
        CPU_ZERO(&mAllowed);
        pthread_getaffinity_np(pthread_self(), sizeof mAllowed, &mAllowed);
        for (int cpu = 0; cpu < CPU_SETSIZE && mSecond < 0; ++cpu) {
            if (CPU_ISSET(cpu, &mAllowed)) {
                (mFirst < 0 ? mFirst : mSecond) = cpu;
            }
        }
    }

    ~TwoCores() { pthread_setaffinity_np(pthread_self(), sizeof mAllowed, &mAllowed); }

    template <typename Spawn>
    void spawnOnOther(Spawn spawn)
    {
        pin(mSecond);
        spawn();
        pin(mFirst);
    }

private:
    void pin(int cpu)
    {
        if (mSecond < 0) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }

    cpu_set_t mAllowed;
    int mFirst = -1;
    int mSecond = -1;
};

/// Sends batches of BATCH messages with send and waits for each to be counted; the first batch runs before
/// the heap counter, so that the thread's producer and the queue's blocks exist from then on.
template <typename Send>
void runBatches(benchmark::State& state, DeliveryCount& count, Send send)
{
    std::int64_t sent = 0;
    const auto batch = [&] {
        sent += BATCH;
        count.await(sent);
        for (std::int64_t i = 0; i < BATCH; ++i) {
            send();
        }
        while (!count.reached(sent)) {
        }
    };
    batch();
    const engine::tests::AllocationCounter heap;
    for (auto _ : state) {
        batch();
    }
    state.counters["heap calls"] = static_cast<double>(heap.getCount());
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void queueAndDeliver(benchmark::State& state)
{
    engine::MidiSystem::DummyMidiApi api;
    DeliveryCount count;
    TwoCores cores;
    std::unique_ptr<engine::MidiSystem::MidiOutputQueue> queue;
    cores.spawnOnOther([&] {
        queue = std::make_unique<engine::MidiSystem::MidiOutputQueue>(std::make_unique<CountingOutput>(api, count));
    });
    runBatches(state, count, [&] { queue->sendShortMessage(0x643C90, 0); });
    state.counters["records"] = static_cast<double>(queue->getAllocatedCount());
    queue->close();
}

void bareQueue(benchmark::State& state)
{
    moodycamel::ConcurrentQueue<void*> queue(65536);
    DeliveryCount count;
    std::atomic<bool> stop{false};
    const auto receive = [&] {
        moodycamel::ConsumerToken token(queue);
        void* taken[BULK];
        while (!stop.load(std::memory_order_relaxed)) {
            const std::size_t n = queue.try_dequeue_bulk(token, taken, BULK);
            for (std::size_t i = 0; i < n; ++i) {
                benchmark::DoNotOptimize(taken[i]);
            }
            if (n == 0) {
                _mm_pause();
            }
            count.add(static_cast<std::int64_t>(n));
        }
    };
    // The queue thread's kind of thread, so that both receivers hold their core alike on a busy machine.
    base::core::SmartPtr<base::core::LambdaThread> receiver =
        new base::core::LambdaThread(receive, "Bare receiver", base::core::Thread::REALTIME_1MS);
    TwoCores cores;
    cores.spawnOnOther([&] { receiver->start(); });
    int value = 0;
    runBatches(state, count, [&] { queue.enqueue(&value); });
    stop.store(true, std::memory_order_relaxed);
    receiver->join();
}

} // namespace

BENCHMARK(queueAndDeliver)->UseRealTime();
BENCHMARK(bareQueue)->UseRealTime();
