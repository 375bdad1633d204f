// Time-0 short messages queued on an output queue and delivered by its thread to a target that counts them,
// in batches, against the bare cost inside it: a pointer enqueued on the same kind of queue and dequeued.
// Goal: within 3× of the bare queue per message, and no heap call on the queueing thread in steady state
// (the heap-calls counter; the records counter shows the queue made no record beyond its spares).
#include "base/core/ConcurrentQueue.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiOutputQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

constexpr std::int64_t BATCH = 1000;

/// Counts on the queue thread alone and publishes only when the awaited count is reached, so that the waiting
/// benchmark does not pull the counter's cache line away from the queue thread at every message.
class CountingOutput final : public engine::MidiSystem::MidiOutput {
public:
    explicit CountingOutput(engine::MidiSystem::MidiApi& api) : MidiOutput(api, "Out", nullptr) {}

    bool isOpen() const override { return true; }
    bool supportsTimestamps() const override { return false; }
    bool isQueue() const override { return false; }
    void open(const base::core::SmartPtr<engine::MidiSystem::ConnectedMidiPortInfo>&) override {}
    void close() override {}
    void closeAfterError() override {}
    void sendShortMessage(std::int32_t, std::int64_t) override
    {
        if (++mCount == mAwaited.load(std::memory_order_relaxed)) {
            mReached.store(mCount, std::memory_order_release);
        }
    }
    void sendSysex(std::uint8_t*, std::int32_t, std::int64_t) override {}

    /// Set before the messages up to this count are queued; the queue's hand-over orders it before they arrive.
    void await(std::int64_t count) noexcept { mAwaited.store(count, std::memory_order_relaxed); }
    bool reached(std::int64_t count) const noexcept { return mReached.load(std::memory_order_acquire) >= count; }

private:
    std::int64_t mCount = 0; // queue thread only
    std::atomic<std::int64_t> mAwaited{0};
    std::atomic<std::int64_t> mReached{0}; // release by the queue thread, acquired by the benchmark
};

void queueAndDeliver(benchmark::State& state)
{
    engine::MidiSystem::DummyMidiApi api;
    auto target = std::make_unique<CountingOutput>(api);
    CountingOutput& counting = *target;
    engine::MidiSystem::MidiOutputQueue queue(std::move(target));
    std::int64_t sent = 0;
    const auto batch = [&] {
        sent += BATCH;
        counting.await(sent);
        for (std::int64_t i = 0; i < BATCH; ++i) {
            queue.sendShortMessage(0x643C90, 0);
        }
        while (!counting.reached(sent)) {
        }
    };
    batch(); // the thread's producer and the queue's blocks exist from here on
    const engine::tests::AllocationCounter heap;
    for (auto _ : state) {
        batch();
    }
    state.counters["heap calls"] = static_cast<double>(heap.getCount());
    state.counters["records"] = static_cast<double>(queue.getAllocatedCount());
    state.SetItemsProcessed(state.iterations() * BATCH);
    queue.close();
}

void bareQueue(benchmark::State& state)
{
    moodycamel::ConcurrentQueue<void*> queue(65536);
    int value = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < BATCH; ++i) {
            queue.enqueue(&value);
            void* taken = nullptr;
            benchmark::DoNotOptimize(queue.try_dequeue(taken));
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

} // namespace

BENCHMARK(queueAndDeliver)->UseRealTime();
BENCHMARK(bareQueue)->UseRealTime();
