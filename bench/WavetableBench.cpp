// The wavetable oscillators' read of 8 voices, its AVX2 build against the scalar twin (forced for the "scalar"
// run) in the same run, goal ≥ 3×; and building playback data on the document thread (64 tables of 2,048
// samples with unison, reported in ms).
#include "engine/sampling/PlaybackWavetableData.h"
#include "engine/sampling/WavetableData.h"

#include "engine/dsp/VectorKernels.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using kst::core::PlaybackWavetableData;
using kst::core::WavetableData;

WavetableData noiseTables(std::int32_t tables, std::int32_t cycleSize)
{
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> samples(static_cast<std::size_t>(tables) * static_cast<std::size_t>(cycleSize));
    for (float& sample : samples) {
        sample = distribution(generator);
    }
    return WavetableData(tables, cycleSize, std::move(samples));
}

/// Reads of 8 unison voices with positions that move as oscillators move them.
void readInterpolated(benchmark::State& state, bool scalar)
{
    static const WavetableData tables = noiseTables(16, 2048);
    static const auto data = PlaybackWavetableData::build(tables, PlaybackWavetableData::PHASE_RANDOM, true);
    engine::forceScalarKernels(scalar);
    float level[8];
    float table[8];
    float phase[8];
    float increment[8];
    for (int lane = 0; lane < 8; ++lane) {
        level[lane] = 0.5f + 0.4f * static_cast<float>(lane);
        table[lane] = 0.1f * static_cast<float>(lane);
        phase[lane] = 0.05f * static_cast<float>(lane);
        increment[lane] = 0.0013f * static_cast<float>(lane + 1);
    }
    float output[8] = {};
    for (auto _ : state) {
        PlaybackWavetableData::readInterpolated(*data, 4, 8, true, level, table, phase, output);
        benchmark::DoNotOptimize(output);
        for (int lane = 0; lane < 8; ++lane) {
            phase[lane] += increment[lane];
            phase[lane] -= phase[lane] >= 1.0f ? 1.0f : 0.0f;
        }
    }
    engine::forceScalarKernels(false);
    state.counters["voices/ns"] =
        benchmark::Counter(8.0 * static_cast<double>(state.iterations()) * 1.0e-9, benchmark::Counter::kIsRate);
}

void BM_ReadInterpolatedAvx2(benchmark::State& state)
{
    readInterpolated(state, false);
}
BENCHMARK(BM_ReadInterpolatedAvx2);

void BM_ReadInterpolatedScalar(benchmark::State& state)
{
    readInterpolated(state, true);
}
BENCHMARK(BM_ReadInterpolatedScalar);

void BM_BuildPlaybackData64TablesOf2048WithUnison(benchmark::State& state)
{
    const WavetableData tables = noiseTables(64, 2048);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlaybackWavetableData::build(tables, PlaybackWavetableData::PHASE_RANDOM, true));
    }
}
BENCHMARK(BM_BuildPlaybackData64TablesOf2048WithUnison)->Unit(benchmark::kMillisecond);

} // namespace
