// The math atoms' processors against a plain model in long double: e^x, ln x and sin x over a million arguments
// each within 2^−21, their edges, a constant input costing one vector and giving a constant; the range limit over
// mono and widened signals, constant pairs, NaN samples and channel pairs that cannot meet; the domain converter's
// conversions of the whole table, round trips between every pair of domains, equal domains, its two messages and
// the ordinals that name no domain; and an input narrower or wider than the output.
#include "engine/atoms/MathAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/node/ValueConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::tests::audioPortCode;
using engine::tests::ProcessorHarness;
using engine::tests::Recording;

// Runs the math processors on known inputs and compares what they put out with the same functions
// computed in long double. A test makes a processor for given channel counts, sets its domains if
// it is a converter, and passes it to the shared run helper, which connects the sources, chooses
// the process function and records the output. The recording belongs to the harness, so the
// harness has to outlive every use of it, and further blocks run on the same harness extend it.
// The converter tests rest on a pair of model functions that go to and from linear values, and the
// last test calls the shared buffer conversion directly.
constexpr engine::tests::TestSetup SETUP{48000.0, 256, 0};
// Compares unequal to everything, itself included, so tests that expect it must ask std::isnan.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Makes a P through its creator, with one audio inport for each entry of inputChannels and a
// single audio outport. The creator hands back an owning base pointer; the cast relies on the
// creator for P making exactly a P.
template <class P>
std::unique_ptr<P> make(std::vector<std::uint32_t> inputChannels, std::uint32_t outputChannels)
{
    std::vector<std::int32_t> codes;
    for (const std::uint32_t channels : inputChannels) {
        codes.push_back(audioPortCode(channels));
    }
    return std::unique_ptr<P>(static_cast<P*>(
        engine::ProcessorCreatorSingleton<P>::instance().create({0, codes, {audioPortCode(outputChannels)}})));
}

// The live buffer behind outport 0, which shows what a recording does not: the constant form and
// the raw floats as the last block left them.
const engine::AudioBuffer& outputOf(engine::Processor& processor)
{
    return *static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
}

/// One input of a processor under test: constant values (one per channel) or per-sample frames.
struct Input {
    std::uint32_t channels;
    // Frame after frame with the channels side by side, or just one frame when constant is set.
    std::vector<float> samples;
    bool constant = false;
};

Input constant(std::vector<float> values)
{
    // Counted before values is moved from; afterwards its size could no longer be relied on.
    const auto channels = static_cast<std::uint32_t>(values.size());
    return {channels, std::move(values), true};
}

/// Connects the inputs, runs frames and answers the output's recording.
const Recording& run(ProcessorHarness& harness, engine::Processor& processor, const std::vector<Input>& inputs,
                     std::uint32_t outputChannels, std::uint64_t frames)
{
    // The position in the list is the inport number, so for the range limit the order is signal,
    // lower limit, upper limit.
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const Input& input = inputs[k];
        processor.connectInport(static_cast<std::uint32_t>(k), input.constant
                                                                   ? &harness.addConstantSource(input.samples)
                                                                   : &harness.addAudioSource(input.channels, input.samples));
    }
    // Comes after the connections, so that the function is chosen with all inputs in place.
    // Channel counts that cannot meet must still give a function, one that writes silence.
    processor.refreshProcessFunc();
    EXPECT_FALSE(processor.getProcessFunc().isNull());
    // Recording is set up before the first block, so frame 0 of the run is frame 0 of the
    // recording.
    const Recording& out = harness.record(*processor.getOutport(0), outputChannels);
    harness.run(processor, frames);
    // Processing may not allocate in any of the cases that pass through here.
    EXPECT_EQ(harness.getProcessAllocations(), 0u);
    // A reference into the harness: it also shows the frames of later runs, and it dies with the
    // harness.
    return out;
}

// Both ends are included, hence the division by count - 1; count must be at least 2. From -80 to
// 80 in a million values the step is 160 / 999999, about 0.00016.
std::vector<float> evenlySpread(double from, double to, std::size_t count)
{
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<float>(from + (to - from) * static_cast<double>(i) / static_cast<double>(count - 1));
    }
    return values;
}

using ProcessorMaker = std::function<std::unique_ptr<engine::Processor>(std::uint32_t in, std::uint32_t out)>;

// Hides the processor type behind one signature, so that a table of cases can mix processors. It
// suits processors with a single input.
template <class P>
ProcessorMaker maker()
{
    return [](std::uint32_t in, std::uint32_t out) -> std::unique_ptr<engine::Processor> {
        return make<P>({in}, out);
    };
}

/// The relative error, measured against at least floor where the function passes 0.
double errorOf(float value, long double expected, long double floor)
{
    // The subtraction is done in long double, so it adds no single-precision rounding of its own.
    // With floor 0.001, an expected 0.000001 missed by 1e-10 counts as 1e-7 instead of 1e-4. With
    // floor 0 the measure is purely relative, and expected must not be 0.
    return static_cast<double>(std::fabs(value - expected) / std::max(std::fabs(expected), floor));
}

TEST(MathAtomProcessorsTest, ExpLnAndSinOfAMillionArgumentsAreWithin21BitsOfTheLongDoubleFunction)
{
    const struct {
        const char* name;
        ProcessorMaker make;
        // A plain function pointer; the lambdas below convert to it because they capture nothing.
        long double (*model)(long double);
        double from;
        double to;
        /// Where the function passes 0 its error is measured against this.
        long double floor;
    } functions[] = {
        {"exp", maker<ExponentialProcessor>(), [](long double x) { return std::exp(x); }, -80.0, 80.0, 0.0L},
        // (0, 10^6]: the grid's first argument is one step above 0.
        {"ln", maker<LogarithmProcessor>(), [](long double x) { return std::log(x); }, 1.0, 1.0e6, 1.0e-30L},
        {"sin", maker<SineProcessor>(), [](long double x) { return std::sin(x); }, -1.0e4, 1.0e4, 1.0e-3L},
    };
    constexpr std::size_t COUNT = 1'000'000;
    for (const auto& function : functions) {
        SCOPED_TRACE(function.name);
        std::vector<float> arguments = evenlySpread(function.from, function.to, COUNT);
        // For ln the grid is 1, 2, 3 and so on up to 1,000,000, whole numbers that a float holds
        // exactly. At the first one the expected value is 0, and the floor of 1e-30 then leaves
        // room for practically nothing but an exact 0.
        if (std::string(function.name) == "ln") {
            for (std::size_t i = 0; i < COUNT; ++i) {
                arguments[i] = static_cast<float>(1.0e6 * static_cast<double>(i + 1) / COUNT);
            }
        }
        ProcessorHarness harness(SETUP);
        const auto processor = function.make(1, 1);
        // All arguments go through one processor in one run, so out.samples[i] answers
        // arguments[i].
        const Recording& out = run(harness, *processor, {{1, arguments}}, 1, COUNT);
        double worst = 0.0;
        float worstArgument = 0.0f;
        for (std::size_t i = 0; i < COUNT; ++i) {
            // The model receives the float argument the processor saw, not the grid's double, so
            // rounding the argument is not counted as an error of the function.
            const double error = errorOf(out.samples[i], function.model(arguments[i]), function.floor);
            if (!(error <= worst)) {
                worst = error;
                worstArgument = arguments[i];
            }
        }
        // 2^-21 is about 4.8e-7.
        EXPECT_LT(worst, std::ldexp(1.0, -21)) << "at " << worstArgument;
        // An input that varies must not be reported as constant.
        EXPECT_FALSE(out.constantBlocks[0]);
    }
}

TEST(MathAtomProcessorsTest, EdgesOfTheFunctionsAndConstantInputsGiveOneSpreadVector)
{
    const struct {
        const char* name;
        ProcessorMaker make;
        Input input;
        std::uint32_t outputChannels;
        // Frame by frame from the start of the run; frames beyond the list are not checked. In the
        // widened 4-channel case the first four values are frame 0 and the next four are frame 1.
        std::vector<float> expected;
        /// The first 8 floats of the output buffer, bit for bit, when the output is constant.
        std::vector<float> vector;
    } cases[] = {
        {"exp of a constant 0", maker<ExponentialProcessor>(), constant({0.0f}), 1, {1.0f},
         std::vector<float>(8, 1.0f)},
        {"sin of a constant -0 is +0", maker<SineProcessor>(), constant({-0.0f}), 1, {0.0f},
         std::vector<float>(8, 0.0f)},
        {"exp of a constant stereo frame", maker<ExponentialProcessor>(), constant({0.0f, 1.0f}), 2,
         {1.0f, std::exp(1.0f)}, {1.0f, std::exp(1.0f), 1.0f, std::exp(1.0f), 1.0f, std::exp(1.0f), 1.0f,
                                  std::exp(1.0f)}},
        {"ln of 0, -1, +inf and 1", maker<LogarithmProcessor>(), {1, {0.0f, -1.0f, INF, 1.0f}}, 1,
         {-INF, NaN, INF, 0.0f}, {}},
        {"exp of -inf, +inf and NaN", maker<ExponentialProcessor>(), {1, {-INF, INF, NaN}}, 1, {0.0f, INF, NaN}, {}},
        {"sin of NaN and inf", maker<SineProcessor>(), {1, {NaN, INF, -INF}}, 1, {NaN, NaN, NaN}, {}},
        {"1/x of 0, -0, 4 and inf", maker<ReciprocalProcessor>(), {1, {0.0f, -0.0f, 4.0f, INF}}, 1,
         {INF, -INF, 0.25f, 0.0f}, {}},
        {"1/x of a constant keeps it constant", maker<ReciprocalProcessor>(), constant({-8.0f}), 1, {-0.125f},
         std::vector<float>(8, -0.125f)},
        {"a mono input is widened to every channel", maker<ExponentialProcessor>(), {1, {0.0f, 2.0f}}, 4,
         {1.0f, 1.0f, 1.0f, 1.0f, std::exp(2.0f), std::exp(2.0f), std::exp(2.0f), std::exp(2.0f)}, {}},
        {"a mono constant is widened", maker<ReciprocalProcessor>(), constant({2.0f}), 2, {0.5f, 0.5f},
         std::vector<float>(8, 0.5f)},
        {"a stereo input into a 4-channel output is silent", maker<SineProcessor>(), {2, {1.0f, 1.0f}}, 4,
         {0.0f, 0.0f, 0.0f, 0.0f}, std::vector<float>(8, 0.0f)},
        {"a 4-channel input into a stereo output is silent", maker<ReciprocalProcessor>(), constant({1, 2, 3, 4}), 2,
         {0.0f, 0.0f}, std::vector<float>(8, 0.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorHarness harness(SETUP);
        const auto processor = c.make(c.input.channels, c.outputChannels);
        const Recording& out = run(harness, *processor, {c.input}, c.outputChannels, 256);
        // Channel counts that cannot meet expect zeros here and a constant buffer below, even
        // where the input varies from sample to sample.
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(out.samples[i])) << i;
            } else {
                // Allows a few units in the last place and takes -0 for +0, so the sign of a zero
                // is left to the bit comparison below.
                EXPECT_FLOAT_EQ(out.samples[i], c.expected[i]) << i;
            }
        }
        const engine::AudioBuffer& buffer = outputOf(*processor);
        // An empty vector in the table means that the output must not be constant, so each case
        // states one or the other.
        EXPECT_EQ(buffer.isConstant(), !c.vector.empty());
        for (std::size_t i = 0; i < c.vector.size(); ++i) {
            // Compares bits because == cannot tell -0 from +0. All 8 floats count, not just one
            // frame: a constant stereo output repeats its pair four times.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(buffer.getSamples()[i]), std::bit_cast<std::uint32_t>(c.vector[i]))
                << "float " << i << " is " << buffer.getSamples()[i];
        }
    }
}

/// Frame-major samples of a signal of channels channels, a different sequence for each seed.
std::vector<float> signal(std::uint32_t channels, std::uint32_t frames, std::uint32_t seed)
{
    // The same seed gives the same sequence, so inputs that should differ within a case need
    // different seeds.
    return engine::tests::makeNoise(static_cast<std::size_t>(channels) * frames, seed, 2.0f);
}

/// The input's sample at a frame for a channel of a wider output.
float sampleOf(const Input& input, std::size_t frame, std::uint32_t channel)
{
    // A constant has only frame 0, and a mono input answers channel 0 for every channel. Channel 1
    // of frame 3 in a stereo signal is sample 3 * 2 + 1 = 7.
    const std::size_t at = input.constant ? 0 : frame * input.channels;
    return input.samples[at + (input.channels == 1 ? 0 : channel)];
}

TEST(MathAtomProcessorsTest, LimitRangeHoldsTheSignalBetweenItsLimitsInEverySupportedChannelPair)
{
    // Two runs of 256 frames' length, so the constant flag of the second block can be read below.
    constexpr std::uint32_t FRAMES = 512;
    std::vector<float> withNaN = signal(1, FRAMES, 3);
    // One NaN falls in the first 256 frames and one in the second, so the rule is tried in both.
    withNaN[7] = NaN;
    withNaN[300] = NaN;
    const struct {
        std::string name;
        std::vector<Input> inputs;
        std::uint32_t outputChannels;
        bool constant;
    } cases[] = {
        {"0..1 on a per-sample mono signal", {{1, signal(1, FRAMES, 1)}, constant({0.0f}), constant({1.0f})}, 1, false},
        {"stereo signal, mono lower limit", {{2, signal(2, FRAMES, 1)}, {1, signal(1, FRAMES, 2)}, constant({0.5f})},
         2, false},
        {"mono signal, 2-channel lower limit", {{1, signal(1, FRAMES, 1)}, {2, signal(2, FRAMES, 2)}, constant({0.5f})},
         2, false},
        {"4-channel signal, mono lower limit", {{4, signal(4, FRAMES, 1)}, constant({-0.5f}), {1, signal(1, FRAMES, 4)}},
         4, false},
        {"mono signal, 4-channel lower limit", {{1, signal(1, FRAMES, 1)}, {4, signal(4, FRAMES, 2)}, constant({0.5f})},
         4, false},
        {"8-channel signal, mono lower limit", {{8, signal(8, FRAMES, 1)}, {1, signal(1, FRAMES, 2)}, constant({0.5f})},
         8, false},
        {"mono signal, 8-channel limits", {{1, signal(1, FRAMES, 1)}, {8, signal(8, FRAMES, 2)}, {8, signal(8, FRAMES, 5)}},
         8, false},
        {"a per-sample upper limit over a constant maximum", {constant({-1.0f}), constant({0.25f}), {1, signal(1, FRAMES, 6)}},
         1, false},
        {"a constant pair and a constant limit", {constant({0.3f, 2.0f}), constant({-1.0f}), constant({1.5f})}, 2,
         true},
        {"a NaN sample takes the lower limit", {{1, withNaN}, constant({-0.5f}), constant({0.5f})}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessorHarness harness(SETUP);
        const auto processor = make<LimitRangeProcessor>(
            {c.inputs[0].channels, c.inputs[1].channels, c.inputs[2].channels}, c.outputChannels);
        const Recording& out = run(harness, *processor, c.inputs, c.outputChannels, FRAMES);
        for (std::size_t frame = 0; frame < FRAMES; ++frame) {
            for (std::uint32_t channel = 0; channel < c.outputChannels; ++channel) {
                // std::fmax returns the other operand when one is NaN, which is how a NaN sample
                // becomes the lower limit, -0.5 in the last case. The order of the two steps
                // matters too: the upper limit is applied last and wins where the limits cross, so
                // a lower limit of 0.8 under an upper one of 0.5 gives 0.5.
                float limited = std::fmax(sampleOf(c.inputs[0], frame, channel), sampleOf(c.inputs[1], frame, channel));
                limited = std::fmin(limited, sampleOf(c.inputs[2], frame, channel));
                // Exact equality, since limiting only selects one of its inputs and never computes
                // a new value. The assertion stops at the first wrong sample instead of reporting
                // hundreds.
                ASSERT_EQ(out.at(frame, channel), limited) << "frame " << frame << ", channel " << channel;
            }
        }
        // Constant only if all three inputs are; one varying limit is enough to make the output
        // vary.
        EXPECT_EQ(out.constantBlocks[1], c.constant);
    }

    // Stereo with 4 channels cannot meet: the output is a constant 0, whatever the block before held.
    ProcessorHarness harness(SETUP);
    // Only the signal fails to fit, since the 4-channel lower limit matches the output and the
    // mono upper limit widens. Limiting these inputs would give 3 or 4, so the zeros can only come
    // from the silent path.
    const auto processor = make<LimitRangeProcessor>({2, 4, 1}, 4);
    const Recording& out =
        run(harness, *processor, {constant({3.0f, 3.0f}), constant({1, 2, 3, 4}), constant({9.0f})}, 4, 256);
    EXPECT_EQ(out.samples, std::vector<float>(4 * 256, 0.0f));
    EXPECT_TRUE(outputOf(*processor).isConstant());
}

// The conversion table with its single-precision constants, in long double.
long double toLinear(std::uint32_t domain, long double x, long double rate)
{
    // Worked values: domain 1 takes -20 to exp(-2.3025851) = 0.1, domain 2 takes 69 to
    // exp(3.985596 + 2.101178) = 440, and domain 6 takes 12 to exp(0.693147) = 2. Domain 8 needs
    // the sample rate and an x between 0 and 1 for a positive result. Domain 0 and ordinals
    // outside the table return x unchanged.
    switch (domain) {
    case 1: return std::exp(0.115129255L * x);
    case 2: return std::exp(0.057762265L * x + 2.1011784L);
    case 3: return std::exp(2.3025851L * x);
    case 4: return 1.0L / x;
    case 5: return x * x * x;
    case 6: return std::exp(0.057762265L * x);
    case 7: return std::exp(x);
    case 8: return -6.9077554L / (rate * std::log(x));
    default: return x;
    }
}

long double fromLinear(std::uint32_t domain, long double v, long double rate)
{
    // Each case undoes the one with the same number in toLinear: 440 gives 17.31234 * 6.086775 -
    // 36.37632 = 69 in domain 2. Domain 1 alone has a floor, which turns an input of 0 into 20 *
    // -15 = -300 instead of minus infinity. In domain 8, v = 0.0005 at 48000 gives exp(-6.9077554
    // / 24), about 0.75.
    switch (domain) {
    case 1: return 20.0L * std::log10(std::max(v, static_cast<long double>(1.0e-15f)));
    case 2: return 17.31234L * std::log(v) - 36.37632L;
    case 3: return std::log10(v);
    case 4: return 1.0L / v;
    case 5: return std::cbrt(v);
    case 6: return 17.31234L * std::log(v);
    case 7: return std::log(v);
    case 8: return std::exp(-6.9077554L / (v * rate));
    default: return v;
    }
}

// Ordinals 0 to 8, with 0 for linear; 9 and -1 are the ones used below as naming no domain.
constexpr std::uint32_t DOMAINS = 9;
// Linear values inside every domain, away from the ones that map to 0, and short enough as 60 dB decay times
// that the per-sample factor keeps its digits.
const std::vector<long double> LINEAR_VALUES = {5.0e-4L, 1.1e-3L, 2.3e-3L, 4.7e-3L};

/// The converter's output for one per-sample mono input.
std::vector<float> converted(std::int32_t source, std::int32_t destination, const std::vector<float>& input)
{
    ProcessorHarness harness(SETUP);
    const auto converter = make<DomainConverterAtomProcessor>({1}, 1);
    // Set before the run, so the first block already converts with these domains.
    converter->setDomains(source, destination);
    const Recording& out = run(harness, *converter, {{1, input}}, 1, input.size());
    // Returns a copy, as the recording goes away with the local harness.
    return out.samples;
}

TEST(MathAtomProcessorsTest, TheConverterFollowsTheTableBothWaysAndRoundTripsBetweenEveryPairOfDomains)
{
    const long double rate = SETUP.sampleRate;
    // Starts at 1 because linear to linear would only test a copy.
    for (std::uint32_t domain = 1; domain < DOMAINS; ++domain) {
        SCOPED_TRACE(domain);
        std::vector<float> linear;
        std::vector<float> values;
        for (const long double v : LINEAR_VALUES) {
            linear.push_back(static_cast<float>(v));
            // Rounded to float here, and toLinear is later given this rounded value, so the
            // comparison leaves out the rounding of the input.
            values.push_back(static_cast<float>(fromLinear(domain, v, rate)));
        }
        const std::vector<float> from = converted(0, static_cast<std::int32_t>(domain), linear);
        const std::vector<float> to = converted(static_cast<std::int32_t>(domain), 0, values);
        for (std::size_t i = 0; i < linear.size(); ++i) {
            // With a floor of 1, results smaller than 1 are judged by their absolute error, such
            // as the cube root of 0.0005, about 0.079. The opposite direction below uses floor 0,
            // because its results are small linear values that an absolute measure would hardly
            // test.
            EXPECT_LT(errorOf(from[i], fromLinear(domain, linear[i], rate), 1.0L), 4.0e-6) << linear[i];
            EXPECT_LT(errorOf(to[i], toLinear(domain, values[i], rate), 0.0L), 4.0e-6) << values[i];
        }
    }
    for (std::uint32_t a = 0; a < DOMAINS; ++a) {
        for (std::uint32_t b = 0; b < DOMAINS; ++b) {
            SCOPED_TRACE(std::to_string(a) + " to " + std::to_string(b) + " and back");
            std::vector<float> values;
            for (const long double v : LINEAR_VALUES) {
                values.push_back(static_cast<float>(fromLinear(a, v, rate)));
            }
            const auto ordinal = [](std::uint32_t d) { return static_cast<std::int32_t>(d); };
            // The inner call goes from a to b and the outer one back to a. With a = 1 and b = 5,
            // -66.02 becomes 0.0794 and must return as -66.02. The limit is wider than for a
            // single conversion because the errors of both add up.
            const std::vector<float> back = converted(ordinal(b), ordinal(a), converted(ordinal(a), ordinal(b), values));
            for (std::size_t i = 0; i < values.size(); ++i) {
                EXPECT_LT(errorOf(back[i], values[i], 0.0L), 1.0e-5) << values[i] << " came back as " << back[i];
            }
        }
    }
}

TEST(MathAtomProcessorsTest, TheConvertersEdgesMessagesAndOrdinalsThatNameNoDomain)
{
    const struct {
        const char* name;
        std::int32_t source;
        std::int32_t destination;
        float input;
        float expected;
        // An absolute tolerance scaled to the expected value; 0 demands an exact copy.
        float tolerance;
    } cases[] = {
        {"decibel to linear of -6.0206", 1, 0, -6.0206f, 0.5f, 1.0e-5f},
        {"linear to decibel of 0", 0, 1, 0.0f, -300.0f, 1.0e-3f},
        {"pitch 69 to linear", 2, 0, 69.0f, 440.0f, 1.0e-4f},
        {"linear 440 to pitch", 0, 2, 440.0f, 69.0f, 1.0e-4f},
        {"pitch_relative 12 to linear", 6, 0, 12.0f, 2.0f, 1.0e-6f},
        {"equal domains copy", 5, 5, -1.25f, -1.25f, 0.0f},
        {"linear to an unknown destination gives the input", 0, 9, 0.75f, 0.75f, 0.0f},
        {"an unknown source to an unknown destination gives the input", -1, 9, 0.75f, 0.75f, 0.0f},
        {"an unknown source counts as linear", 9, 1, 0.1f, -20.0f, 1.0e-5f},
        {"decibel to an unknown destination gives the linear value", 1, -1, -20.0f, 0.1f, 1.0e-7f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Constant and varying inputs must agree on the value, and the output must keep the form
        // of its input.
        for (const bool isConstant : {false, true}) {
            ProcessorHarness harness(SETUP);
            const auto converter = make<DomainConverterAtomProcessor>({1}, 1);
            converter->setDomains(c.source, c.destination);
            const Input input = isConstant ? constant({c.input}) : Input{1, std::vector<float>(256, c.input)};
            const Recording& out = run(harness, *converter, {input}, 1, 256);
            // The last frame of the block, so a conversion that stopped early would show.
            EXPECT_NEAR(out.at(255), c.expected, c.tolerance) << (isConstant ? "constant" : "per-sample");
            EXPECT_EQ(out.constantBlocks[0], isConstant);
        }
    }

    {
        // The copy of a constant takes the output form too: −0 becomes +0 in all 8 places.
        ProcessorHarness harness(SETUP);
        const auto converter = make<DomainConverterAtomProcessor>({1}, 1);
        converter->setDomains(3, 3);
        run(harness, *converter, {constant({-0.0f})}, 1, 256);
        const float* samples = outputOf(*converter).getSamples();
        // The test is on the bits, as -0 == 0 would pass.
        EXPECT_TRUE(std::all_of(samples, samples + 8, [](float s) { return std::bit_cast<std::uint32_t>(s) == 0u; }));
    }

    // Messages 0 and 1 act in the next block; one of another id or without an int32 changes nothing.
    ProcessorHarness harness(SETUP);
    const auto converter = make<DomainConverterAtomProcessor>({1}, 1);
    // No domains are set here, so the output 2 equals the input: a new converter passes values
    // through.
    const Recording& out = run(harness, *converter, {constant({2.0f})}, 1, 256);
    EXPECT_EQ(out.at(0), 2.0f);
    engine::Arguments decibel;
    decibel.addInt32(1);
    converter->handleMessage(DomainConverterAtomProcessor::DESTINATION_DOMAIN_MESSAGE, &decibel);
    harness.run(*converter, 256);
    // Frame 256 is the first one after the message, so the new destination holds from the very
    // start of the block: 20 * log10(2) is about 6.02.
    EXPECT_NEAR(out.at(256), 20.0f * std::log10(2.0f), 1.0e-5f);
    engine::Arguments log;
    log.addInt32(7);
    converter->handleMessage(DomainConverterAtomProcessor::SOURCE_DOMAIN_MESSAGE, &log);
    engine::Arguments other;
    other.addInt32(3);
    // This and the two calls after it must be ignored. The int32 3 comes under an id the converter
    // does not know, the double comes under a known id, and the last call has no arguments at all.
    converter->handleMessage(2, &other);
    engine::Arguments wrongTag;
    wrongTag.addDouble(3.0);
    converter->handleMessage(DomainConverterAtomProcessor::SOURCE_DOMAIN_MESSAGE, &wrongTag);
    converter->handleMessage(DomainConverterAtomProcessor::SOURCE_DOMAIN_MESSAGE, nullptr);
    harness.run(*converter, 256);
    // Source 7 makes e^2 out of 2, and 20 * log10(e^2) = 40 / ln(10), about 17.37. Had a 3 been
    // accepted as the source, the linear value would be 100 and the result 40.
    EXPECT_NEAR(out.at(512), 20.0f * 2.0f / std::log(10.0f), 1.0e-4f) << "e^2 in decibels";
    EXPECT_EQ(converter->getSourceDomain(), 7);
    EXPECT_EQ(converter->getDestinationDomain(), 1);
    EXPECT_EQ(harness.getProcessAllocations(), 0u);
}

TEST(MathAtomProcessorsTest, TheConverterWidensAMonoInputAndSilencesOneThatCannotMeetTheOutput)
{
    {
        ProcessorHarness harness(SETUP);
        const auto converter = make<DomainConverterAtomProcessor>({1}, 2);
        converter->setDomains(1, 0);
        // Two mono frames, 0 and -20, become 1 and 0.1, each the same in both output channels.
        const Recording& out = run(harness, *converter, {{1, {0.0f, -20.0f}}}, 2, 256);
        EXPECT_NEAR(out.at(0, 0), 1.0f, 1.0e-6f);
        EXPECT_NEAR(out.at(0, 1), 1.0f, 1.0e-6f);
        EXPECT_NEAR(out.at(1, 0), 0.1f, 1.0e-7f);
        EXPECT_NEAR(out.at(1, 1), 0.1f, 1.0e-7f);
    }
    ProcessorHarness harness(SETUP);
    const auto converter = make<DomainConverterAtomProcessor>({2}, 4);
    // The domains are left equal here, so the silence does not depend on a conversion taking
    // place.
    const Recording& out = run(harness, *converter, {constant({1.0f, 2.0f})}, 4, 256);
    EXPECT_EQ(out.samples, std::vector<float>(4 * 256, 0.0f));
}

// The shared conversion keeps its constant form through every domain, also when the block is shorter than a
// vector.
TEST(MathAtomProcessorsTest, ConvertValueBufferGivesAConstantForAConstantInEveryPairOfDomains)
{
    // Buffers from allocate are released with std::free, so the pointer carries that as its
    // deleter in place of delete.
    const std::unique_ptr<engine::AudioBuffer, decltype(&std::free)> source(engine::AudioBuffer::allocate(16, 1),
                                                                           &std::free);
    const std::unique_ptr<engine::AudioBuffer, decltype(&std::free)> target(engine::AudioBuffer::allocate(16, 1),
                                                                           &std::free);
    for (std::uint32_t a = 0; a < DOMAINS; ++a) {
        for (std::uint32_t b = 0; b < DOMAINS; ++b) {
            // One linear value, 0.0023, expressed in domain a; whatever a is, the result in domain
            // b must be the same.
            source->setConstant(static_cast<float>(fromLinear(a, 2.3e-3L, SETUP.sampleRate)));
            // The target is reused and the pair before left it constant, so it is reset to make
            // the flag checked below the work of this conversion.
            target->setStride(1);
            // Only 3 frames are asked for, yet the first 8 floats are checked below: a constant
            // has to fill its whole vector, however short the block.
            core::convertValueBuffer(a, b, *target, *source, 3, static_cast<float>(SETUP.sampleRate));
            ASSERT_TRUE(target->isConstant()) << a << " to " << b;
            const float* samples = target->getSamples();
            EXPECT_TRUE(std::all_of(samples, samples + 8, [samples](float s) { return s == samples[0]; }));
            EXPECT_LT(errorOf(samples[0], fromLinear(b, 2.3e-3L, SETUP.sampleRate), 1.0L), 1.0e-5) << a << " to " << b;
        }
    }
}

} // namespace
} // namespace kst::common_atoms
