// bench/BenchWork.h — a stand-in for a component's processing of a given length: a dependent floating-point loop,
// timed once per process, that the benchmarks of parallel execution give their components.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace bench {

inline double work(std::int64_t iterations, double seed)
{
    double x = seed;
    for (std::int64_t i = 0; i < iterations; ++i) {
        x = x * 1.0000001 + 1.0e-9;
    }
    return x;
}

/// Iterations of the work loop per microsecond on this machine: the best of several short runs, so that a
/// run interrupted by another process does not shorten the components.
inline double iterationsPerMicrosecond()
{
    static const double rate = [] {
        constexpr std::int64_t ITERATIONS = 200'000;
        double best = 0.0;
        for (int run = 0; run < 20; ++run) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(work(ITERATIONS, 1.0));
            const auto elapsed = std::chrono::steady_clock::now() - start;
            best = std::max(best, ITERATIONS / std::chrono::duration<double, std::micro>(elapsed).count());
        }
        return best;
    }();
    return rate;
}

} // namespace bench
