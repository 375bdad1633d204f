// The dynamics gain computer against a plain model of its curve in the test, over all sixteen kernels, with its
// worked examples and block sizes; the range of the input level it publishes through its helper; the gain
// computers' family processors, which leave their outputs at 0; and the AVX2 kernels bit for bit against their
// scalar twin.
#include "engine/atoms/DynamicsAtomProcessors.h"
#include "engine/atoms/TransferFunctionAtomNode.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/GainComputerKernels.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t BLOCK = 256;
constexpr double RATE = 48000.0;
enum Port : std::uint32_t { LEVEL, LOW_T, LOW_S, LOW_K, HIGH_T, HIGH_S, HIGH_K, PORTS };

/// The curve as the atom defines it, in single precision: K(d, w) = 0 below −w, (d + w)² / (4 w) inside, d above;
/// max(d, 0) for w ≤ 0; g = S_lo × K(T_lo − x) − S_hi × K(x − T_hi); the factor e^(g × ln 10 / 20).
float kneeModel(float d, float w)
{
    if (w <= 0.0f) {
        return d > 0.0f ? d : 0.0f;
    }
    if (d <= -w) {
        return 0.0f;
    }
    if (d >= w) {
        return d;
    }
    return (d + w) * ((0.25f / w) * (d + w));
}

double factorModel(const std::array<float, PORTS>& in)
{
    float g = 0.0f;
    if (in[LOW_S] != 0.0f) {
        g = in[LOW_S] * kneeModel(in[LOW_T] - in[LEVEL], in[LOW_K]);
    }
    if (in[HIGH_S] != 0.0f) {
        g = std::fma(-in[HIGH_S], kneeModel(in[LEVEL] - in[HIGH_T], in[HIGH_K]), g);
    }
    return std::exp(static_cast<double>(g * engine::DECIBELS_TO_EXPONENT));
}

/// The processor fed from seven mono outports of the rig, run one block of any frames at a time.
struct GainComputerRig {
    GainComputerRig()
        : engine(BLOCK, RATE),
          processor(static_cast<DynamicsGainComputerAtomProcessor*>(
              engine::ProcessorCreatorSingleton<DynamicsGainComputerAtomProcessor>::instance().create(
                  {0, std::vector<std::int32_t>(PORTS, 0), {0}}, {1, 0})))
    {
        for (std::uint32_t k = 0; k < PORTS; ++k) {
            sources[k] = std::make_unique<engine::AudioOutport>(BLOCK, 1);
            processor->connectInport(k, sources[k].get());
        }
        processor->refreshProcessFunc();
        context.sampleRate = RATE;
        context.blockFrames = BLOCK;
    }

    void constant(std::uint32_t port, float value) { sources[port]->getBuffer()->setConstant(value); }
    void signal(std::uint32_t port, const std::vector<float>& values, std::size_t start, std::uint32_t frames)
    {
        engine::AudioBuffer& buffer = *sources[port]->getBuffer();
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            buffer.getSamples()[frame] = values[start + frame];
        }
        buffer.setStride(1);
    }
    /// One block; answers the output's first frames.
    std::vector<float> run(std::uint32_t frames, bool displayTick = false)
    {
        context.blockFrames = frames;
        context.displayTick = displayTick;
        const engine::tests::AllocationCounter counter;
        processor->getProcessFunc()(&context);
        allocations += counter.getCount();
        const float* out = static_cast<engine::AudioOutport*>(processor->getOutport(0))->getBuffer()->getSamples();
        return {out, out + frames};
    }

    engine::tests::TestEngine engine;
    std::unique_ptr<DynamicsGainComputerAtomProcessor> processor;
    std::array<std::unique_ptr<engine::AudioOutport>, PORTS> sources;
    engine::Context context;
    std::size_t allocations = 0;
};

/// One case of the kernels' facts: which knees are per sample and which slopes are the constant 0.
struct KernelCase {
    bool lowKneeSignal;
    bool highKneeSignal;
    bool lowZero;
    bool highZero;
};

TEST(GainComputerTest, EveryKernelFollowsTheCurveFromMinusEightyToZeroDecibels)
{
    constexpr std::size_t LEVELS = 321; // -80 … 0 in 0.25 dB
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
        const KernelCase kernel{(slot & 1u) == 0, (slot & 2u) == 0, (slot & 4u) != 0, (slot & 8u) != 0};
        SCOPED_TRACE(testing::Message() << "kernel " << slot);
        GainComputerRig rig;
        std::vector<float> levels, lowKnees, highKnees;
        for (std::size_t k = 0; k < LEVELS; ++k) {
            levels.push_back(-80.0f + 0.25f * static_cast<float>(k));
            lowKnees.push_back(static_cast<float>(k % 13) - 2.0f); // hard (≤ 0) and soft widths
            highKnees.push_back(static_cast<float>(k % 7) * 1.5f);
        }
        std::array<float, PORTS> in{};
        in[LOW_T] = -50.0f;
        in[LOW_S] = kernel.lowZero ? 0.0f : -1.5f;
        in[LOW_K] = 4.0f;
        in[HIGH_T] = -24.0f;
        in[HIGH_S] = kernel.highZero ? 0.0f : 0.75f;
        in[HIGH_K] = 6.0f;
        // A side whose slope is 0 is never computed: a NaN threshold there cannot reach the output.
        rig.constant(LOW_T, kernel.lowZero ? std::numeric_limits<float>::quiet_NaN() : in[LOW_T]);
        rig.constant(LOW_S, in[LOW_S]);
        rig.constant(HIGH_T, kernel.highZero ? std::numeric_limits<float>::quiet_NaN() : in[HIGH_T]);
        rig.constant(HIGH_S, in[HIGH_S]);
        rig.constant(LOW_K, in[LOW_K]);
        rig.constant(HIGH_K, in[HIGH_K]);
        for (std::size_t start = 0; start < LEVELS; start += BLOCK) {
            const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(BLOCK, LEVELS - start));
            rig.signal(LEVEL, levels, start, frames);
            if (kernel.lowKneeSignal) {
                rig.signal(LOW_K, lowKnees, start, frames);
            }
            if (kernel.highKneeSignal) {
                rig.signal(HIGH_K, highKnees, start, frames);
            }
            const std::vector<float> out = rig.run(frames);
            for (std::uint32_t frame = 0; frame < frames; ++frame) {
                in[LEVEL] = levels[start + frame];
                if (kernel.lowKneeSignal) {
                    in[LOW_K] = lowKnees[start + frame];
                }
                if (kernel.highKneeSignal) {
                    in[HIGH_K] = highKnees[start + frame];
                }
                const double expected = factorModel(in);
                if (kernel.lowZero && kernel.highZero) {
                    ASSERT_EQ(out[frame], 1.0f) << "frame " << start + frame;
                } else {
                    ASSERT_NEAR(out[frame], expected, expected * 0x1.0p-20) << "level " << in[LEVEL];
                }
            }
        }
        EXPECT_EQ(rig.allocations, 0u);
    }
}

TEST(GainComputerTest, WorkedExamplesHoldInBlocksOfOneTwelveAndTheWholeBlock)
{
    struct Example {
        std::array<float, PORTS> in; // the level, then the six settings
        double decibels;
    };
    const Example examples[] = {
        // Upper knee 6 dB at -20 with slope 0.5: flat to -26, -0.75 dB at the threshold, the straight line from -14.
        {{-26.0f, 0, 0, 0, -20.0f, 0.5f, 6.0f}, 0.0},
        {{-30.0f, 0, 0, 0, -20.0f, 0.5f, 6.0f}, 0.0},
        {{-20.0f, 0, 0, 0, -20.0f, 0.5f, 6.0f}, -0.75},
        {{-14.0f, 0, 0, 0, -20.0f, 0.5f, 6.0f}, -3.0},
        {{-4.0f, 0, 0, 0, -20.0f, 0.5f, 6.0f}, -8.0},
        // The lower side alone, slope 1 below -40, hard knee: +10 dB at -50, 0 dB at -30.
        {{-50.0f, -40.0f, 1.0f, 0, 0, 0, 0}, 10.0},
        {{-30.0f, -40.0f, 1.0f, 0, 0, 0, 0}, 0.0},
        // Knees of 0 and -1 are hard: ratio 4 above -20 at -8 dB gives -9 dB; an expander at -70 gives -20 dB.
        {{-8.0f, 0, 0, 0, -20.0f, 0.75f, 0.0f}, -9.0},
        {{-8.0f, 0, 0, 0, -20.0f, 0.75f, -1.0f}, -9.0},
        {{-20.0f, 0, 0, 0, -20.0f, 0.75f, -1.0f}, 0.0},
        {{-70.0f, -60.0f, -2.0f, 0.0f, 0, 0, 0}, -20.0},
        {{-60.0f, -60.0f, -2.0f, -1.0f, 0, 0, 0}, 0.0},
    };
    for (const std::uint32_t frames : {1u, 12u, 256u}) {
        for (const Example& example : examples) {
            SCOPED_TRACE(testing::Message() << frames << " frames, level " << example.in[LEVEL]);
            GainComputerRig rig;
            for (std::uint32_t port = 0; port < PORTS; ++port) {
                rig.constant(port, example.in[port]);
            }
            const double expected = std::pow(10.0, example.decibels / 20.0);
            for (int block = 0; block < 3; ++block) {
                const std::vector<float> out = rig.run(frames);
                for (const float value : out) {
                    ASSERT_NEAR(value, expected, expected * 0x1.0p-20);
                }
            }
        }
    }
}

/// The processor owned by a node whose helper publishes into a local slot.
struct RangeRig : GainComputerRig {
    explicit RangeRig(bool withHelper = true)
        : helper(withHelper ? new core::EngineSharedMemoryHelperNode(nullptr) : nullptr), node(nullptr, helper.get())
    {
        if (helper != nullptr) {
            helper->setSlotAddress(slot);
        }
        processor->setOwner(&node);
    }
    void publishing(bool on)
    {
        engine::Arguments arguments;
        arguments.addBool(on);
        helper->handleMessage(core::EngineAnalysisHelperNode::PUBLISHING_MESSAGE, &arguments);
    }
    void levels(float first, float step, std::uint32_t frames)
    {
        // The buffer's frames past the block hold a loud level, which the range must never see.
        std::vector<float> values(BLOCK, 50.0f);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            values[frame] = first + step * static_cast<float>(frame);
        }
        signal(LEVEL, values, 0, BLOCK);
    }

    float slot[2] = {-7.0f, -7.0f};
    std::unique_ptr<core::EngineSharedMemoryHelperNode> helper;
    TransferFunctionAtomAtomNode node;
};

TEST(GainComputerTest, PublishesTheLevelRangeOfEveryBlockSinceTheLastTick)
{
    RangeRig rig;
    rig.publishing(true);
    // Four blocks, the fourth a display tick: the range spans them all; a partial last vector adds no spare floats.
    const float firsts[] = {-30.0f, -60.0f, -10.0f, -20.0f};
    for (int block = 0; block < 4; ++block) {
        rig.levels(firsts[block], 0.01f, 13);
        rig.run(13, block == 3);
        if (block < 3) {
            EXPECT_EQ(rig.slot[0], -7.0f) << "nothing written before the tick";
        }
    }
    EXPECT_EQ(rig.slot[0], -60.0f);
    EXPECT_FLOAT_EQ(rig.slot[1], -10.0f + 0.12f);
    // It starts again after the publication.
    rig.levels(-40.0f, 0.5f, 8);
    rig.run(8, true);
    EXPECT_EQ(rig.slot[0], -40.0f);
    EXPECT_EQ(rig.slot[1], -36.5f);
    EXPECT_EQ(rig.processor->getRunningMin(), DynamicsGainComputerAtomProcessor::RANGE_START_MIN);

    // Not publishing: nothing written, and the range restarts every block.
    rig.slot[0] = rig.slot[1] = -7.0f;
    rig.publishing(false);
    rig.levels(-90.0f, 0.0f, 8);
    rig.run(8, true);
    EXPECT_EQ(rig.slot[0], -7.0f);
    rig.publishing(true);
    rig.levels(-5.0f, 0.0f, 8);
    rig.run(8, true);
    EXPECT_EQ(rig.slot[0], -5.0f) << "the -90 of the block before the flag is not in the range";

    // A publishing block without its tick keeps the range; stop writes {0, 0} and leaves the range.
    rig.levels(-3.0f, 0.0f, 8);
    rig.run(8);
    rig.processor->stop();
    EXPECT_EQ(rig.slot[0], 0.0f);
    EXPECT_EQ(rig.slot[1], 0.0f);
    EXPECT_EQ(rig.processor->getRunningMin(), -3.0f);
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(GainComputerTest, WithoutAHelperOrASlotNothingIsWrittenAndTheCurveRuns)
{
    RangeRig bare(false);
    bare.constant(HIGH_T, -20.0f);
    bare.constant(HIGH_S, 0.75f);
    bare.constant(LEVEL, -8.0f);
    EXPECT_NEAR(bare.run(16, true)[0], std::pow(10.0, -9.0 / 20.0), 1e-6);
    bare.processor->stop();
    EXPECT_EQ(bare.slot[0], -7.0f);

    RangeRig unslotted;
    unslotted.helper->setSlotAddress(nullptr);
    unslotted.publishing(true);
    unslotted.run(16, true);
    unslotted.processor->stop();
    EXPECT_EQ(unslotted.slot[0], -7.0f);
}

TEST(GainComputerTest, FamilyProcessorsLeaveTheirOutputsAtZero)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    const engine::ProcessorPortLayout layout{0, {0, 0}, {0}};
    std::unique_ptr<engine::Processor> transfer(
        engine::ProcessorCreatorSingleton<TransferFunctionAtomProcessor>::instance().create(layout, {1, 0}));
    std::unique_ptr<engine::Processor> gain(
        engine::ProcessorCreatorSingleton<GainComputerAtomProcessor>::instance().create(layout, {1, 0}));
    std::unique_ptr<engine::Processor> gate(
        engine::ProcessorCreatorSingleton<GateGainComputerAtomProcessor>::instance().create(layout, {1, 0}));
    engine::AudioOutport source(BLOCK, 1);
    source.getBuffer()->setConstant(0.5f);
    engine::Context context;
    context.blockFrames = BLOCK;
    context.sampleRate = RATE;
    for (engine::Processor* processor : {transfer.get(), gain.get(), gate.get()}) {
        processor->connectInport(0, &source);
        processor->refreshProcessFunc();
        processor->runIfChosen(&context);
        const engine::AudioBuffer& out = *static_cast<engine::AudioOutport*>(processor->getOutport(0))->getBuffer();
        EXPECT_TRUE(out.isConstant());
        EXPECT_EQ(out.getSamples()[0], 0.0f);
    }
    EXPECT_FALSE(transfer->getProcessFunc().isNull());
    EXPECT_FALSE(gain->getProcessFunc().isNull());
    EXPECT_TRUE(gate->getProcessFunc().isNull()) << "the gate gain computer never runs";
}

TEST(GainComputerTest, Avx2KernelsGiveTheScalarKernelsBits)
{
    const engine::GainComputerKernelTable& chosen = engine::gainComputerKernels();
    const engine::GainComputerKernelTable& scalar = engine::scalarGainComputerKernels();
    if (&chosen == &scalar) {
        GTEST_SKIP() << "no AVX2 here";
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<float> decibels(-100.0f, 10.0f);
    std::uniform_real_distribution<float> slopes(-3.0f, 3.0f);
    std::uniform_real_distribution<float> knees(-2.0f, 12.0f);
    constexpr std::uint32_t FRAMES = 203;
    alignas(32) std::array<std::array<float, FRAMES + 8>, PORTS> in{};
    for (std::uint32_t frame = 0; frame < FRAMES + 8; ++frame) {
        in[LEVEL][frame] = decibels(random);
        in[LOW_T][frame] = decibels(random);
        in[HIGH_T][frame] = decibels(random);
        in[LOW_S][frame] = slopes(random);
        in[HIGH_S][frame] = slopes(random);
        in[LOW_K][frame] = knees(random);
        in[HIGH_K][frame] = knees(random);
    }
    in[LEVEL][17] = std::numeric_limits<float>::quiet_NaN();
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
        alignas(32) float a[FRAMES + 8];
        alignas(32) float b[FRAMES + 8];
        float rangeA[2] = {1e6f, -1e6f};
        float rangeB[2] = {1e6f, -1e6f};
        engine::GainComputerRun run;
        run.level = {in[LEVEL].data(), 1};
        run.lowThreshold = {in[LOW_T].data(), 1};
        run.lowSlope = {in[LOW_S].data(), 1};
        run.lowKnee = {in[LOW_K].data(), (slot & 1u) != 0 ? 0u : 1u};
        run.highThreshold = {in[HIGH_T].data(), 1};
        run.highSlope = {in[HIGH_S].data(), 1};
        run.highKnee = {in[HIGH_K].data(), (slot & 2u) != 0 ? 0u : 1u};
        run.frames = FRAMES;
        run.output = a;
        run.range = rangeA;
        chosen.loops[slot](run);
        run.output = b;
        run.range = rangeB;
        scalar.loops[slot](run);
        EXPECT_EQ(std::memcmp(a, b, sizeof(float) * FRAMES), 0) << "kernel " << slot;
        EXPECT_EQ(std::memcmp(rangeA, rangeB, sizeof rangeA), 0) << "kernel " << slot;
        float highest = -1e6f;
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            highest = in[LEVEL][frame] > highest ? in[LEVEL][frame] : highest;
        }
        EXPECT_EQ(rangeA[1], highest) << "the NaN is left out, the spare frames are not read";
    }
}

} // namespace
} // namespace kst::common_atoms
