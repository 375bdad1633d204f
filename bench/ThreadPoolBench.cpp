// The "audio" pool's per-block pattern: the audio thread adds a fan-out of 64 small tasks, wakes the workers
// and waits with waitUntilIdle. Reported: the cost per task (time per fan-out / 64) and, as the counter
// idleReturnNs, the time from the end of the last task (or from the call, when the tasks were done before it)
// to the return of waitUntilIdle. The first argument is the worker count; the second a pause between
// fan-outs, long enough for the workers to fall asleep, as they do between audio blocks; 0 runs the fan-outs
// back to back. The same fan-out through a DeadlineThreadPool (all tasks of one deadline, the last one to end
// signalling the waiter, who polls for as long as waitUntilIdle does) shows what its dispatcher and sorted
// list cost.
#include "base/core/DeadlineThreadPool.h"
#include "base/core/Semaphore.h"
#include "base/core/SpinWait.h"
#include "base/core/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

using namespace base::core;

constexpr int FAN_OUT = 64;
/// As long as ThreadPool::waitUntilIdle polls.
constexpr std::chrono::microseconds WAITER_SPIN_TIME(100);

std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// A few hundred nanoseconds of arithmetic, then the time it ended, kept as the latest of the fan-out.
void smallWork(std::atomic<std::int64_t>& lastEnd)
{
    float sum = 0.0f;
    for (int i = 0; i < 64; ++i) {
        sum += static_cast<float>(i) * 0.5f;
    }
    benchmark::DoNotOptimize(sum);
    const std::int64_t end = nowNanoseconds();
    std::int64_t latest = lastEnd.load();
    while (latest < end && !lastEnd.compare_exchange_weak(latest, end)) {
    }
}

class SmallTask final : public ThreadPool::Task {
public:
    explicit SmallTask(std::atomic<std::int64_t>& lastEnd) : mLastEnd(lastEnd) {}

    bool run() override
    {
        smallWork(mLastEnd);
        return false; // owned by the benchmark
    }

private:
    std::atomic<std::int64_t>& mLastEnd;
};

/// What the deadline pool's fan-out waits for: the count of its tasks still to run.
struct DeadlineFanOut {
    std::atomic<std::int64_t> lastEnd{0};
    std::atomic<int> remaining{0};
    Semaphore done;
};

class DeadlineSmallTask final : public DeadlineThreadPool::Task {
public:
    explicit DeadlineSmallTask(DeadlineFanOut& fanOut) : Task(0, nullptr), mFanOut(fanOut) {}

protected:
    void run() override
    {
        smallWork(mFanOut.lastEnd);
        if (mFanOut.remaining.fetch_sub(1) == 1) {
            mFanOut.done.signal();
        }
    }

private:
    DeadlineFanOut& mFanOut;
};

/// Runs runFanOut once per iteration and reports the counters described at the top.
template <typename RunFanOut>
void measureFanOuts(benchmark::State& state, const std::atomic<std::int64_t>& lastEnd, RunFanOut runFanOut)
{
    const auto pause = std::chrono::microseconds(state.range(1));
    double idleReturnNanoseconds = 0.0;
    for (auto _ : state) {
        if (pause.count() > 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(pause);
            state.ResumeTiming();
        }
        std::int64_t waitStart = 0;
        runFanOut(waitStart);
        idleReturnNanoseconds += static_cast<double>(nowNanoseconds() - std::max(waitStart, lastEnd.load()));
    }
    state.SetItemsProcessed(state.iterations() * FAN_OUT);
    state.counters["perTask"] = benchmark::Counter(static_cast<double>(state.iterations()) * FAN_OUT,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["idleReturnNs"] = idleReturnNanoseconds / static_cast<double>(state.iterations());
}

void fanOut(benchmark::State& state)
{
    ThreadPool pool(String("audio"), static_cast<std::size_t>(state.range(0)), Thread::NORMAL);
    std::atomic<std::int64_t> lastEnd{0};
    std::array<SmartPtr<SmallTask>, FAN_OUT> tasks;
    for (SmartPtr<SmallTask>& task : tasks) {
        task = new SmallTask(lastEnd);
    }
    measureFanOuts(state, lastEnd, [&](std::int64_t& waitStart) {
        for (const SmartPtr<SmallTask>& task : tasks) {
            pool.addTask(task.get(), false);
        }
        pool.wakeWorkers(FAN_OUT);
        waitStart = nowNanoseconds();
        pool.waitUntilIdle();
    });
}

void deadlineFanOut(benchmark::State& state)
{
    DeadlineThreadPool pool(String("Audio Task"), static_cast<std::size_t>(state.range(0)), Thread::NORMAL,
                            131072);
    DeadlineFanOut fanOut;
    std::array<SmartPtr<DeadlineSmallTask>, FAN_OUT> tasks;
    for (SmartPtr<DeadlineSmallTask>& task : tasks) {
        task = new DeadlineSmallTask(fanOut);
    }
    measureFanOuts(state, fanOut.lastEnd, [&](std::int64_t& waitStart) {
        fanOut.remaining.store(FAN_OUT);
        for (const SmartPtr<DeadlineSmallTask>& task : tasks) {
            pool.addTask(task.get());
        }
        waitStart = nowNanoseconds();
        if (!spinUntil(WAITER_SPIN_TIME, [&] { return fanOut.done.wait(0.0); })) {
            fanOut.done.wait();
        }
    });
}

/// Workers (4, and one per processor) by pause between fan-outs (none, 1 ms).
void poolArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgsProduct({{4, static_cast<std::int64_t>(std::thread::hardware_concurrency())}, {0, 1000}});
}

} // namespace

BENCHMARK(fanOut)->Apply(poolArguments)->UseRealTime();
BENCHMARK(deadlineFanOut)->Apply(poolArguments)->UseRealTime();
