// One voice of the spectral wavetable oscillator, 256 partials, module oversampling, blocks of 64 context frames
// (256 output frames), in Ultra and in Normal: the kernel of the build the processor runs (AVX2 and FMA where it
// has them) against the scalar model of its steps (engine/dsp/tests/PartialBankModel.h, compiled as the engine is)
// on the same inputs, both producing the same samples. Goal "ratio" ≤ 0.25. Denormals are flushed, as on the
// audio thread. And the high-quality members and sine of both builds, each against its scalar twin.
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/PartialBankTables.h"
#include "engine/dsp/PartialOscillatorKernels.h"
#include "engine/dsp/tests/PartialBankModel.h"

#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr std::uint32_t PARTIALS = 256;
constexpr std::uint32_t CONTEXT_FRAMES = 64;
constexpr std::uint32_t OUTPUT_FRAMES = 4 * CONTEXT_FRAMES;
constexpr std::int32_t TABLE_FRAMES = 16;

struct FreeBuffer {
    void operator()(engine::AudioBuffer* buffer) const { std::free(buffer); }
};
using BufferPtr = std::unique_ptr<engine::AudioBuffer, FreeBuffer>;

/// A voice: the wavetable's rows, moving position and pitch, its phases and its output.
struct Voice {
    explicit Voice(std::uint32_t partials = PARTIALS)
        : magnitudes(TABLE_FRAMES * partials), phaseRows(TABLE_FRAMES * partials)
    {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (float& magnitude : magnitudes) {
            magnitude = unit(random) * 0.1f;
        }
        for (float& phase : phaseRows) {
            phase = unit(random);
        }
        for (BufferPtr* input : {&position, &pitch, &modulation, &reset}) {
            input->reset(engine::AudioBuffer::allocate(OUTPUT_FRAMES, 2));
            (*input)->setStride(2);
        }
        output.reset(engine::AudioBuffer::allocate(OUTPUT_FRAMES, 2));
        for (std::uint32_t k = 0; k < 2 * OUTPUT_FRAMES; ++k) {
            position->getSamples()[k] = static_cast<float>(k) / (2.0f * OUTPUT_FRAMES);
            pitch->getSamples()[k] = -0.1f + 0.0001f * static_cast<float>(k);
            modulation->getSamples()[k] = 0.0f;
            reset->getSamples()[k] = 0.0f;
        }
        block.position = engine::PartialInput::of(position.get(), OUTPUT_FRAMES, true);
        block.pitch = engine::PartialInput::of(pitch.get(), OUTPUT_FRAMES, true);
        block.modulation = engine::PartialInput::of(modulation.get(), OUTPUT_FRAMES, true);
        block.reset = engine::PartialInput::of(reset.get(), OUTPUT_FRAMES, true);
        block.stretch = 1.001f;
        block.bankSpread = 0.2f;
        block.samplePeriod = 1.0 / 48000.0;
        block.contextFrames = CONTEXT_FRAMES;
        block.output = output.get();
        state.phases[0] = phases[0];
        state.phases[1] = phases[1];
        state.magnitudes = magnitudes.data();
        state.phaseRows = phaseRows.data();
        state.frames = TABLE_FRAMES;
        state.rowStride = partials;
        state.bankTable = engine::BANK_TABLES[8].data();
        state.moduleOversampling = true;
        state.resetPartials = partials;
    }

    std::vector<float> magnitudes;
    std::vector<float> phaseRows;
    BufferPtr position, pitch, modulation, reset, output;
    alignas(32) float phases[2][512] = {};
    engine::PartialBankBlock block;
    engine::PartialBankState state;
};

// Argument: the quality slot (0 Normal, 2 Ultra).
void BM_PartialBankKernelAgainstModel(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const auto quality = static_cast<std::uint32_t>(state.range(0));
    Voice kernel;
    Voice model;
    const engine::PartialBankKernel run = engine::parabolicPartialBanks<PARTIALS>().members[1][0][quality];
    const engine::tests::PartialBankSwitches switches{PARTIALS, true, false, quality == 0 ? 4u : quality == 1 ? 2u : 1u};
    bench::measurePaired(
        state, 4,
        [&] {
            run(kernel.block, kernel.state);
            benchmark::DoNotOptimize(kernel.output->getSamples());
        },
        [&] {
            engine::tests::partialBankModel(model.block, model.state, switches);
            benchmark::DoNotOptimize(model.output->getSamples());
        });
    state.SetLabel(&engine::parabolicPartialBanks<PARTIALS>() != &engine::scalarParabolicPartialBanks<PARTIALS>()
                       ? "AVX2 build"
                       : "scalar build");
}
BENCHMARK(BM_PartialBankKernelAgainstModel)->Arg(0)->Arg(2)->UseRealTime();

// Arguments: the count slot (3: 128 partials, 5: 512) and the quality slot (0 Normal, 2 Ultra). The high-quality
// member of the build the processor runs against the scalar table's same member, the same samples. Goal "ratio"
// ≤ 0.25.
void BM_HighQualityKernelAgainstScalar(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const auto slot = static_cast<std::uint32_t>(state.range(0));
    const auto quality = static_cast<std::uint32_t>(state.range(1));
    const std::uint32_t partials = 16u << slot;
    Voice vector(partials);
    Voice scalar(partials);
    const engine::PartialBankKernel chosen = engine::highQualityPartialBanks().of(slot).members[1][0][quality];
    const engine::PartialBankKernel portable = engine::scalarHighQualityPartialBanks().of(slot).members[1][0][quality];
    bench::measurePaired(
        state, 4,
        [&] {
            chosen(vector.block, vector.state);
            benchmark::DoNotOptimize(vector.output->getSamples());
        },
        [&] {
            portable(scalar.block, scalar.state);
            benchmark::DoNotOptimize(scalar.output->getSamples());
        });
    const bool same = std::equal(vector.output->getSamples(), vector.output->getSamples() + 2 * OUTPUT_FRAMES,
                                 scalar.output->getSamples());
    state.SetLabel(std::string(&engine::highQualityPartialBanks() != &engine::scalarHighQualityPartialBanks()
                                   ? "AVX2 build"
                                   : "scalar build") +
                   (same ? ", same samples" : ", SAMPLES DIFFER"));
}
BENCHMARK(BM_HighQualityKernelAgainstScalar)->Args({3, 0})->Args({3, 2})->Args({5, 0})->Args({5, 2})->UseRealTime();

// Argument: the quality slot (0 Normal, 2 Ultra). The 16-partial parabolic member against the 32-partial one on
// the same data (rows of 32, magnitudes 16 to 31 zero), the same samples. Goal "ratio" ≤ 0.6.
void BM_SixteenPartialsAgainstThirtyTwo(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const auto quality = static_cast<std::uint32_t>(state.range(0));
    Voice sixteen(32);
    Voice thirtyTwo(32);
    for (Voice* voice : {&sixteen, &thirtyTwo}) {
        for (std::size_t k = 0; k < voice->magnitudes.size(); ++k) {
            if (k % 32 >= 16) {
                voice->magnitudes[k] = 0.0f;
            }
        }
    }
    sixteen.state.resetPartials = 16;
    const engine::PartialBankKernel small = engine::parabolicPartialBanks<16>().members[1][0][quality];
    const engine::PartialBankKernel large = engine::parabolicPartialBanks<32>().members[1][0][quality];
    bench::measurePaired(
        state, 16,
        [&] {
            small(sixteen.block, sixteen.state);
            benchmark::DoNotOptimize(sixteen.output->getSamples());
        },
        [&] {
            large(thirtyTwo.block, thirtyTwo.state);
            benchmark::DoNotOptimize(thirtyTwo.output->getSamples());
        });
    const bool same = std::equal(sixteen.output->getSamples(), sixteen.output->getSamples() + 2 * OUTPUT_FRAMES,
                                 thirtyTwo.output->getSamples());
    state.SetLabel(same ? "same samples" : "SAMPLES DIFFER");
}
BENCHMARK(BM_SixteenPartialsAgainstThirtyTwo)->Arg(0)->Arg(2)->UseRealTime();

// The high-quality sine over 1,024 phases of [0, 1]: the AVX2 build, eight a step, against the scalar build, one a
// step, the same bits. Goal "ratio" ≤ 0.2.
void BM_HighQualitySinesAgainstScalar(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    constexpr std::size_t COUNT = 1024;
    std::vector<float> phases(COUNT);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& phase : phases) {
        phase = unit(random);
    }
    std::vector<float> vector(COUNT);
    std::vector<float> scalar(COUNT);
    bench::measurePaired(
        state, 16,
        [&] {
            engine::highQualitySines(phases.data(), vector.data(), COUNT);
            benchmark::DoNotOptimize(vector.data());
        },
        [&] {
            engine::scalarHighQualitySines(phases.data(), scalar.data(), COUNT);
            benchmark::DoNotOptimize(scalar.data());
        });
    state.SetLabel(vector == scalar ? "same bits" : "BITS DIFFER");
}
BENCHMARK(BM_HighQualitySinesAgainstScalar)->UseRealTime();

} // namespace
