// The spectral wavetable oscillator's parabolic-sine blocks at every partial count: both builds against the model
// of their steps, bit for bit; a smaller count against the next larger one on the same data with the extra
// partials' magnitudes zero, bit for bit, on rows wider than the count and bank tables that differ above it, with
// the entries above the count untouched; resets that clear the count in force.
#include "engine/dsp/PartialBankTables.h"
#include "engine/dsp/PartialOscillatorKernels.h"

#include "engine/dsp/tests/PartialBankModel.h"
#include "engine/dsp/tests/PartialBankScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace engine::partial_counts_test {
namespace {

using tests::PartialBankScene;
using tests::PartialBankSwitches;

constexpr std::uint32_t CAPACITY = 64;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t STRIDES[3] = {4, 2, 1};
constexpr std::uint32_t COUNTS[6] = {16, 32, 64, 128, 256, 512};

bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

/// The random voice of a seed: magnitudes of the first `sounding` partials of each row, phase rows, positions
/// out of range or NaN here and there, pitches up to the increment's limit and through the gate, resets on
/// either channel, stretches at and beyond their edges. Phase modulation stays finite: a non-number there turns
/// a silent partial's product into a non-number too.
void randomize(PartialBankScene& scene, std::uint32_t seed, std::uint32_t sounding)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::int32_t row = 0; row < scene.frames; ++row) {
        for (std::uint32_t k = 0; k < scene.rowStride; ++k) {
            scene.magnitude(row, k) = k < sounding && unit(random) < 0.8f ? unit(random) : 0.0f;
            scene.phaseRow(row, k) = 2.0f * unit(random) - 0.5f;
        }
    }
    const auto sometimes = [&](float value, float special) { return unit(random) < 0.05f ? special : value; };
    for (std::uint32_t k = 0; k < 2 * CAPACITY; ++k) {
        scene.position->getSamples()[k] = sometimes(1.4f * unit(random) - 0.2f, NAN_F);
        scene.pitch->getSamples()[k] = sometimes(0.6f * unit(random) - 0.1f, unit(random) < 0.5f ? 9.0f : 4.0f);
        scene.modulation->getSamples()[k] = unit(random) - 0.5f;
        scene.reset->getSamples()[k] = unit(random) < 0.08f ? 1.0f : 0.0f;
    }
    const float stretches[] = {1.0f, 0.0f, -0.5f, 1.3f, 0.97f};
    scene.block.stretch = stretches[random() % 5];
    scene.block.numerator = 1 + static_cast<std::int32_t>(random() % 3);
    scene.block.bankARatio = static_cast<std::int32_t>(random() % 15);
    scene.block.bankBRatio = static_cast<std::int32_t>(random() % 15);
    scene.block.bankAScale = 2.0f * unit(random);
    scene.block.bankBScale = 2.0f * unit(random);
    scene.block.transpose = 24.0f * unit(random) - 12.0f;
    scene.block.bankSpread = 3.0f * unit(random) - 1.5f;
    scene.state.bankTable = BANK_TABLES[random() % BANK_TABLE_COUNT].data();
    scene.state.lastReset[random() % 2] = true;
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        for (float& phase : scene.phases[channel]) {
            phase = unit(random);
        }
    }
}

void expectSamePhases(const PartialBankScene& a, const PartialBankScene& b, std::uint32_t first, std::uint32_t end)
{
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        for (std::uint32_t k = first; k < end; ++k) {
            ASSERT_TRUE(sameBits(a.phases[channel][k], b.phases[channel][k])) << channel << " " << k;
        }
        EXPECT_EQ(a.state.lastReset[channel], b.state.lastReset[channel]);
    }
}

void expectSameOutput(const PartialBankScene& a, const PartialBankScene& b, std::uint32_t floats)
{
    ASSERT_EQ(a.output->getStride(), b.output->getStride());
    for (std::uint32_t k = 0; k < floats; ++k) {
        ASSERT_TRUE(sameBits(a.output->getSamples()[k], b.output->getSamples()[k]))
            << k << ": " << a.output->getSamples()[k] << " " << b.output->getSamples()[k];
    }
}

TEST(PartialOscillatorCountsTest, EveryCountsBuildsAgreeWithTheModel)
{
    std::uint32_t seed = 100;
    for (const std::uint32_t n : COUNTS) {
        const PartialBankRow& row = parabolicPartialBanks().of(partialCountSlot(n));
        const PartialBankRow& scalar = scalarParabolicPartialBanks().of(partialCountSlot(n));
        for (int pi = 0; pi < 2; ++pi) {
            for (int pm = 0; pm < 2; ++pm) {
                for (std::uint32_t q = 0; q < 3; ++q) {
                    SCOPED_TRACE(std::to_string(n) + " pi " + std::to_string(pi) + " pm " + std::to_string(pm) +
                                 " quality " + std::to_string(q));
                    const bool oversampled = (seed % 2) != 0;
                    PartialBankScene model(n, 3, n, CAPACITY);
                    PartialBankScene built(n, 3, n, CAPACITY);
                    PartialBankScene scalarBuilt(n, 3, n, CAPACITY);
                    for (PartialBankScene* scene : {&model, &built, &scalarBuilt}) {
                        randomize(*scene, seed, n);
                    }
                    ++seed;
                    const PartialBankSwitches switches{n, pi != 0, pm != 0, STRIDES[q]};
                    for (int block = 0; block < 2; ++block) {
                        model.run(nullptr, 16, oversampled, switches);
                        built.run(row.members[pi][pm][q], 16, oversampled);
                        scalarBuilt.run(scalar.members[pi][pm][q], 16, oversampled);
                    }
                    for (const PartialBankScene* scene : {&built, &scalarBuilt}) {
                        expectSameOutput(*scene, model, 2 * 16 * (oversampled ? 4 : 1));
                        expectSamePhases(*scene, model, 0, 512);
                    }
                }
            }
        }
    }
}

/// The smaller count of a pair runs on the larger one's data (rows of the larger stride) with the extra partials
/// silent, and a bank table that differs from the larger run's above the smaller count.
TEST(PartialOscillatorCountsTest, ASmallerCountSoundsAsTheLargerWithItsUpperPartialsSilent)
{
    struct Pair {
        std::uint32_t small;
        std::uint32_t large;
    };
    const Pair pairs[] = {{16, 32}, {64, 128}, {16, 512}};
    // Bank modes that agree below 16 and differ above: the smaller run takes a copy altered from its count on.
    alignas(32) static std::array<float, 512> altered;
    std::uint32_t seed = 900;
    for (const Pair& pair : pairs) {
        for (const bool oversampled : {false, true}) {
            for (int pi = 0; pi < 2; ++pi) {
                for (int pm = 0; pm < 2; ++pm) {
                    for (std::uint32_t q = 0; q < 3; ++q) {
                        SCOPED_TRACE(std::to_string(pair.small) + "/" + std::to_string(pair.large) + " os " +
                                     std::to_string(oversampled) + " pi " + std::to_string(pi) + " pm " +
                                     std::to_string(pm) + " quality " + std::to_string(q));
                        PartialBankScene small(pair.small, 3, pair.large, CAPACITY);
                        PartialBankScene large(pair.large, 3, pair.large, CAPACITY);
                        randomize(small, seed, pair.small);
                        randomize(large, seed, pair.small);
                        ++seed;
                        std::copy_n(large.state.bankTable, 512, altered.begin());
                        for (std::uint32_t k = pair.small; k < 512; ++k) {
                            altered[k] = 1.0f - altered[k];
                        }
                        small.state.bankTable = altered.data();
                        float before[2][512];
                        std::copy_n(&small.phases[0][0], 1024, &before[0][0]);
                        const auto kernel = [&](std::uint32_t n) {
                            return parabolicPartialBanks().of(partialCountSlot(n)).members[pi][pm][q];
                        };
                        for (int block = 0; block < 3; ++block) {
                            small.run(kernel(pair.small), 16, oversampled);
                            large.run(kernel(pair.large), 16, oversampled);
                        }
                        expectSameOutput(small, large, 2 * 16 * (oversampled ? 4 : 1));
                        const float* samples = small.output->getSamples();
                        EXPECT_TRUE(std::any_of(samples, samples + 32, [](float x) { return x != 0.0f; }))
                            << "a silent block compares nothing";
                        expectSamePhases(small, large, 0, pair.small);
                        for (std::uint32_t channel = 0; channel < 2; ++channel) {
                            for (std::uint32_t k = pair.small; k < 512; ++k) {
                                ASSERT_EQ(std::bit_cast<std::uint32_t>(small.phases[channel][k]),
                                          std::bit_cast<std::uint32_t>(before[channel][k]))
                                    << channel << " " << k;
                            }
                        }
                    }
                }
            }
        }
    }
}

/// A rise of the reset clears the entries the state names, whatever the kernel's count, never past 512.
TEST(PartialOscillatorCountsTest, AResetClearsTheEntriesOfTheCountInForce)
{
    const struct {
        std::uint32_t kernelPartials;
        std::uint32_t resetPartials;
        std::uint32_t cleared;
    } cases[] = {{32, 32, 32}, {128, 128, 128}, {16, 16, 16}, {512, 512, 512}, {512, 4096, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kernelPartials) + " " + std::to_string(c.resetPartials));
        PartialBankScene scene(c.kernelPartials, 2, c.kernelPartials, CAPACITY);
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            std::fill_n(scene.phases[channel], 512, 0.375f);
        }
        scene.state.resetPartials = c.resetPartials;
        // One evaluation, then a rise on the right channel at its end: the phases stay as cleared.
        scene.fill(*scene.reset, 0.0f);
        scene.reset->getSamples()[1] = 1.0f;
        scene.run(parabolicPartialBanks().of(partialCountSlot(c.kernelPartials)).members[0][0][0], 1, false);
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            for (std::uint32_t k = 0; k < 512; ++k) {
                ASSERT_EQ(scene.phases[channel][k], k < c.cleared ? 0.0f : 0.375f) << channel << " " << k;
            }
        }
    }
}

} // namespace
} // namespace engine::partial_counts_test
