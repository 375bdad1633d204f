/*
 * Runs the multimode filter on constants, noise and sines and checks its output against exact
 * values, mono reference runs and an analytic response. MultimodeRig wires a processor into a
 * harness: a test connects the signal, cutoff pitch, resonance and five mix gains, and run() then
 * refreshes the process function and records the output. The gains weight the driven input and the
 * four stages after it, so a test can look at one stage alone or build a low-pass, band-pass or
 * high-pass.
 */
#include "engine/processors/MultimodeFilterProcessor.h"

#include "engine/dsp/tests/KernelPathTestSupport.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace engine::tests {

namespace {

using Mix = std::vector<float>;

// The input shaper x - x * x * x / 3456 at x = 1. The input is clamped to 12 in size first, so an
// input of 20 comes out as 12 - 1728 / 3456 = 11.5.
constexpr float SHAPED_ONE = 1.0f - 1.0f / 3456.0f;

/// A multimode filter in a harness, its output recorded; cutoff, resonance and mix gains are constant unless a
/// test connects other sources.
struct MultimodeRig {
    // The eight inport codes stay 0 at any width; the outport code carries the channel count, and
    // the recording has to use the same count.
    MultimodeRig(const TestSetup& setup, std::uint32_t channels)
        : harness(setup),
          processor(ProcessorCreatorSingleton<MultimodeFilterProcessor>::instance().create(
              {0, std::vector<std::int32_t>(8, 0), {audioPortCode(channels)}})),
          output(harness.record(*processor->getOutport(0), channels))
    {
    }

    void connect(std::uint32_t inport, const Outport& source) { processor->connectInport(inport, &source); }
    void connectConstant(std::uint32_t inport, float value) { connect(inport, harness.addConstantSource({value})); }
    /// The signal, the cutoff pitch, the resonance and the five mix gains as constants.
    void connectConstants(std::vector<float> signal, float pitch, float resonance, const Mix& mix)
    {
        connect(MultimodeFilterProcessor::SIGNAL_INPORT, harness.addConstantSource(std::move(signal)));
        connectParameters(pitch, resonance, mix);
    }
    // Pass all five gains: each value fills one inport from FIRST_MIX_INPORT on, and a shorter mix
    // would leave the remaining inports unconnected.
    void connectParameters(float pitch, float resonance, const Mix& mix)
    {
        connectConstant(MultimodeFilterProcessor::PITCH_INPORT, pitch);
        connectConstant(MultimodeFilterProcessor::RESONANCE_INPORT, resonance);
        for (std::uint32_t i = 0; i < mix.size(); ++i) {
            connectConstant(MultimodeFilterProcessor::FIRST_MIX_INPORT + i, mix[i]);
        }
    }
    void run(std::uint64_t frames)
    {
        // The function is chosen here, after the test has made its connections, so connect
        // everything before calling run().
        processor->refreshProcessFunc();
        harness.run(*processor, frames);
    }

    ProcessorHarness harness;
    std::unique_ptr<Processor> processor;
    const Recording& output;
};

TEST(MultimodeFilterProcessorTest, FactoryAndPorts)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<MultimodeFilterProcessor>::instance().getTypeName(),
                 "N6engine24MultimodeFilterProcessorE");
    MultimodeRig rig({48000.0, 64, 0}, 2);
    EXPECT_EQ(rig.processor->getNumInports(), 8u);
    EXPECT_EQ(rig.processor->getNumOutports(), 1u);
    EXPECT_NE(rig.processor->getInport(7), nullptr);
    EXPECT_EQ(rig.processor->getInport(8), nullptr);
    EXPECT_EQ(rig.processor->getOutport(1), nullptr);
    // The code under test sits in the inport list while the outport code stays 0, so
    // getChannelCount follows the first inport. Code 24 yields zero channels without failing at
    // creation.
    for (const auto& [code, channels] : {std::pair{1, 2}, {7, 8}, {4, 1}, {24, 0}}) {
        const std::unique_ptr<Processor> processor(
            ProcessorCreatorSingleton<MultimodeFilterProcessor>::instance().create({0, {code}, {0}}));
        EXPECT_EQ(static_cast<MultimodeFilterProcessor&>(*processor).getChannelCount(), channels) << code;
    }
}

TEST(MultimodeFilterProcessorTest, TheDrivenInputIsClampedAndShapedWithoutResonance)
{
    struct Case {
        float input;
        float expected;
    };
    const Case cases[] = {{1.0f, SHAPED_ONE}, {20.0f, 11.5f}, {-20.0f, -11.5f}, {0.5f, 0.5f - 0.125f / 3456.0f}};
    for (const Case c : cases) {
        forEachSetup([&](const TestSetup& setup) {
            MultimodeRig rig(setup, 1);
            // Only the first gain is set and the resonance is 0, so there is no feedback and the
            // output is the driven input itself, right from the first frame.
            rig.connectConstants({c.input}, 60.0f, 0.0f, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f});
            rig.run(700);
            for (std::size_t frame = 0; frame < rig.output.getFrames(); ++frame) {
                ASSERT_NEAR(rig.output.at(frame), c.expected, 1.0e-6f) << "input " << c.input << ", frame " << frame;
            }
            EXPECT_EQ(rig.harness.getProcessAllocations(), 0u);
        });
    }
}

TEST(MultimodeFilterProcessorTest, AConstantInputSettlesWithEveryStageAtTheDrivenInput)
{
    for (std::uint32_t stage = 1; stage <= 4; ++stage) {
        Mix mix(5, 0.0f);
        mix[stage] = 1.0f;
        MultimodeRig rig({48000.0, 64, 0}, 1);
        // Each stage has unity gain for a constant signal, so it creeps up to its input. At pitch
        // 100, about 2637 Hz, a stage closes some 29 percent of the gap per frame, and 3000 frames
        // leave nothing measurable.
        rig.connectConstants({1.0f}, 100.0f, 0.0f, mix);
        rig.run(3000);
        EXPECT_NEAR(rig.output.at(2999), SHAPED_ONE, 1.0e-6f) << "stage " << stage;
    }
}

// The kernels for 2, 4 and 8 channels run in the unit's vectors: this runs on each build.
class MultimodeFilterPathTest : public KernelPathTest {};

TEST_P(MultimodeFilterPathTest, EveryChannelCountGivesTheBitsOfMonoInstances)
{
    constexpr std::uint64_t FRAMES = 1500;
    std::vector<float> pitches;
    for (std::uint64_t frame = 0; frame < FRAMES; ++frame) {
        pitches.push_back(40.0f + 70.0f * static_cast<float>(frame) / FRAMES);
    }
    const std::vector<float> gains = makeNoise(FRAMES, 99);
    forEachSetup([&](const TestSetup& setup) {
        for (const std::uint32_t channels : {2u, 4u, 8u}) {
            const std::vector<float> signal = makeNoise(FRAMES * channels, channels, 4.0f);
            const auto connect = [&](MultimodeRig& rig, std::vector<float> input, std::uint32_t width) {
                rig.connect(MultimodeFilterProcessor::SIGNAL_INPORT,
                            rig.harness.addAudioSource(width, std::move(input)));
                // The constants for the pitch and the fourth gain are placeholders: the ramp and
                // the noise are connected after them, and must be, or the constants would be the
                // last sources connected.
                rig.connectParameters(0.0f, 0.7f, {0.5f, -1.0f, 2.0f, 0.0f, 1.0f});
                rig.connect(MultimodeFilterProcessor::PITCH_INPORT, rig.harness.addAudioSource(1, pitches));
                rig.connect(MultimodeFilterProcessor::FIRST_MIX_INPORT + 3, rig.harness.addAudioSource(1, gains));
            };
            MultimodeRig wide(setup, channels);
            connect(wide, signal, channels);
            wide.run(FRAMES);
            EXPECT_EQ(wide.harness.getProcessAllocations(), 0u);
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                std::vector<float> mono;
                for (std::uint64_t frame = 0; frame < FRAMES; ++frame) {
                    mono.push_back(signal[frame * channels + channel]);
                }
                MultimodeRig single(setup, 1);
                connect(single, mono, 1);
                single.run(FRAMES);
                for (std::uint64_t frame = 0; frame < FRAMES; ++frame) {
                    // Exact equality demands that the vector kernels do the mono arithmetic in the
                    // same order for each channel; even a harmless regrouping of terms could show
                    // up here.
                    ASSERT_EQ(wide.output.at(frame, channel), single.output.at(frame))
                        << channels << " channels, channel " << channel << ", frame " << frame;
                }
            }
        }
    });
}

ENGINE_INSTANTIATE_KERNEL_PATHS(MultimodeFilterPathTest);

// With a small signal the saturation is negligible and the filter is linear: its gain at a frequency is
// |(m0 + m1·G + … + m4·G⁴)·a / (1 + k(z⁻¹ + z⁻²)G⁴)| with G = g / (1 − (1 − g)z⁻¹) on the unit circle.
TEST(MultimodeFilterProcessorTest, SmallSignalResponseIsTheLinearLadders)
{
    constexpr double RATE = 48000.0;
    constexpr std::size_t PERIOD = 4800;   // the measured frequencies fall on whole cycles of it
    constexpr std::size_t SETTLE = 4 * PERIOD;
    constexpr float PITCH = 81.0f;         // 880 Hz
    struct Mode {
        const char* name;
        Mix mix;
    };
    // The band-pass gains expand 4 * G² * (1 - G)² and the high-pass gains expand (1 - G)⁴, with G
    // the response of one stage.
    const Mode modes[] = {
        {"low-pass", {0, 0, 0, 0, 1}}, {"band-pass", {0, 0, 4, -8, 4}}, {"high-pass", {1, -4, 6, -4, 1}}};
    for (const Mode& mode : modes) {
        for (const float resonance : {0.0f, 0.4f, 0.8f}) {
            for (const int cycles : {30, 88, 200, 700}) {
                const double frequency = RATE * cycles / PERIOD;
                const double omega = 2.0 * std::numbers::pi * frequency / RATE;
                std::vector<float> sine;
                for (std::size_t n = 0; n < SETTLE + PERIOD; ++n) {
                    // At an amplitude of 0.001 the cubic term is about 3e-10 of the signal, so the
                    // linear model holds well within the tolerance. Taking n modulo PERIOD makes
                    // each period repeat exactly.
                    sine.push_back(1.0e-3f * static_cast<float>(std::sin(omega * static_cast<double>(n % PERIOD))));
                }
                MultimodeRig rig({RATE, 256, 0}, 1);
                rig.connect(MultimodeFilterProcessor::SIGNAL_INPORT, rig.harness.addAudioSource(1, sine));
                rig.connectParameters(PITCH, resonance, mode.mix);
                rig.run(sine.size());
                std::complex<double> in;
                std::complex<double> out;
                for (std::size_t n = SETTLE; n < sine.size(); ++n) {
                    // Correlates input and output with one rotating phasor. Over whole cycles
                    // other harmonics and any offset cancel, so out / in is the complex gain at
                    // this frequency alone.
                    const std::complex<double> turn = std::polar(1.0, -omega * static_cast<double>(n));
                    in += static_cast<double>(sine[n]) * turn;
                    out += static_cast<double>(rig.output.at(n)) * turn;
                }
                const double g = 1.0 - std::exp(-2.0 * std::numbers::pi * 8.1757989 * std::exp2(PITCH / 12.0) / RATE);
                const double k = 2.15 * resonance;
                const std::complex<double> z1 = std::polar(1.0, -omega);
                const std::complex<double> stage = g / (1.0 - (1.0 - g) * z1);
                std::complex<double> taps;
                // Horner's scheme, from the fourth stage's gain down to that of the driven input.
                for (int i = 4; i >= 0; --i) {
                    taps = taps * stage + static_cast<double>(mode.mix[static_cast<std::size_t>(i)]);
                }
                const std::complex<double> model =
                    taps * (3.0 / (3.0 - k)) / (1.0 + k * (z1 + z1 * z1) * std::pow(stage, 4));
                const double measuredDb = 20.0 * std::log10(std::abs(out / in));
                EXPECT_NEAR(measuredDb, 20.0 * std::log10(std::abs(model)), 1.0e-3)
                    << mode.name << ", resonance " << resonance << ", " << frequency << " Hz";
            }
        }
    }
}

TEST(MultimodeFilterProcessorTest, StateDecaysToExactZeroUnderTheEnginesControlWord)
{
    // The 1000 values make 500 stereo frames, so frame 400 still lies in the noise and the rest of
    // the run is decay.
    std::vector<float> signal = makeNoise(1000, 3);
    MultimodeRig rig({48000.0, 512, 0}, 2);
    rig.connect(MultimodeFilterProcessor::SIGNAL_INPORT, rig.harness.addAudioSource(2, signal));
    rig.connectParameters(70.0f, 0.6f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    rig.run(200000);
    const std::size_t last = rig.output.getFrames() - 1;
    EXPECT_NE(rig.output.at(400, 0), 0.0f);
    // The comparison is exact on purpose: a decaying state can stall at a tiny subnormal number
    // when rounding returns the same value each frame. It reaches zero if such numbers are
    // flushed.
    EXPECT_EQ(rig.output.at(last, 0), 0.0f);
    EXPECT_EQ(rig.output.at(last, 1), 0.0f);
}

TEST(MultimodeFilterProcessorDeathTest, AnOutputOfNoChannelsIsUnreachable)
{
    ProcessorHarness harness({48000.0, 64, 0});
    const std::unique_ptr<Processor> processor(
        ProcessorCreatorSingleton<MultimodeFilterProcessor>::instance().create({0, {0}, {24}}));
    // Creating the processor with outport code 24 must succeed; the abort belongs to the choice of
    // process function. EXPECT_DEATH runs the call in a child process and matches the pattern
    // against its error output.
    EXPECT_DEATH(processor->refreshProcessFunc(), "\nUnreachable\n");
}

} // namespace

} // namespace engine::tests
