// The dynamics gain computer's block of 256 frames against a plain scalar loop computing the same curve and
// std::exp per frame (bench/GainComputerBenchReference.cpp, compiled as the engine is), paired in one run: with
// both sides and per-sample knees goal "ratio" ≤ 1 / 2; with constant knees and the lower slope 0 goal
// "ratio" ≤ 1 / 1.5. The block's one vector exponential is most of its time in both cases.
#include "engine/atoms/DynamicsAtomProcessors.h"
#include "engine/atoms/tests/SignalAtomsRig.h"

#include "bench/GainComputerBenchReference.h"
#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <vector>

namespace {

using Rig = kst::common_atoms::test::SignalRig<kst::common_atoms::DynamicsGainComputerAtomProcessor>;

constexpr std::uint32_t FRAMES = 256;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;

std::vector<float> ramp(float first, float step)
{
    std::vector<float> values(FRAMES);
    for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
        values[frame] = first + step * static_cast<float>(frame % 97);
    }
    return values;
}

void fill(engine::AudioBuffer& buffer, const std::vector<float>& values)
{
    std::copy(values.begin(), values.end(), buffer.getSamples());
    buffer.setStride(1);
}

void measure(benchmark::State& state, bool kneeSignals, float lowSlope)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    Rig rig({1, 1, 1, 1, 1, 1, 1}, 1);
    const std::vector<float> levels = ramp(-80.0f, 0.8f);
    const std::vector<float> lowKnees = kneeSignals ? ramp(0.5f, 0.05f) : std::vector<float>(FRAMES, 3.0f);
    const std::vector<float> highKnees = kneeSignals ? ramp(1.0f, 0.06f) : std::vector<float>(FRAMES, 6.0f);
    fill(rig.input(0), levels);
    rig.input(1).setConstant(-60.0f);
    rig.input(2).setConstant(lowSlope);
    rig.input(4).setConstant(-20.0f);
    rig.input(5).setConstant(0.75f);
    if (kneeSignals) {
        fill(rig.input(3), lowKnees);
        fill(rig.input(6), highKnees);
    } else {
        rig.input(3).setConstant(3.0f);
        rig.input(6).setConstant(6.0f);
    }
    rig.run(FRAMES);
    std::vector<float> output(FRAMES);
    bench::measurePaired(
        state, 16, [&] { rig.processBlock(); },
        [&] {
            bench::referenceGainComputer(levels.data(), -60.0f, lowSlope, lowKnees.data(), -20.0f, 0.75f,
                                         highKnees.data(), kneeSignals ? 1 : 0, output.data(), FRAMES);
            benchmark::DoNotOptimize(output.data());
        });
}

void BM_GainComputerBothSidesPerSampleKnees(benchmark::State& state)
{
    measure(state, true, -1.5f);
}
BENCHMARK(BM_GainComputerBothSidesPerSampleKnees)->UseRealTime();

void BM_GainComputerConstantKneesOneSide(benchmark::State& state)
{
    measure(state, false, 0.0f);
}
BENCHMARK(BM_GainComputerConstantKneesOneSide)->UseRealTime();

} // namespace
