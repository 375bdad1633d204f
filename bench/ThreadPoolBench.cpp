// The "audio" pool's per-block pattern: the audio thread adds a fan-out of 64 small tasks, wakes the workers
// and waits with waitUntilIdle. Reported: the cost per task (time per fan-out / 64) and, as the counter
// idleReturnNs, the time from the end of the last task (or from the call, when the tasks were done before it)
// to the return of waitUntilIdle. The second argument is a pause between fan-outs, long enough for the workers
// to fall asleep, as they do between audio blocks; 0 runs the fan-outs back to back.
#include "base/core/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace base::core;

constexpr int FAN_OUT = 64;

std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// A few hundred nanoseconds of arithmetic, then the time it ended, kept as the latest of the fan-out.
class SmallTask final : public ThreadPool::Task {
public:
    explicit SmallTask(std::atomic<std::int64_t>& lastEnd) : mLastEnd(lastEnd) {}

    bool run() override
    {
        float sum = 0.0f;
        for (int i = 0; i < 64; ++i) {
            sum += static_cast<float>(i) * 0.5f;
        }
        benchmark::DoNotOptimize(sum);
        const std::int64_t end = nowNanoseconds();
        std::int64_t latest = mLastEnd.load();
        while (latest < end && !mLastEnd.compare_exchange_weak(latest, end)) {
        }
        return false; // owned by the benchmark
    }

private:
    std::atomic<std::int64_t>& mLastEnd;
};

void fanOut(benchmark::State& state)
{
    ThreadPool pool(String("audio"), static_cast<std::size_t>(state.range(0)), Thread::NORMAL);
    std::atomic<std::int64_t> lastEnd{0};
    std::array<SmallTask*, FAN_OUT> tasks;
    for (SmallTask*& task : tasks) {
        task = new SmallTask(lastEnd);
        task->incrementRefCount();
    }
    const auto pause = std::chrono::microseconds(state.range(1));
    double idleReturnNanoseconds = 0.0;
    for (auto _ : state) {
        if (pause.count() > 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(pause);
            state.ResumeTiming();
        }
        for (SmallTask* task : tasks) {
            pool.addTask(task, false);
        }
        pool.wakeWorkers(FAN_OUT);
        const std::int64_t waitStart = nowNanoseconds();
        pool.waitUntilIdle();
        idleReturnNanoseconds += static_cast<double>(nowNanoseconds() - std::max(waitStart, lastEnd.load()));
    }
    for (SmallTask* task : tasks) {
        task->decrementRefCount();
    }
    state.SetItemsProcessed(state.iterations() * FAN_OUT);
    state.counters["perTask"] = benchmark::Counter(static_cast<double>(state.iterations()) * FAN_OUT,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["idleReturnNs"] = idleReturnNanoseconds / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(fanOut)
    ->ArgsProduct({{4, static_cast<std::int64_t>(std::thread::hardware_concurrency())}, {0, 1000}})
    ->UseRealTime();
