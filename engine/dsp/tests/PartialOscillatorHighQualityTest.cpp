// The spectral wavetable oscillator's 72 high-quality-sine members: the model of their steps gives their bits, the
// AVX2 and scalar tables agree on random and out-of-range blocks, and the frame, the gate, the banks, the phase
// terms and the counts behave as the members promise.
#include "engine/dsp/PartialBankTables.h"
#include "engine/dsp/PartialOscillatorKernels.h"
#include "engine/dsp/VectorKernels.h"

#include "engine/dsp/FloatControlWord.h"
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

namespace engine::partial_high_quality_test {
namespace {

using tests::allocateBuffer;
using tests::BufferPtr;

constexpr std::uint32_t CAPACITY = 512;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();
constexpr std::uint32_t STRIDES[3] = {4, 2, 1};
constexpr std::uint32_t COUNTS[PARTIAL_COUNT_SLOTS] = {16, 32, 64, 128, 256, 512};

/// One member: its count slot and switches.
struct Member {
    std::uint32_t slot;
    std::uint32_t pi;
    std::uint32_t pm;
    std::uint32_t quality;

    std::uint32_t partials() const { return COUNTS[slot]; }
    PartialBankKernel of(const PartialBankTable& table) const { return table.of(slot).members[pi][pm][quality]; }
    tests::PartialBankSwitches model() const { return {partials(), pi != 0, pm != 0, STRIDES[quality], true}; }
    std::string name() const
    {
        return std::to_string(partials()) + " pi " + std::to_string(pi) + " pm " + std::to_string(pm) + " quality " +
               std::to_string(quality);
    }
};

/// A voice of one member, its buffers of CAPACITY frames.
struct Voice : tests::PartialBankScene {
    explicit Voice(std::uint32_t partials, std::int32_t frames = 2, std::uint32_t rowStride = 0)
        : PartialBankScene(partials, frames, rowStride, CAPACITY)
    {
    }

    static void fill(AudioBuffer& input, float value) { std::fill_n(input.getSamples(), 2 * CAPACITY, value); }
};

const PartialBankTable& chosen()
{
    return highQualityPartialBanks();
}
const PartialBankTable& scalar()
{
    return scalarHighQualityPartialBanks();
}

bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

/// A float of every kind now and then: NaN, ±∞, a subnormal, ±0.
float now(std::mt19937& random, float typical)
{
    const float specials[] = {NAN_F, INF_F, -INF_F, 1e-40f, -1e-40f, 0.0f, -0.0f};
    return random() % 40 == 0 ? specials[random() % 7] : typical;
}

/// The per-frame inputs and block values of a seed, out-of-range values of every kind here and there.
void randomizeBlock(Voice& voice, std::uint32_t seed, bool inputs = true)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    if (inputs) {
        for (std::uint32_t k = 0; k < 2 * CAPACITY; ++k) {
            voice.position->getSamples()[k] = now(random, 1.6f * unit(random) - 0.3f);
            voice.pitch->getSamples()[k] = now(random, 0.4f * unit(random) - 0.2f);
            voice.modulation->getSamples()[k] = now(random, 2.0f * unit(random) - 1.0f);
            voice.reset->getSamples()[k] = unit(random) < 0.05f ? 1.0f : 0.0f;
        }
    }
    const float stretches[] = {1.0f, 0.0f, -0.7f, 1.02f, 0.95f, NAN_F};
    const std::int32_t ratios[] = {7, -3, 20, 0, 14, 9};
    const std::int32_t denominators[] = {1, 0, 3, -2};
    voice.block.stretch = stretches[random() % 6];
    voice.block.numerator = static_cast<std::int32_t>(random() % 4);
    voice.block.denominator = denominators[random() % 4];
    voice.block.bankARatio = ratios[random() % 6];
    voice.block.bankBRatio = ratios[random() % 6];
    voice.block.bankAScale = now(random, 2.0f * unit(random));
    voice.block.bankBScale = now(random, 2.0f * unit(random));
    voice.block.transpose = now(random, 24.0f * unit(random) - 12.0f);
    voice.block.frequencyOffset = now(random, 40.0f * unit(random) - 20.0f);
    voice.block.offsetMirror = random() % 2 == 0;
    voice.block.bankSpread = now(random, 3.0f * unit(random) - 1.5f);
}

/// The wavetable's rows, the bank, the phases, the reset levels and a block of a seed.
void randomize(Voice& voice, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& magnitude : voice.magnitudes) {
        magnitude = unit(random) < 0.3f ? 0.0f : now(random, unit(random));
    }
    for (float& phase : voice.phaseRows) {
        phase = now(random, unit(random) - 0.25f);
    }
    voice.state.bankTable = BANK_TABLES[random() % BANK_TABLE_COUNT].data();
    voice.state.lastReset[random() % 2] = random() % 2 == 0;
    for (float& phase : voice.phases[0]) {
        phase = unit(random) < 0.99f ? unit(random) : 0.0f;
    }
    std::copy_n(voice.phases[0], 512, voice.phases[1]);
    randomizeBlock(voice, seed + 1);
}

/// Output, phases and reset levels of two voices, bit for bit; phases in [0, 1).
void expectSame(const Voice& built, const Voice& reference, std::uint32_t outputFloats)
{
    ASSERT_EQ(built.output->getStride(), reference.output->getStride());
    for (std::uint32_t k = 0; k < outputFloats; ++k) {
        ASSERT_TRUE(sameBits(built.output->getSamples()[k], reference.output->getSamples()[k]))
            << k << ": " << built.output->getSamples()[k] << " " << reference.output->getSamples()[k];
    }
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        for (std::uint32_t k = 0; k < 512; ++k) {
            ASSERT_TRUE(sameBits(built.phases[channel][k], reference.phases[channel][k])) << channel << " " << k;
            ASSERT_TRUE(built.phases[channel][k] >= 0.0f && built.phases[channel][k] < 1.0f) << channel << " " << k;
        }
        ASSERT_EQ(built.state.lastReset[channel], reference.state.lastReset[channel]);
    }
}

std::vector<Member> allMembers()
{
    std::vector<Member> members;
    for (std::uint32_t slot = 0; slot < PARTIAL_COUNT_SLOTS; ++slot) {
        for (std::uint32_t pi = 0; pi < 2; ++pi) {
            for (std::uint32_t pm = 0; pm < 2; ++pm) {
                for (std::uint32_t quality = 0; quality < 3; ++quality) {
                    members.push_back({slot, pi, pm, quality});
                }
            }
        }
    }
    return members;
}

TEST(PartialOscillatorHighQualityTest, TheModelOfTheStepsGivesEveryMembersBits)
{
    const RealtimeFloatScope realtime(FloatControlWord::FLUSH_TO_ZERO | FloatControlWord::DENORMALS_ARE_ZERO);
    std::uint32_t seed = 100;
    for (const Member& member : allMembers()) {
        SCOPED_TRACE(member.name());
        // 64 evaluations of 16 and 32 partials, 8 of the larger counts, over two blocks.
        const std::uint32_t evaluations = member.slot < 2 ? 64 : 8;
        const std::uint32_t contextFrames = evaluations * STRIDES[member.quality] / 4 / 2;
        Voice model(member.partials(), 3);
        Voice scalarVoice(member.partials(), 3);
        Voice chosenVoice(member.partials(), 3);
        for (Voice* voice : {&model, &scalarVoice, &chosenVoice}) {
            randomize(*voice, seed);
        }
        ++seed;
        for (int block = 0; block < 2; ++block) {
            model.run(nullptr, contextFrames, true, member.model());
            scalarVoice.run(member.of(scalar()), contextFrames);
            chosenVoice.run(member.of(chosen()), contextFrames);
        }
        expectSame(scalarVoice, model, 8 * contextFrames);
        expectSame(chosenVoice, model, 8 * contextFrames);
    }
}

TEST(PartialOscillatorHighQualityTest, TheTableFollowsTheKernelsBuildAndItsTestHook)
{
    EXPECT_EQ(&chosen() != &scalar(), activeKernelPath() == KernelPath::AVX2);
    forceScalarKernels(true);
    EXPECT_EQ(&chosen(), &scalar());
    forceScalarKernels(false);
    EXPECT_EQ(&chosen() != &scalar(), activeKernelPath() == KernelPath::AVX2);
    for (std::uint32_t slot = 0; slot < PARTIAL_COUNT_SLOTS; ++slot) {
        EXPECT_EQ(partialCountSlot(COUNTS[slot]), slot);
    }
}

TEST(PartialOscillatorHighQualityTest, TheAvx2AndScalarTablesAgreeOnThreeHundredRandomBlocks)
{
    const RealtimeFloatScope realtime(FloatControlWord::FLUSH_TO_ZERO | FloatControlWord::DENORMALS_ARE_ZERO);
    if (&chosen() == &scalar()) {
        GTEST_SKIP() << "no AVX2 here";
    }
    const std::int32_t tableFrames[] = {1, 3, 4};
    std::uint32_t seed = 1000;
    for (const Member& member : allMembers()) {
        SCOPED_TRACE(member.name());
        const std::int32_t frames = tableFrames[member.slot % 3];
        Voice scalarVoice(member.partials(), frames);
        Voice chosenVoice(member.partials(), frames);
        randomize(scalarVoice, seed);
        randomize(chosenVoice, seed);
        std::mt19937 blocks(seed++);
        for (int block = 0; block < 300; ++block) {
            // New inputs every 10 blocks, new block values every block; with and without oversampling.
            const std::uint32_t blockSeed = seed * 1000 + static_cast<std::uint32_t>(block);
            randomizeBlock(scalarVoice, blockSeed, block % 10 == 0);
            randomizeBlock(chosenVoice, blockSeed, block % 10 == 0);
            const std::uint32_t contextFrames = blocks() % 9;
            const bool oversampled = blocks() % 2 == 0;
            scalarVoice.run(member.of(scalar()), contextFrames, oversampled);
            chosenVoice.run(member.of(chosen()), contextFrames, oversampled);
            expectSame(chosenVoice, scalarVoice, 2 * contextFrames * (oversampled ? 4 : 1));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

/// A voice of N partials whose partial holds magnitude 4 in both rows, at running phase 0.25 on both channels,
/// never turning (numerator 0, no offset): each evaluation sums 4 × the sine's peak.
Voice steadyVoice(std::uint32_t partials, std::uint32_t partial = 1)
{
    Voice voice(partials);
    voice.magnitude(0, partial) = 4.0f;
    voice.magnitude(1, partial) = 4.0f;
    voice.block.numerator = 0;
    voice.phases[0][partial] = 0.25f;
    voice.phases[1][partial] = 0.25f;
    return voice;
}

TEST(PartialOscillatorHighQualityTest, TheBlockFrameOfEveryQuality)
{
    const float peak = 4.0f * highQualitySine(0.25f);
    // Without data: a constant zero, phases and reset levels kept.
    Voice silent(16);
    silent.withData = false;
    silent.phases[0][3] = 0.5f;
    silent.state.lastReset[1] = true;
    Voice::fill(*silent.reset, 1.0f);
    std::fill_n(silent.output->getSamples(), 16, 7.0f);
    silent.run(chosen().of(0).members[1][1][2], 128);
    EXPECT_EQ(silent.output->getStride(), 0);
    for (std::uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(silent.output->getSamples()[k], 0.0f);
    }
    EXPECT_EQ(silent.output->getSamples()[8], 7.0f);
    EXPECT_EQ(silent.phases[0][3], 0.5f);
    EXPECT_TRUE(silent.state.lastReset[1]);
    // No frames: the stride alone.
    Voice empty = steadyVoice(16);
    empty.output->setStride(0);
    std::fill_n(empty.output->getSamples(), 16, 7.0f);
    empty.run(chosen().of(0).members[0][0][0], 0);
    EXPECT_EQ(empty.output->getStride(), 2);
    EXPECT_EQ(empty.out(0, 0), 7.0f);
    // 128 context frames are 512 output frames with module oversampling.
    Voice oversampled = steadyVoice(32);
    oversampled.run(chosen().of(1).members[0][0][2], 128);
    EXPECT_EQ(oversampled.out(511, 1), peak * 0.25f);

    // Normal over 8 frames writes frames 0 and 4, Medium over 6 frames 0, 2, 4, Ultra over 5 all, each at S / 4.
    const struct {
        std::uint32_t quality;
        std::uint32_t frames;
    } fills[] = {{0, 8}, {1, 6}, {2, 5}};
    for (const auto& fill : fills) {
        SCOPED_TRACE(fill.quality);
        Voice voice = steadyVoice(64);
        std::fill_n(voice.output->getSamples(), 2 * CAPACITY, 9.0f);
        voice.run(chosen().of(2).members[0][0][fill.quality], fill.frames, false);
        const std::uint32_t stride = STRIDES[fill.quality];
        for (std::uint32_t frame = 0; frame < fill.frames; ++frame) {
            const float expected = frame % stride == 0 ? peak * static_cast<float>(stride) / 4.0f : 0.0f;
            EXPECT_EQ(voice.out(frame, 0), expected) << frame;
            EXPECT_EQ(voice.out(frame, 1), expected) << frame;
        }
        EXPECT_EQ(voice.out(fill.frames, 0), 9.0f);
    }
}

TEST(PartialOscillatorHighQualityTest, ResetsClearBothChannelsAfterTheStepsOutput)
{
    // Partial 1 turns from 0.3; partial 20 sits at 0.7, beyond 16 partials.
    const auto turning = [] {
        Voice voice(16);
        voice.magnitude(0, 1) = 4.0f;
        voice.phases[0][1] = 0.3f;
        voice.phases[1][1] = 0.3f;
        voice.phases[0][20] = 0.7f;
        voice.phases[1][20] = 0.7f;
        return voice;
    };
    const PartialBankKernel ultra = chosen().of(0).members[0][0][2];
    const PartialBankKernel normal = chosen().of(0).members[0][0][0];
    struct Case {
        const char* name;
        PartialBankKernel kernel;
        /// Reset levels of frames 0 to 7, both channels unless one is named.
        float levels[8];
        int channel;
        bool cleared;
    };
    const Case cases[] = {
        {"exactly 0.5", ultra, {0.5f, 0.5f, 0.5f, 0.5f}, -1, false},
        {"just above 0.5 after 0.5", ultra, {0.5f, 0.5000001f}, -1, true},
        {"the right channel", ultra, {1.0f}, 1, true},
        {"NaN", ultra, {NAN_F, NAN_F}, -1, false},
        {"frames 1 to 3 of a Normal step", normal, {0.0f, 1.0f, 1.0f, 1.0f}, -1, false},
        {"from frame 2 of a Normal step", normal, {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Voice voice = turning();
        Voice plain = turning();
        for (std::uint32_t frame = 0; frame < 8; ++frame) {
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                if (c.channel < 0 || static_cast<std::uint32_t>(c.channel) == channel) {
                    voice.reset->getSamples()[2 * frame + channel] = c.levels[frame];
                }
            }
        }
        voice.run(c.kernel, 2);
        plain.run(c.kernel, 2);
        // The clear comes after the output of the step that sees the rise.
        EXPECT_EQ(voice.out(0, 0), plain.out(0, 0));
        EXPECT_EQ(voice.phases[0][1] != plain.phases[0][1], c.cleared);
        EXPECT_EQ(voice.phases[1][1] != plain.phases[1][1], c.cleared);
        EXPECT_EQ(voice.phases[0][20], 0.7f);
        EXPECT_EQ(voice.phases[1][20], 0.7f);
    }
    // Frame 4's step is the one that sees the rise at frame 2: its output still turns from the old phases.
    Voice rising = turning();
    Voice plain = turning();
    for (std::uint32_t frame = 2; frame < 8; ++frame) {
        rising.reset->getSamples()[2 * frame] = 1.0f;
    }
    rising.run(normal, 3);
    plain.run(normal, 3);
    EXPECT_EQ(rising.out(4, 0), plain.out(4, 0));
    EXPECT_NE(rising.out(8, 0), plain.out(8, 0));
    // A level held over blocks clears once.
    Voice held = turning();
    Voice::fill(*held.reset, 1.0f);
    held.run(ultra, 1);
    const float afterClear = held.phases[0][1];
    held.run(ultra, 1);
    EXPECT_GT(held.phases[0][1], afterClear);
}

TEST(PartialOscillatorHighQualityTest, TheGateTheBanksAndTheIncrements)
{
    const float peak = highQualitySine(0.25f);
    // Spread 1: partial 3 (bank A of Group1) on the left at twice its magnitude, none on the right.
    Voice spread = steadyVoice(16, 3);
    spread.block.bankSpread = 1.0f;
    spread.run(chosen().of(0).members[0][0][0], 1);
    EXPECT_EQ(spread.out(0, 0), 8.0f * peak);
    EXPECT_EQ(spread.out(0, 1), 0.0f);

    // A period of 1 s makes Ultra's scale 0.25: an offset of 2 Hz is an increment of exactly 0.5, muted; the
    // float below 2 sounds. A NaN or infinite magnitude of a muted partial adds nothing.
    const struct {
        float hertz;
        float magnitude;
        bool sounds;
    } gates[] = {{2.0f, 4.0f, false}, {std::nextafter(2.0f, 0.0f), 4.0f, true}, {2.0f, NAN_F, false},
                 {3.0f, INF_F, false}};
    for (const auto& gate : gates) {
        SCOPED_TRACE(gate.hertz);
        Voice voice = steadyVoice(16);
        voice.magnitude(0, 1) = gate.magnitude;
        voice.block.samplePeriod = 1.0;
        voice.block.frequencyOffset = gate.hertz;
        voice.run(chosen().of(0).members[0][0][2], 1);
        EXPECT_EQ(voice.out(0, 0) != 0.0f, gate.sounds) << voice.out(0, 0);
        EXPECT_FALSE(std::isnan(voice.out(0, 0)));
    }

    // A partial at 0.75 × the context's rate sounds in Ultra and Medium, at 1.5 × in Ultra only.
    const struct {
        std::uint32_t quality;
        double rate;
        bool sounds;
    } rates[] = {{0, 0.75, false}, {1, 0.75, true}, {2, 0.75, true}, {1, 1.5, false}, {2, 1.5, true}};
    for (const auto& rate : rates) {
        SCOPED_TRACE(std::to_string(rate.quality) + " " + std::to_string(rate.rate));
        Voice voice = steadyVoice(128, 100);
        voice.block.numerator = 1;
        Voice::fill(*voice.pitch, static_cast<float>(std::log2(48000.0 * rate.rate / 100.0 / 261.6255653) / 10.0));
        voice.run(chosen().of(3).members[0][0][rate.quality], 1);
        EXPECT_EQ(voice.out(0, 0) != 0.0f, rate.sounds) << voice.out(0, 0);
    }

    // Over one step, Normal's increment is exactly four times Ultra's; partial 0 never turns.
    Voice ultra(16);
    Voice normal(16);
    ultra.run(chosen().of(0).members[0][0][2], 1, false);
    normal.run(chosen().of(0).members[0][0][0], 1, false);
    for (std::uint32_t partial = 1; partial < 8; ++partial) {
        const float four = 4.0f * ultra.phases[0][partial];
        EXPECT_EQ(normal.phases[0][partial], four - std::floor(four)) << partial;
    }
    Voice fast(16);
    fast.block.frequencyOffset = 1e6f;
    fast.run(chosen().of(0).members[0][0][2], 4);
    EXPECT_EQ(ultra.phases[0][0], 0.0f);
    EXPECT_EQ(fast.phases[1][0], 0.0f);
}

TEST(PartialOscillatorHighQualityTest, ThePhaseTermsOfTheFourVariants)
{
    const float peak = highQualitySine(0.25f);
    // Stored phases 0.7 and −0.2 at weight 0.5 blend to 0.25: partial 2 at its peak from running phase 0.
    Voice blend(32);
    blend.magnitude(0, 2) = 4.0f;
    blend.magnitude(1, 2) = 4.0f;
    blend.phaseRow(0, 2) = 0.7f;
    blend.phaseRow(1, 2) = -0.2f;
    Voice::fill(*blend.position, 0.5f);
    blend.run(chosen().of(1).members[1][0][0], 1);
    EXPECT_EQ(blend.out(0, 0), 4.0f * peak);

    // A negative constant component keeps its sign with phase interpolation and vanishes without it.
    for (const std::uint32_t pi : {1u, 0u}) {
        Voice dc(16);
        dc.magnitude(0, 0) = 2.0f;
        dc.magnitude(1, 0) = 2.0f;
        dc.phaseRow(0, 0) = 0.75f;
        dc.phaseRow(1, 0) = 0.75f;
        dc.run(chosen().of(0).members[pi][0][0], 1);
        EXPECT_EQ(dc.out(0, 0), pi == 1 ? -2.0f * peak : 0.0f) << pi;
    }

    // Without phase interpolation NaN stored phases change nothing: the same phases and mutes as with it.
    Voice withPhases(64);
    Voice nanPhases(64);
    randomize(withPhases, 7);
    randomize(nanPhases, 7);
    std::fill(nanPhases.phaseRows.begin(), nanPhases.phaseRows.end(), NAN_F);
    Voice withoutPhases(64);
    randomize(withoutPhases, 7);
    withPhases.run(chosen().of(2).members[1][0][1], 16);
    nanPhases.run(chosen().of(2).members[0][0][1], 16);
    withoutPhases.run(chosen().of(2).members[0][0][1], 16);
    for (std::uint32_t k = 0; k < 512; ++k) {
        ASSERT_TRUE(sameBits(withPhases.phases[0][k], nanPhases.phases[0][k])) << k;
    }
    for (std::uint32_t k = 0; k < 2 * 64; ++k) {
        ASSERT_TRUE(sameBits(nanPhases.output->getSamples()[k], withoutPhases.output->getSamples()[k])) << k;
    }

    // With no modulation both modes are one; 0.5 negates every partial in Constant, the odd ones in
    // PartialScaling. A NaN modulation spoils its step alone.
    const auto render = [](std::uint32_t pm, float modulation, float odd, float even) {
        Voice voice(16);
        voice.magnitude(0, 1) = odd;
        voice.magnitude(0, 2) = even;
        voice.phases[0][1] = 0.1f;
        voice.phases[0][2] = 0.2f;
        Voice::fill(*voice.modulation, modulation);
        voice.run(chosen().of(0).members[1][pm][2], 1);
        return voice.out(0, 0);
    };
    EXPECT_TRUE(sameBits(render(0, 0.0f, 4.0f, 4.0f), render(1, 0.0f, 4.0f, 4.0f)));
    const float odd = render(0, 0.0f, 4.0f, 0.0f);
    const float even = render(0, 0.0f, 0.0f, 4.0f);
    EXPECT_NEAR(render(0, 0.5f, 4.0f, 4.0f), -(odd + even), 1e-5f);
    EXPECT_NEAR(render(1, 0.5f, 4.0f, 4.0f), -odd + even, 1e-5f);
    Voice spoiled(16);
    spoiled.magnitude(0, 1) = 4.0f;
    spoiled.modulation->getSamples()[0] = INF_F;
    spoiled.run(chosen().of(0).members[0][0][2], 1);
    EXPECT_TRUE(std::isnan(spoiled.out(0, 0)));
    EXPECT_FALSE(std::isnan(spoiled.out(1, 0)));
    EXPECT_FALSE(std::isnan(spoiled.phases[0][1]));
}

TEST(PartialOscillatorHighQualityTest, TheCountsDifferInTheirPartialsAlone)
{
    // Data without partials from 16 up: every count gives the same samples, up to the sign of zero.
    std::vector<Voice> voices;
    for (std::uint32_t slot = 0; slot < PARTIAL_COUNT_SLOTS; ++slot) {
        voices.emplace_back(COUNTS[slot], 2);
        Voice& voice = voices.back();
        voice.block.stretch = 1.01f;
        voice.block.bankSpread = 0.3f;
        voice.block.bankARatio = 8;
        voice.state.bankTable = BANK_TABLES[8].data();
        for (std::uint32_t k = 0; k < 2 * CAPACITY; ++k) {
            voice.position->getSamples()[k] = static_cast<float>(k) / 64.0f;
            voice.pitch->getSamples()[k] = 0.05f;
            voice.modulation->getSamples()[k] = 0.1f;
        }
        for (std::uint32_t partial = 0; partial < 512; ++partial) {
            voice.phases[0][partial] = 0.001f * static_cast<float>(partial);
            voice.phases[1][partial] = 0.002f * static_cast<float>(partial);
        }
        for (std::int32_t row = 0; row < 2; ++row) {
            for (std::uint32_t partial = 16; partial < COUNTS[slot]; ++partial) {
                voice.magnitude(row, partial) = 0.0f;
            }
            for (std::uint32_t partial = 0; partial < 16; ++partial) {
                voice.magnitude(row, partial) = 0.1f * static_cast<float>(partial + row);
                voice.phaseRow(row, partial) = 0.03f * static_cast<float>(partial);
            }
        }
        voice.run(chosen().of(slot).members[1][1][1], 8);
    }
    for (std::uint32_t slot = 1; slot < PARTIAL_COUNT_SLOTS; ++slot) {
        for (std::uint32_t k = 0; k < 2 * 32; ++k) {
            ASSERT_EQ(voices[slot].output->getSamples()[k], voices[0].output->getSamples()[k]) << slot << " " << k;
        }
    }

    // Rows longer than the count play as the count's own rows.
    Voice wide(16, 3, 48);
    Voice narrow(16, 3);
    randomize(narrow, 11);
    wide.block = narrow.block;
    wide.state = narrow.state;
    std::copy_n(narrow.phases[0], 1024, wide.phases[0]);
    for (const auto input : {&Voice::position, &Voice::pitch, &Voice::modulation, &Voice::reset}) {
        std::copy_n((narrow.*input)->getSamples(), 2 * CAPACITY, (wide.*input)->getSamples());
    }
    for (std::int32_t row = 0; row < 3; ++row) {
        for (std::uint32_t partial = 0; partial < 16; ++partial) {
            wide.magnitude(row, partial) = narrow.magnitude(row, partial);
            wide.phaseRow(row, partial) = narrow.phaseRow(row, partial);
        }
    }
    wide.run(chosen().of(0).members[1][0][2], 8);
    narrow.run(chosen().of(0).members[1][0][2], 8);
    expectSame(wide, narrow, 64);
    // Shorter rows play nothing.
    Voice shortRows(32, 2, 16);
    shortRows.run(chosen().of(1).members[0][0][0], 8);
    EXPECT_EQ(shortRows.output->getStride(), 0);
}

} // namespace
} // namespace engine::partial_high_quality_test
