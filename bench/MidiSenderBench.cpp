// Short messages queued as sender commands from one thread and performed by the sender's pass into an output that
// counts them, in batches, against the bare cost inside it: a pointer enqueued on the same kind of queue and
// dequeued. Goal: within 3× of the bare queue per command, and no heap call on the queueing side (the heap-calls
// counter covers queueing only).
#include "base/core/BoundedPointerQueue.h"
#include "base/core/FixedBlockPool.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiOutput.h"
#include "engine/midi/MidiProvider.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr std::int64_t BATCH = 1000;
constexpr std::int32_t SLOT = 0;

class CountingOutput final : public engine::MidiSystem::MidiOutput {
public:
    explicit CountingOutput(engine::MidiSystem::MidiApi& api) : MidiOutput(api, "Out", nullptr) {}

    bool isOpen() const override { return true; }
    bool supportsTimestamps() const override { return false; }
    bool isQueue() const override { return false; }
    void open(const base::core::SmartPtr<engine::MidiSystem::ConnectedMidiPortInfo>&) override {}
    void close() override {}
    void closeAfterError() override {}
    void sendShortMessage(std::int32_t, std::int64_t) override { ++mCount; }
    void sendSysex(std::uint8_t*, std::int32_t, std::int64_t) override {}

    std::int64_t count() const noexcept { return mCount; }

private:
    std::int64_t mCount = 0;
};

void queueAndPerform(benchmark::State& state)
{
    base::core::createFixedBlockPools(); // as the engine does at start-up
    static engine::MidiSystem::DummyMidiApi api;
    static CountingOutput* const counting = [] {
        auto output = std::make_unique<CountingOutput>(api);
        CountingOutput* raw = output.get();
        engine::MidiProvider::installOutput(SLOT, std::move(output));
        return raw;
    }();
    const auto queue = [] {
        for (std::int64_t i = 0; i < BATCH; ++i) {
            engine::MidiProvider::queueShortMessageRtSafe(SLOT, 0x643C90, 0);
        }
    };
    queue(); // the pool's first claims, as a running engine's earlier blocks made them
    engine::MidiProvider::performSenderCommands();
    std::int64_t heapCalls = 0;
    const std::int64_t before = counting->count();
    for (auto _ : state) {
        {
            const engine::tests::AllocationCounter heap;
            queue();
            heapCalls += heap.getCount();
        }
        engine::MidiProvider::performSenderCommands();
    }
    state.counters["heap calls"] = static_cast<double>(heapCalls);
    state.counters["performed"] = static_cast<double>(counting->count() - before);
    state.counters["dropped"] = static_cast<double>(engine::MidiProvider::getDroppedSenderCommandCount());
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void bareQueue(benchmark::State& state)
{
    base::core::BoundedPointerQueue queue(engine::MidiProvider::SENDER_QUEUE_CAPACITY);
    int value = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < BATCH; ++i) {
            benchmark::DoNotOptimize(queue.tryPush(&value));
            void* taken = nullptr;
            benchmark::DoNotOptimize(queue.tryPop(taken));
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

} // namespace

BENCHMARK(queueAndPerform);
BENCHMARK(bareQueue);
