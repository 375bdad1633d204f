// bench/PairedRatio.h — a subject and its reference timed in one benchmark, in short batches taken in turns, so
// that a change of clock speed or of a neighbour's load between two separately run cases does not land in their
// ratio: both sides see the same moments of the machine, with the same data and caches.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>

namespace bench {

inline std::int64_t threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

/// Each iteration of the benchmark is one pair: a batch of batchCalls calls of subject and one of reference, each
/// first every other time, each timed on the steady clock (cheap to read, so a batch of a few microseconds carries
/// little of the clock's own cost). A pair during which the thread lost the processor (its wall time passing its
/// CPU time, read around the pair and outside both batches) is left out whole, so that a descheduling lands on
/// neither side. betweenPairs runs after every pair, outside the timed batches.
/// Counters: "ratio" (subject's total over reference's total), the two sides' nanoseconds a call, and the share of
/// pairs left out.
template <class Subject, class Reference, class BetweenPairs>
void measurePaired(benchmark::State& state, int batchCalls, Subject&& subject, Reference&& reference,
                   BetweenPairs&& betweenPairs)
{
    using Clock = std::chrono::steady_clock;
    // Longer than reading both clocks takes, far shorter than the time slice a descheduling costs.
    constexpr std::int64_t LOST_PROCESSOR_NS = 2'000;
    const auto timeBatch = [batchCalls](auto& run) {
        const Clock::time_point start = Clock::now();
        for (int call = 0; call < batchCalls; ++call) {
            run();
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    };
    timeBatch(subject);
    timeBatch(reference);
    betweenPairs();

    std::int64_t subjectNs = 0;
    std::int64_t referenceNs = 0;
    std::int64_t keptPairs = 0;
    std::int64_t leftOutPairs = 0;
    bool subjectFirst = true;
    for (auto _ : state) {
        const std::int64_t cpuStart = threadCpuNanoseconds();
        const Clock::time_point wallStart = Clock::now();
        std::int64_t subjectBatch = 0;
        std::int64_t referenceBatch = 0;
        if (subjectFirst) {
            subjectBatch = timeBatch(subject);
            referenceBatch = timeBatch(reference);
        } else {
            referenceBatch = timeBatch(reference);
            subjectBatch = timeBatch(subject);
        }
        const std::int64_t wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wallStart).count();
        const std::int64_t cpuNs = threadCpuNanoseconds() - cpuStart;
        subjectFirst = !subjectFirst;
        betweenPairs();
        if (wallNs - cpuNs > LOST_PROCESSOR_NS) {
            ++leftOutPairs;
            continue;
        }
        subjectNs += subjectBatch;
        referenceNs += referenceBatch;
        ++keptPairs;
    }
    const double calls = static_cast<double>(keptPairs) * batchCalls;
    state.counters["ratio"] = referenceNs > 0 ? static_cast<double>(subjectNs) / static_cast<double>(referenceNs) : 0.0;
    state.counters["subject_ns"] = calls > 0 ? static_cast<double>(subjectNs) / calls : 0.0;
    state.counters["reference_ns"] = calls > 0 ? static_cast<double>(referenceNs) / calls : 0.0;
    state.counters["left_out"] = static_cast<double>(leftOutPairs) / static_cast<double>(keptPairs + leftOutPairs);
}

template <class Subject, class Reference>
void measurePaired(benchmark::State& state, int batchCalls, Subject&& subject, Reference&& reference)
{
    measurePaired(state, batchCalls, subject, reference, [] {});
}

/// One side alone, the benchmark's own timer around each call: the separate case beside the paired one.
template <class Side>
void measureAlone(benchmark::State& state, Side&& side)
{
    for (auto _ : state) {
        side();
    }
}

} // namespace bench
