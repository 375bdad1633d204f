// The spectral wavetable oscillator's blocks of 256 partials, all twelve members: both builds against the model
// of their steps, bit for bit, on random and out-of-range inputs; the silence without data; how each quality
// fills its output; rows by position; resets; frequencies, the gate and the banks' places; phase modulation.
#include "engine/dsp/PartialBankTables.h"
#include "engine/dsp/PartialOscillatorKernels.h"

#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/dsp/tests/PartialBankModel.h"
#include "engine/dsp/tests/PartialBankScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace engine::partial_kernels_test {
namespace {

using tests::allocateBuffer;
using tests::BufferPtr;
using tests::PartialBankSwitches;

constexpr std::uint32_t N = 256;
constexpr std::uint32_t CAPACITY = 256;
constexpr double PERIOD = 1.0 / 48000.0;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t STRIDES[3] = {4, 2, 1};

/// A voice of 256 partials, its buffers of CAPACITY frames.
struct Scene : tests::PartialBankScene {
    explicit Scene(std::int32_t frames = 2, std::uint32_t rowStride = N)
        : PartialBankScene(N, frames, rowStride, CAPACITY)
    {
    }

    /// Every frame of both channels of input.
    static void fill(AudioBuffer& input, float value) { std::fill_n(input.getSamples(), 2 * CAPACITY, value); }
};

const PartialBankRow& chosen()
{
    return parabolicPartialBanks<N>();
}
const PartialBankRow& scalar()
{
    return scalarParabolicPartialBanks<N>();
}

bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

/// The random scene of a seed: magnitudes, phases and inputs, with non-numbers and values out of range here and
/// there, block values drawn from their edge cases.
void randomize(Scene& scene, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& magnitude : scene.magnitudes) {
        magnitude = unit(random) < 0.3f ? 0.0f : unit(random);
    }
    for (float& phase : scene.phaseRows) {
        phase = 2.0f * unit(random) - 0.5f;
    }
    const auto sometimes = [&](float value, float special) { return unit(random) < 0.03f ? special : value; };
    for (std::uint32_t k = 0; k < 2 * CAPACITY; ++k) {
        scene.position->getSamples()[k] = sometimes(1.4f * unit(random) - 0.2f, NAN_F);
        scene.pitch->getSamples()[k] = sometimes(0.3f * unit(random) - 0.1f, unit(random) < 0.5f ? NAN_F : 2.0f);
        scene.modulation->getSamples()[k] = sometimes(unit(random) - 0.5f, NAN_F);
        scene.reset->getSamples()[k] = unit(random) < 0.1f ? 1.0f : 0.0f;
    }
    const float stretches[] = {1.0f, 0.0f, -0.5f, 1.01f, 0.97f};
    const std::int32_t ratios[] = {7, -3, 20, 0, 14, 9};
    const std::int32_t denominators[] = {1, 0, 3, -2};
    scene.block.stretch = stretches[random() % 5];
    scene.block.numerator = static_cast<std::int32_t>(random() % 4);
    scene.block.denominator = denominators[random() % 4];
    scene.block.bankARatio = ratios[random() % 6];
    scene.block.bankBRatio = ratios[random() % 6];
    scene.block.bankAScale = 2.0f * unit(random);
    scene.block.bankBScale = 2.0f * unit(random);
    scene.block.transpose = 24.0f * unit(random) - 12.0f;
    scene.block.frequencyOffset = 40.0f * unit(random) - 20.0f;
    scene.block.offsetMirror = random() % 2 == 0;
    scene.block.bankSpread = 3.0f * unit(random) - 1.5f;
    scene.state.bankTable = BANK_TABLES[random() % BANK_TABLE_COUNT].data();
    scene.state.lastReset[0] = random() % 2 == 0;
    for (float& phase : scene.phases[0]) {
        phase = unit(random) < 0.99f ? unit(random) : 0.0f;
    }
    std::copy_n(scene.phases[0], 512, scene.phases[1]);
}

TEST(PartialOscillatorKernelsTest, TheBuildsAndTheModelAgreeBitForBit)
{
    const bool avx2 = &chosen() != &scalar();
    if (!avx2) {
        std::printf("no AVX2 here: the scalar build alone against the model\n");
    }
    struct Case {
        std::int32_t tableFrames;
        std::uint32_t contextFrames;
        bool oversampled;
    };
    const Case cases[] = {{4, 0, false}, {4, 1, false}, {3, 3, false}, {1, 255, false}, {5, 64, true}, {1, 64, true}};
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        for (int pi = 0; pi < 2; ++pi) {
            for (int pm = 0; pm < 2; ++pm) {
                for (std::uint32_t q = 0; q < 3; ++q) {
                    SCOPED_TRACE("frames " + std::to_string(c.tableFrames) + " block " +
                                 std::to_string(c.contextFrames) + " pi " + std::to_string(pi) + " pm " +
                                 std::to_string(pm) + " quality " + std::to_string(q));
                    Scene model(c.tableFrames);
                    Scene scalarScene(c.tableFrames);
                    Scene avx2Scene(c.tableFrames);
                    for (Scene* scene : {&model, &scalarScene, &avx2Scene}) {
                        randomize(*scene, seed);
                    }
                    ++seed;
                    const PartialBankSwitches switches{N, pi != 0, pm != 0, STRIDES[q]};
                    // Three blocks, so that phases and reset levels carry over.
                    for (int block = 0; block < 3; ++block) {
                        model.run(nullptr, c.contextFrames, c.oversampled, switches);
                        scalarScene.run(scalar().members[pi][pm][q], c.contextFrames, c.oversampled);
                        avx2Scene.run(chosen().members[pi][pm][q], c.contextFrames, c.oversampled);
                    }
                    const std::uint32_t floats = 2 * c.contextFrames * (c.oversampled ? 4 : 1);
                    for (const Scene* built : {&scalarScene, &avx2Scene}) {
                        ASSERT_EQ(built->output->getStride(), model.output->getStride());
                        for (std::uint32_t k = 0; k < floats; ++k) {
                            ASSERT_TRUE(sameBits(built->output->getSamples()[k], model.output->getSamples()[k]))
                                << k << ": " << built->output->getSamples()[k] << " "
                                << model.output->getSamples()[k];
                        }
                        for (std::uint32_t channel = 0; channel < 2; ++channel) {
                            for (std::uint32_t k = 0; k < 512; ++k) {
                                ASSERT_TRUE(sameBits(built->phases[channel][k], model.phases[channel][k]))
                                    << channel << " " << k;
                            }
                            EXPECT_EQ(built->state.lastReset[channel], model.state.lastReset[channel]);
                        }
                    }
                }
            }
        }
    }
}

TEST(PartialOscillatorKernelsTest, WithoutDataTheBlockIsAConstantZeroAndThePhasesStay)
{
    for (const PartialBankRow* row : {&chosen(), &scalar()}) {
        Scene scene;
        scene.withData = false;
        std::fill_n(scene.output->getSamples(), 2 * CAPACITY, 3.0f);
        scene.phases[0][5] = 0.5f;
        scene.state.lastReset[1] = true;
        Scene::fill(*scene.reset, 1.0f);
        scene.run(row->members[1][0][0], 64);
        EXPECT_EQ(scene.output->getStride(), 0);
        for (std::uint32_t k = 0; k < 8; ++k) {
            EXPECT_EQ(scene.output->getSamples()[k], 0.0f) << k;
        }
        EXPECT_EQ(scene.phases[0][5], 0.5f);
        EXPECT_FALSE(scene.state.lastReset[0]);
        // A row stride below the count plays nothing either.
        Scene shortRows(2, N - 8);
        shortRows.run(row->members[0][0][2], 64);
        EXPECT_EQ(shortRows.output->getStride(), 0);
    }
}

/// A scene whose partial 1 holds magnitude 4 in every row and never turns (numerator 0, no offset), its phase
/// at a quarter cycle, so every evaluation sums 4.
Scene steadyScene()
{
    Scene scene;
    scene.magnitude(0, 1) = 4.0f;
    scene.magnitude(1, 1) = 4.0f;
    scene.block.numerator = 0;
    scene.phases[0][1] = 0.25f;
    scene.phases[1][1] = 0.25f;
    return scene;
}

TEST(PartialOscillatorKernelsTest, EachQualityFillsItsGroupsAndKeepsTheTotal)
{
    for (std::uint32_t q = 0; q < 3; ++q) {
        SCOPED_TRACE(q);
        Scene scene = steadyScene();
        scene.run(chosen().members[0][0][q], 64);
        EXPECT_EQ(scene.output->getStride(), 2);
        for (std::uint32_t frame = 0; frame < 256; ++frame) {
            const float expected = frame % STRIDES[q] == 0 ? 4.0f * static_cast<float>(STRIDES[q]) / 4.0f : 0.0f;
            ASSERT_EQ(scene.out(frame, 0), expected) << frame;
            ASSERT_EQ(scene.out(frame, 1), expected) << frame;
        }
        for (std::uint32_t first = 0; first < 256; first += 4) {
            const float total = scene.out(first, 0) + scene.out(first + 1, 0) + scene.out(first + 2, 0) +
                                scene.out(first + 3, 0);
            ASSERT_EQ(total, 4.0f) << first;
        }
    }
    // Without module oversampling a block of 3 frames is one group cut short: one frame written, two zeros.
    Scene cut = steadyScene();
    std::fill_n(cut.output->getSamples(), 2 * CAPACITY, 9.0f);
    cut.run(chosen().members[0][0][0], 3, false);
    EXPECT_EQ(cut.out(0, 0), 4.0f);
    EXPECT_EQ(cut.out(1, 0), 0.0f);
    EXPECT_EQ(cut.out(2, 1), 0.0f);
    EXPECT_EQ(cut.out(3, 0), 9.0f);
}

TEST(PartialOscillatorKernelsTest, RowsFollowThePositionAndPhaseInterpolationTheStoredPhases)
{
    const struct {
        std::int32_t frames;
        float position;
        float expected;
    } rows[] = {{3, 0.0f, 1.0f}, {3, 1.0f, 3.0f}, {3, 2.0f, 3.0f}, {3, NAN_F, 1.0f}, {3, 0.25f, 1.5f},
                {3, -1.0f, 1.0f}, {1, 0.7f, 1.0f}, {1, 1.0f, 1.0f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.frames) + " " + std::to_string(row.position));
        Scene scene(row.frames);
        for (std::int32_t r = 0; r < row.frames; ++r) {
            scene.magnitude(r, 1) = static_cast<float>(r + 1);
        }
        scene.block.numerator = 0;
        scene.phases[0][1] = 0.25f;
        scene.phases[1][1] = 0.25f;
        Scene::fill(*scene.position, row.position);
        scene.run(chosen().members[0][0][2], 1);
        EXPECT_EQ(scene.out(0, 0), row.expected * 0.25f);
    }

    // At a fraction of 0 the stored phases of that row, unchanged: a quarter cycle gives the sine's peak.
    Scene stored(3);
    stored.magnitude(1, 3) = 4.0f;
    stored.phaseRows[1 * N + 3] = 0.25f;
    stored.phaseRows[0 * N + 3] = 0.0f;
    stored.phaseRows[2 * N + 3] = 0.0f;
    stored.block.numerator = 0;
    Scene::fill(*stored.position, 0.5f);
    stored.run(chosen().members[1][0][2], 1);
    EXPECT_EQ(stored.out(0, 0), 1.0f);

    // Without phase interpolation the stored phases change nothing.
    Scene first(2);
    Scene second(2);
    randomize(first, 77);
    randomize(second, 77);
    for (float& phase : second.phaseRows) {
        phase = phase * 0.5f + 0.125f;
    }
    first.run(chosen().members[0][1][0], 64);
    second.run(chosen().members[0][1][0], 64);
    for (std::uint32_t k = 0; k < 2 * CAPACITY; ++k) {
        ASSERT_TRUE(sameBits(first.output->getSamples()[k], second.output->getSamples()[k])) << k;
    }
}

TEST(PartialOscillatorKernelsTest, ARiseOnEitherChannelRestartsBothAfterTheGroup)
{
    // Partial 1 turns; a reset shows as its phase back at 0 plus one increment.
    const auto turning = [] {
        Scene scene;
        scene.magnitude(0, 1) = 4.0f;
        scene.phases[0][1] = 0.3f;
        scene.phases[1][1] = 0.6f;
        scene.phases[0][300] = 0.7f;
        return scene;
    };
    // Held high: the rise restarts once, the level held does not again.
    Scene held = turning();
    Scene::fill(*held.reset, 1.0f);
    held.run(chosen().members[0][0][0], 1);
    const float once = held.phases[0][1];
    held.run(chosen().members[0][0][0], 1);
    EXPECT_NE(held.phases[0][1], 0.0f);
    EXPECT_GT(held.phases[0][1], once);
    EXPECT_EQ(held.phases[0][300], 0.7f);

    // A rise on channel 1 alone restarts channel 0 too; the group's output is that of the phases before.
    Scene right = turning();
    Scene plain = turning();
    for (std::uint32_t frame = 0; frame < CAPACITY; ++frame) {
        right.reset->getSamples()[2 * frame + 1] = 1.0f;
    }
    right.run(chosen().members[0][0][0], 1, false);
    plain.run(chosen().members[0][0][0], 1, false);
    EXPECT_EQ(right.out(0, 0), plain.out(0, 0));
    EXPECT_EQ(right.phases[0][1], 0.0f);
    EXPECT_EQ(right.phases[1][1], 0.0f);
    EXPECT_TRUE(right.state.lastReset[1]);

    // A pulse on frames 1 to 3 of a Normal group, or on frame 1 of a Medium one, is not seen; Ultra sees it.
    const struct {
        std::uint32_t quality;
        std::uint32_t firstFrame;
        std::uint32_t lastFrame;
        bool seen;
    } pulses[] = {{0, 1, 3, false}, {1, 1, 1, false}, {2, 1, 1, true}};
    for (const auto& pulse : pulses) {
        SCOPED_TRACE(pulse.quality);
        Scene scene = turning();
        for (std::uint32_t frame = pulse.firstFrame; frame <= pulse.lastFrame; ++frame) {
            scene.reset->getSamples()[2 * frame] = 1.0f;
        }
        Scene reference = turning();
        scene.run(chosen().members[0][0][pulse.quality], 1);
        reference.run(chosen().members[0][0][pulse.quality], 1);
        EXPECT_EQ(scene.phases[0][1] != reference.phases[0][1], pulse.seen);
    }
}

TEST(PartialOscillatorKernelsTest, FrequenciesTheGateAndTheBanksPlaces)
{
    // One context frame oversampled advances partial 1 by f × T in every quality: the phases show f.
    Scene mirrored;
    mirrored.block.frequencyOffset = 5.0f;
    mirrored.block.offsetMirror = true;
    mirrored.run(chosen().members[0][0][2], 1);
    EXPECT_NEAR(static_cast<double>(mirrored.phases[0][1]) / PERIOD, 261.6255653 + 5.0, 0.01);
    EXPECT_NEAR(static_cast<double>(mirrored.phases[1][1]) / PERIOD, 261.6255653 - 5.0, 0.01);
    // Without module oversampling a frame is the whole period: the same pitch.
    Scene plain;
    plain.run(chosen().members[0][0][0], 4, false);
    EXPECT_NEAR(static_cast<double>(plain.phases[0][1]) / PERIOD, 4.0 * 261.6255653, 0.01);

    // The mean of the pitch samples, not of their frequencies: 0, 0, 1 and 1 octaves are half an octave up.
    Scene meanPitch;
    for (std::uint32_t frame = 2; frame < 4; ++frame) {
        meanPitch.pitch->getSamples()[2 * frame] = 0.1f;
    }
    meanPitch.run(chosen().members[0][0][0], 1);
    EXPECT_NEAR(static_cast<double>(meanPitch.phases[0][1]) / PERIOD, 261.6255653 * std::sqrt(2.0), 0.01);

    // Spread 1: bank A (partial 3 of Group1) in channel 0 at twice its magnitude, bank B (partial 2) in channel 1;
    // 0 both in both; −1 the other way round.
    const struct {
        float spread;
        float a[2];
        float b[2];
    } spreads[] = {{1.0f, {2.0f, 0.0f}, {0.0f, 2.0f}}, {0.0f, {1.0f, 1.0f}, {1.0f, 1.0f}},
                   {-1.0f, {0.0f, 2.0f}, {2.0f, 0.0f}}};
    for (const auto& spread : spreads) {
        for (const std::uint32_t partial : {2u, 3u}) {
            SCOPED_TRACE(std::to_string(spread.spread) + " " + std::to_string(partial));
            Scene scene;
            scene.magnitude(0, partial) = 4.0f;
            scene.block.numerator = 0;
            scene.block.bankSpread = spread.spread;
            scene.phases[0][partial] = 0.25f;
            scene.phases[1][partial] = 0.25f;
            scene.run(chosen().members[0][0][0], 1);
            const float* expected = partial == 3 ? spread.a : spread.b;
            EXPECT_EQ(scene.out(0, 0), 4.0f * expected[0]);
            EXPECT_EQ(scene.out(0, 1), 4.0f * expected[1]);
        }
    }

    // A weight of NaN is not bank A's: partial 2 takes bank B's factor, here 1, where bank A's is 0.
    alignas(32) float undecided[512];
    std::fill_n(undecided, 512, NAN_F);
    undecided[0] = 1.0f;
    undecided[1] = 1.0f;
    for (const PartialBankRow* row : {&chosen(), &scalar()}) {
        Scene scene;
        scene.state.bankTable = undecided;
        scene.block.bankAScale = 0.0f;
        scene.run(row->members[0][0][2], 1);
        EXPECT_EQ(scene.phases[0][2], 2.0f * scene.phases[0][1]);
    }

    // A partial whose increment reaches 0.5 is silent while it turns. Partial 64 at 36 kHz (between half the rate
    // and the rate) sounds in Medium and Ultra, at 64 kHz (below twice the rate) in Ultra only, at 128 kHz never.
    const struct {
        std::uint32_t quality;
        double hertz;
        bool sounds;
    } gates[] = {{0, 36000.0, false}, {1, 36000.0, true},  {2, 36000.0, true}, {0, 64000.0, false},
                 {1, 64000.0, false}, {2, 64000.0, true}, {2, 128000.0, false}};
    for (const auto& gate : gates) {
        SCOPED_TRACE(std::to_string(gate.quality) + " " + std::to_string(gate.hertz));
        Scene scene;
        scene.magnitude(0, 64) = 4.0f;
        Scene::fill(*scene.pitch, static_cast<float>(std::log2(gate.hertz / 64.0 / 261.6255653) / 10.0));
        scene.phases[0][64] = 0.25f;
        scene.run(chosen().members[0][0][gate.quality], 1);
        EXPECT_EQ(scene.out(0, 0) != 0.0f, gate.sounds) << scene.out(0, 0);
        EXPECT_NE(scene.phases[0][64], 0.25f);
    }
}

TEST(PartialOscillatorKernelsTest, PhaseModulationTurnsThePartials)
{
    // Partials 1 and 2 of a random table: Constant 0.5 negates both; PartialScaling 0.5 only the odd one; 1.0
    // neither.
    const auto render = [](std::uint32_t pm, float modulation, float magnitude1, float magnitude2) {
        Scene scene;
        scene.magnitude(0, 1) = magnitude1;
        scene.magnitude(0, 2) = magnitude2;
        scene.phases[0][1] = 0.1f;
        scene.phases[0][2] = 0.2f;
        Scene::fill(*scene.modulation, modulation);
        scene.run(chosen().members[0][pm][0], 1);
        return scene.out(0, 0);
    };
    const float odd = render(0, 0.0f, 4.0f, 0.0f);
    const float even = render(0, 0.0f, 0.0f, 4.0f);
    EXPECT_NEAR(render(0, 0.5f, 4.0f, 4.0f), -(odd + even), 1e-6f);
    EXPECT_NEAR(render(1, 0.5f, 4.0f, 4.0f), -odd + even, 1e-6f);
    EXPECT_NEAR(render(0, 1.0f, 4.0f, 4.0f), odd + even, 1e-6f);
    EXPECT_NEAR(render(1, 1.0f, 4.0f, 4.0f), odd + even, 1e-6f);

    // Partial 0 is never turned by the scaling: its value is that of its phase alone.
    Scene zero;
    zero.magnitude(0, 0) = 4.0f;
    zero.phases[0][0] = 0.25f;
    Scene::fill(*zero.modulation, 0.37f);
    zero.run(chosen().members[0][1][0], 1);
    EXPECT_EQ(zero.out(0, 0), 4.0f);
    EXPECT_EQ(zero.phases[0][0], 0.25f);

    // A NaN modulation spoils its group only; the phases go on.
    Scene spoiled;
    spoiled.magnitude(0, 1) = 4.0f;
    spoiled.modulation->getSamples()[0] = NAN_F;
    spoiled.run(chosen().members[0][0][2], 1);
    EXPECT_TRUE(std::isnan(spoiled.out(0, 0)));
    EXPECT_FALSE(std::isnan(spoiled.out(1, 0)));
    EXPECT_FALSE(std::isnan(spoiled.phases[0][1]));
}

TEST(PartialOscillatorKernelsTest, InputsHonourTheirBuffers)
{
    // A constant stereo buffer gives its frame to every frame; a mono one feeds both channels; one of the context's
    // frames, with module oversampling, holds each value for four output frames; no read passes the last frame.
    BufferPtr constant = allocateBuffer(16, 2);
    constant->getSamples()[0] = 1.0f;
    constant->getSamples()[1] = 2.0f;
    constant->setStride(0);
    BufferPtr mono = allocateBuffer(16, 1);
    BufferPtr contextRate = allocateBuffer(16, 2);
    for (std::uint32_t k = 0; k < 32; ++k) {
        mono->getSamples()[k / 2] = static_cast<float>(k / 2);
        contextRate->getSamples()[k] = static_cast<float>(k);
    }
    mono->setStride(1);
    contextRate->setStride(2);
    const PartialInput constantInput = PartialInput::of(constant.get(), 64, true);
    const PartialInput monoInput = PartialInput::of(mono.get(), 16, false);
    const PartialInput contextInput = PartialInput::of(contextRate.get(), 64, true);
    const PartialInput shortInput = PartialInput::of(contextRate.get(), 64, false);
    const PartialInput none = PartialInput::of(nullptr, 64, true);
    for (std::uint32_t frame = 0; frame < 64; ++frame) {
        EXPECT_EQ(tests::modelInputAt(constantInput, frame, 0), 1.0f);
        EXPECT_EQ(tests::modelInputAt(constantInput, frame, 1), 2.0f);
        EXPECT_EQ(tests::modelInputAt(contextInput, frame, 1), static_cast<float>(2 * (frame / 4) + 1));
        EXPECT_EQ(tests::modelInputAt(shortInput, frame, 0), static_cast<float>(2 * std::min(frame, 15u)));
        EXPECT_EQ(tests::modelInputAt(none, frame, 1), 0.0f);
    }
    for (std::uint32_t frame = 0; frame < 16; ++frame) {
        EXPECT_EQ(tests::modelInputAt(monoInput, frame, 0), static_cast<float>(frame));
        EXPECT_EQ(tests::modelInputAt(monoInput, frame, 1), static_cast<float>(frame));
    }
}

TEST(PartialOscillatorKernelsTest, TheParabolicSineAtItsPoints)
{
    const struct {
        float x;
        float y;
    } points[] = {{0.0f, 0.0f}, {0.25f, 1.0f}, {0.5f, 0.0f}, {0.75f, -1.0f}, {0.125f, 0.75f}, {1.0f, 0.0f}};
    for (const auto& point : points) {
        EXPECT_EQ(parabolicSine(point.x), point.y) << point.x;
    }
    // Halves away from zero, and magnitudes from 2^24 on their own rounding.
    EXPECT_EQ(parabolicSine(0.75f), parabolicSine(-0.25f));
    EXPECT_EQ(parabolicSine(0x1.0p25f), 1.0f);
    EXPECT_TRUE(std::isnan(parabolicSine(NAN_F)));
    for (float x = 0.0f; x < 1.0f; x += 1.0f / 1024.0f) {
        ASSERT_LE(std::fabs(parabolicSine(x) - std::sin(6.283185307179586 * x)), 0.0561) << x;
    }
}

} // namespace
} // namespace engine::partial_kernels_test
