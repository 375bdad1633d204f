// The sine's block of 256 frames at a constant frequency against a plain scalar loop of the same phase and
// parabola per frame: goal "ratio" ≤ 1 / 2. The envelope follower's stereo block of 256 frames with per-frame
// attack and release times against a plain loop of std::exp per frame and the same recursion: goal "ratio" ≤ 1.
// Both paired in one run (bench/SignalAtomsBenchReference.cpp, compiled as the engine is).
#include "engine/atoms/SignalAtomProcessors.h"
#include "engine/atoms/tests/SignalAtomsRig.h"

#include "bench/PairedRatio.h"
#include "bench/SignalAtomsBenchReference.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;

void BM_SineConstantFrequencyBlock(benchmark::State& state)
{
    kst::common_atoms::test::SignalRig<kst::common_atoms::SineOscillatorProcessor> rig({1}, 1);
    rig.input(0).setConstant(440.0f);
    std::vector<float> output(FRAMES);
    std::uint32_t phase = 0;
    const auto increment = static_cast<std::uint32_t>(440.0 / 48000.0 * 4294967296.0);
    bench::measurePaired(
        state, 16, [&] { rig.processBlock(); },
        [&] {
            phase = bench::referenceSineBlock(output.data(), phase, increment, FRAMES);
            benchmark::DoNotOptimize(output.data());
        });
}
BENCHMARK(BM_SineConstantFrequencyBlock)->UseRealTime();

void BM_FollowerStereoPerFrameTimesBlock(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    kst::common_atoms::test::SignalRig<kst::common_atoms::EnvelopeFollowerProcessor> rig({2, 1, 1}, 2);
    std::vector<float> input(2 * FRAMES);
    std::vector<float> attack(FRAMES);
    std::vector<float> release(FRAMES);
    for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
        input[2 * frame] = std::sin(0.05f * static_cast<float>(frame));
        input[2 * frame + 1] = std::cos(0.03f * static_cast<float>(frame));
        attack[frame] = 0.001f + 0.00001f * static_cast<float>(frame);
        release[frame] = 0.05f + 0.0001f * static_cast<float>(frame);
    }
    const auto fill = [](engine::AudioBuffer& buffer, const std::vector<float>& values, std::int32_t stride) {
        std::copy(values.begin(), values.end(), buffer.getSamples());
        buffer.setStride(stride);
    };
    fill(rig.input(0), input, 2);
    fill(rig.input(1), attack, 1);
    fill(rig.input(2), release, 1);
    std::vector<float> output(2 * FRAMES);
    float states[2] = {};
    bench::measurePaired(
        state, 8, [&] { rig.processBlock(); },
        [&] {
            bench::referenceFollowerBlock(input.data(), attack.data(), release.data(), 48000.0f, output.data(), states,
                                          FRAMES);
            benchmark::DoNotOptimize(output.data());
        });
}
BENCHMARK(BM_FollowerStereoPerFrameTimesBlock)->UseRealTime();

} // namespace
