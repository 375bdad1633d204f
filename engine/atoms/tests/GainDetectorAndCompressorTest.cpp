// The gain detector and the feedback compressor against plain models of their loops in the test: the detector's
// peak and mean-square levels with attack and release, its floor, its choice of function as its input changes;
// the compressor's settling, its unsmoothed alternation, its bypass at amount 0, the inports it never reads and
// the threshold of 0 over silence.
#include "engine/atoms/DynamicsAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t BLOCK = 256;
constexpr double RATE = 48000.0;
constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;
constexpr std::int32_t INT_VALUES = 25;

template <class P>
std::unique_ptr<P> make(const engine::ProcessorPortLayout& layout)
{
    return std::unique_ptr<P>(
        static_cast<P*>(engine::ProcessorCreatorSingleton<P>::instance().create(layout, {1, 0})));
}

/// Runs one block of frames at 48 kHz; answers the heap calls it made.
std::size_t runBlock(engine::Processor& processor, std::uint32_t frames)
{
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = frames;
    const engine::tests::AllocationCounter counter;
    processor.runIfChosen(&context);
    return counter.getCount();
}

const engine::AudioBuffer& outputOf(engine::Processor& processor, std::uint32_t port = 0)
{
    return *static_cast<engine::AudioOutport*>(processor.getOutport(port))->getBuffer();
}

/// Frame k of a buffer's channel, its constant when it is constant.
float at(const engine::AudioBuffer& buffer, std::uint32_t frame, std::uint32_t channel = 0)
{
    return buffer.getSamples()[frame * static_cast<std::uint32_t>(buffer.getStride()) + channel];
}

// ---- gain detector -----------------------------------------------------------------------------------------

/// The detector's loop as defined, with the coefficients computed in double.
struct DetectorModel {
    double level = 0.0;
    double attack;
    double release;
    bool meanSquare;

    DetectorModel(double attackTime, double releaseTime, bool squares)
        : attack(attackTime > 0 ? std::exp(-1.0 / (RATE * attackTime)) : 0.0),
          release(releaseTime > 0 ? std::exp(-1.0 / (RATE * releaseTime)) : 0.0), meanSquare(squares)
    {
    }
    double step(double left, double right, bool stereo)
    {
        double v;
        if (stereo) {
            v = meanSquare ? (left * left + right * right) * 0.5 : std::max(std::fabs(left), std::fabs(right));
        } else {
            v = meanSquare ? left * left : std::fabs(left);
        }
        const double c = v > level ? attack : release;
        level = c * level + (1.0 - c) * v;
        return std::max(level, 1e-15) * (meanSquare ? 0.5 : 1.0);
    }
};

struct DetectorRig {
    explicit DetectorRig(std::uint32_t channels, std::int32_t mode)
        : engine(BLOCK, RATE), detector(make<GainDetectorAtomProcessor>({0, {STEREO, MONO, MONO, INT_VALUES}, {MONO}})),
          signal(BLOCK, channels), attack(BLOCK, 1), release(BLOCK, 1),
          modes(engine::createEventBuffer(INT_VALUES, 4))
    {
        modes.getEvents<engine::IntEvent>()->add({INT_MIN, mode});
        detector->connectInport(0, &signal);
        detector->connectInport(1, &attack);
        detector->connectInport(2, &release);
        detector->connectInport(3, &modes);
    }
    std::size_t run(std::uint32_t frames = BLOCK) { return runBlock(*detector, frames); }

    engine::tests::TestEngine engine;
    std::unique_ptr<GainDetectorAtomProcessor> detector;
    engine::AudioOutport signal;
    engine::AudioOutport attack;
    engine::AudioOutport release;
    engine::EventOutport modes;
};

TEST(GainDetectorTest, FollowsTheModelInPeakAndMeanSquareModes)
{
    struct Case {
        std::uint32_t channels;
        std::int32_t mode;
        double attack;
        double release;
        const char* what;
    };
    const Case cases[] = {
        {1, 0, 0.0, 1.0, "peak, instant attack, a second's release"},
        {1, 1, 0.005, 0.1, "mean square"},
        {2, 0, 0.001, 0.05, "stereo peak, the louder right channel"},
        {2, 1, 0.0, 0.02, "stereo mean square"},
        {1, 7, 0.002, 0.01, "an unknown mode counts as peak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DetectorRig rig(c.channels, c.mode);
        rig.attack.getBuffer()->setConstant(static_cast<float>(c.attack));
        rig.release.getBuffer()->setConstant(static_cast<float>(c.release));
        DetectorModel model(c.attack, c.release, c.mode == 1);
        std::size_t allocations = 0;
        for (std::uint32_t block = 0; block < 8; ++block) {
            engine::AudioBuffer& in = *rig.signal.getBuffer();
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                const std::uint32_t t = block * BLOCK + frame;
                // A burst, then silence: a full-scale first sample and a decaying tone.
                const float left = t == 0 ? 1.0f : t < 900 ? 0.3f * std::sin(0.05f * static_cast<float>(t)) : 0.0f;
                in.getSamples()[frame * c.channels] = left;
                if (c.channels == 2) {
                    in.getSamples()[frame * 2 + 1] = 2.0f * left;
                }
            }
            in.setStride(static_cast<std::int32_t>(c.channels));
            allocations += rig.run();
            const engine::AudioBuffer& out = outputOf(*rig.detector);
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                const float left = at(in, frame);
                const double expected = model.step(left, c.channels == 2 ? at(in, frame, 1) : 0.0, c.channels == 2);
                ASSERT_NEAR(at(out, frame), expected, std::max(expected * 0x1.0p-11, 1e-17))
                    << "frame " << block * BLOCK + frame;
            }
        }
        EXPECT_EQ(allocations, 0u);
    }
}

TEST(GainDetectorTest, EdgeCasesOfItsLevel)
{
    // Peak, attack 0, release 1 s: a full-scale sample jumps to 1, then falls by e^(-1/48000) a frame.
    DetectorRig peak(1, 0);
    peak.release.getBuffer()->setConstant(1.0f);
    engine::AudioBuffer& in = *peak.signal.getBuffer();
    // Every frame written: a constant fills only its first vector, and the rest would be whatever the heap held.
    std::fill_n(in.getSamples(), BLOCK, 0.0f);
    in.getSamples()[0] = 1.0f;
    in.setStride(1);
    peak.run();
    const engine::AudioBuffer& out = outputOf(*peak.detector);
    EXPECT_EQ(at(out, 0), 1.0f);
    // The coefficient is an 11-bit exponential: each frame's factor is within 2^-11 of e^(-1/48000).
    const double factor = std::exp(-1.0 / RATE);
    for (std::uint32_t frame = 1; frame < BLOCK; ++frame) {
        ASSERT_NEAR(at(out, frame) / at(out, frame - 1), factor, factor * 0x1.0p-11) << frame;
    }

    // Mean square of a constant 1 with attack 0: 0.5 from the first frame.
    DetectorRig square(1, 1);
    square.signal.getBuffer()->setConstant(1.0f);
    square.release.getBuffer()->setConstant(0.5f);
    square.run(12);
    EXPECT_EQ(at(outputOf(*square.detector), 0), 0.5f);
    EXPECT_EQ(at(outputOf(*square.detector), 11), 0.5f);

    // Silence: the floor, halved in mean square; stop clears the level.
    for (const std::int32_t mode : {0, 1}) {
        DetectorRig silent(1, mode);
        silent.signal.getBuffer()->setConstant(0.0f);
        silent.run();
        EXPECT_EQ(at(outputOf(*silent.detector), 100), mode == 1 ? 5e-16f : 1e-15f);
    }
    square.detector->stop();
    EXPECT_EQ(square.detector->getLevel(), 0.0f);
}

TEST(GainDetectorTest, ChoosesItsFunctionAgainAsTheInputChanges)
{
    const engine::tests::TestEngine engine(BLOCK, RATE);
    auto detector = make<GainDetectorAtomProcessor>({0, {STEREO, MONO, MONO, INT_VALUES}, {MONO}});
    engine::AudioOutport mono(BLOCK, 1), stereo(BLOCK, 2), quad(BLOCK, 4);
    mono.getBuffer()->setConstant(0.25f);
    stereo.getBuffer()->getSamples()[0] = 0.25f;
    stereo.getBuffer()->getSamples()[1] = 0.75f;
    stereo.getBuffer()->setStride(0);
    quad.getBuffer()->setConstant(0.5f);
    detector->refreshProcessFunc();
    EXPECT_TRUE(detector->getProcessFunc().isNull()) << "unconnected";
    EXPECT_TRUE(outputOf(*detector).isConstant());
    EXPECT_EQ(at(outputOf(*detector), 0), 0.0f);

    detector->connectInport(0, &mono);
    runBlock(*detector, BLOCK);
    EXPECT_EQ(at(outputOf(*detector), 5), 0.25f);
    // A stereo source in its place: the stereo function at once, following the louder channel.
    detector->connectInport(0, &stereo);
    runBlock(*detector, BLOCK);
    EXPECT_EQ(at(outputOf(*detector), 5), 0.75f);
    // Four channels: nothing runs, the constant 0.
    detector->connectInport(0, &quad);
    EXPECT_TRUE(detector->getProcessFunc().isNull());
    EXPECT_TRUE(outputOf(*detector).isConstant());
    EXPECT_EQ(at(outputOf(*detector), 0), 0.0f);
    detector->connectInport(0, &mono);
    EXPECT_FALSE(detector->getProcessFunc().isNull());
    detector->getInport(0)->disconnect();
    detector->onInportDisconnected(0);
    EXPECT_TRUE(detector->getProcessFunc().isNull());
}

// ---- feedback compressor -----------------------------------------------------------------------------------

/// The compressor's loop as defined, in single precision with the fused update.
struct CompressorModel {
    float t = 1.0f;
    float attack;
    float release;

    CompressorModel(float attackTime, float releaseTime)
        : attack(coefficient(attackTime)), release(coefficient(releaseTime))
    {
    }
    static float coefficient(float time)
    {
        const auto x = static_cast<float>(RATE * time);
        return x == 0.0f ? 0.0f : static_cast<float>(std::pow(static_cast<double>(0.1f), 1.0 / x));
    }
    /// Answers {output left, output right, gain outport}.
    std::array<float, 3> step(float left, float right, float h, float k, bool stereo)
    {
        const float gainOut = t;
        const float e = stereo ? t * (std::fabs(left) + std::fabs(right)) * 0.5f : t * std::fabs(left);
        const float g = k * h / std::max({e, h, 1e-30f}) + 1.0f - k;
        const float c = t > g ? attack : release;
        t = std::fma(c, t, (1.0f - c) * g);
        return {left * (t * t), right * (t * t), gainOut};
    }
};

struct CompressorRig {
    explicit CompressorRig(std::uint32_t channels)
        : engine(BLOCK, RATE),
          compressor(make<FeedbackCompressorAtomProcessor>(
              {0, {MONO, MONO, MONO, MONO, MONO, MONO, MONO}, {channels == 1 ? MONO : STEREO, MONO}}))
    {
        for (std::uint32_t k = 0; k < 7; ++k) {
            inputs.push_back(std::make_unique<engine::AudioOutport>(BLOCK, k == 0 ? channels : 1));
            compressor->connectInport(k, inputs.back().get());
        }
        compressor->refreshProcessFunc();
    }
    void set(std::uint32_t port, float value) { inputs[port]->getBuffer()->setConstant(value); }
    /// Inports 0, 1, … as constants: the signal, threshold, amount, the two unread ones, attack and release.
    void constants(std::initializer_list<float> values)
    {
        std::uint32_t port = 0;
        for (const float value : values) {
            set(port++, value);
        }
    }
    std::size_t run(std::uint32_t frames = BLOCK) { return runBlock(*compressor, frames); }

    engine::tests::TestEngine engine;
    std::unique_ptr<FeedbackCompressorAtomProcessor> compressor;
    std::vector<std::unique_ptr<engine::AudioOutport>> inputs;
};

TEST(FeedbackCompressorTest, FollowsTheModelOfItsLoop)
{
    struct Case {
        std::uint32_t channels;
        float threshold;
        float amount;
        float attack;
        float release;
        std::uint32_t frames;
        const char* what;
    };
    const Case cases[] = {
        {1, 0.5f, 1.0f, 0.002f, 0.05f, 256, "mono, four frames a round"},
        {1, 0.2f, 0.6f, 0.01f, 0.1f, 67, "mono, a block of 67"},
        {2, 0.3f, 1.0f, 0.001f, 0.02f, 256, "stereo"},
        {2, 0.25f, 0.8f, 0.0f, 0.0f, 13, "stereo, unsmoothed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompressorRig rig(c.channels);
        rig.constants({0.0f, c.threshold, c.amount, 0.0f, 0.0f, c.attack, c.release});
        CompressorModel model(c.attack, c.release);
        std::size_t allocations = 0;
        for (std::uint32_t block = 0; block < 6; ++block) {
            engine::AudioBuffer& in = *rig.inputs[0]->getBuffer();
            for (std::uint32_t frame = 0; frame < c.frames; ++frame) {
                const float t = static_cast<float>(block * c.frames + frame);
                const float left = 0.9f * std::sin(0.03f * t);
                in.getSamples()[frame * c.channels] = left;
                if (c.channels == 2) {
                    in.getSamples()[frame * 2 + 1] = 0.5f * std::cos(0.011f * t);
                }
            }
            in.setStride(static_cast<std::int32_t>(c.channels));
            allocations += rig.run(c.frames);
            const engine::AudioBuffer& out = outputOf(*rig.compressor);
            const engine::AudioBuffer& gain = outputOf(*rig.compressor, 1);
            for (std::uint32_t frame = 0; frame < c.frames; ++frame) {
                const std::array<float, 3> expected =
                    model.step(at(in, frame), c.channels == 2 ? at(in, frame, 1) : 0.0f, c.threshold, c.amount,
                               c.channels == 2);
                ASSERT_EQ(at(out, frame), expected[0]) << "frame " << frame;
                if (c.channels == 2) {
                    ASSERT_EQ(at(out, frame, 1), expected[1]) << "frame " << frame;
                }
                ASSERT_EQ(at(gain, frame), expected[2]) << "frame " << frame;
            }
        }
        EXPECT_EQ(allocations, 0u);
    }
}

TEST(FeedbackCompressorTest, EdgeCasesOfItsGain)
{
    // Amount 1, threshold 0.5, input 1: t settles at √0.5 and the output at the threshold; the gain outport one
    // frame late.
    CompressorRig settling(1);
    settling.constants({1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.001f, 0.01f});
    for (int block = 0; block < 40; ++block) {
        settling.run();
    }
    EXPECT_NEAR(settling.compressor->getGain(), std::sqrt(0.5f), 1e-4);
    EXPECT_NEAR(at(outputOf(*settling.compressor), BLOCK - 1), 0.5f, 1e-4);
    // Each frame's output is the square of the gain the next frame shows; a block starts with the last gain.
    for (std::uint32_t frame = 0; frame + 1 < BLOCK; ++frame) {
        const float next = at(outputOf(*settling.compressor, 1), frame + 1);
        ASSERT_EQ(at(outputOf(*settling.compressor), frame), next * next) << frame;
    }
    const float last = settling.compressor->getGain();
    settling.run(1);
    EXPECT_EQ(at(outputOf(*settling.compressor, 1), 0), last);

    // Times of 0: the gain alternates 0.5, 1.0 from the first frame, the outputs 0.25, 1.0; inports 3 and 4
    // change nothing.
    for (const float unread : {0.0f, 123.0f}) {
        CompressorRig instant(1);
        instant.constants({1.0f, 0.5f, 1.0f, unread, -unread, 0.0f, 0.0f});
        instant.run(8);
        const engine::AudioBuffer& out = outputOf(*instant.compressor);
        const engine::AudioBuffer& gain = outputOf(*instant.compressor, 1);
        for (std::uint32_t frame = 0; frame < 8; ++frame) {
            EXPECT_EQ(at(out, frame), frame % 2 == 0 ? 0.25f : 1.0f) << frame;
            EXPECT_EQ(at(gain, frame), frame % 2 == 0 ? 1.0f : 0.5f) << frame;
        }
    }

    // Amount 0 passes the signal.
    CompressorRig bypass(1);
    bypass.constants({0.8f, 0.1f, 0.0f, 0.0f, 0.0f, 0.01f, 0.0f});
    bypass.run();
    EXPECT_EQ(at(outputOf(*bypass.compressor), 100), 0.8f);

    // A threshold of 0 over silence stays finite.
    CompressorRig silent(2);
    silent.constants({0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.01f, 0.1f});
    for (int block = 0; block < 4; ++block) {
        silent.run();
    }
    EXPECT_TRUE(std::isfinite(silent.compressor->getGain()));
    silent.set(0, 0.5f);
    silent.run();
    EXPECT_TRUE(std::isfinite(at(outputOf(*silent.compressor), BLOCK - 1)));
    EXPECT_TRUE(std::isfinite(at(outputOf(*silent.compressor, 1), BLOCK - 1)));
}

} // namespace
} // namespace kst::common_atoms
