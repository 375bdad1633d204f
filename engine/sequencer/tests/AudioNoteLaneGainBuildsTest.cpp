// The note lane's gain stage is built twice (with AVX2 and FMA where the engine runs its AVX2 kernels, and for any
// x86-64): both builds give the same factors, bit for bit, ramps clamped or not, through the delay line. The line
// (128 entries for a delay of 100) holds every factor of a 128-frame block once the block has run.
#include "engine/sequencer/tests/NoteLaneFixture.h"

#include "engine/dsp/SampleDelay.h"
#include "engine/dsp/VectorKernels.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace kst::sequencer_test {
namespace {

class AudioNoteLaneGainBuildsTest : public NoteLaneFixture {
protected:
    /// The line after each of several 128-frame blocks of an audio clip whose ramps start as given.
    std::vector<float> factors(core::NoteClipContentTimelineNode& content, const core::AudioNoteLane::Ramp (&ramps)[3])
    {
        core::AudioNoteLane lane(128);
        std::unique_ptr<engine::SampleDelay> line = core::AudioNoteLane::makeGainDelay(100);
        EXPECT_TRUE(lane.setDelay(100, line));
        std::vector<float> seen;
        play(lane, content, 6 * 128, {128}, {}, [&](const engine::Context&) {
            const engine::SampleDelay& delay = lane.getGainDelay();
            seen.insert(seen.end(), delay.getSamples(), delay.getSamples() + delay.getLength());
        }, [&] {
            lane.getGain() = ramps[0];
            lane.getFade() = ramps[1];
            lane.getCrossfade() = ramps[2];
        });
        return seen;
    }
};

TEST_F(AudioNoteLaneGainBuildsTest, BothBuildsGiveTheSameFactors)
{
    engine::forceScalarKernels(false);
    if (engine::activeKernelPath() != engine::KernelPath::AVX2) {
        GTEST_SKIP() << "this processor runs the portable build only";
    }
    core::NoteClipContentTimelineNode& content = makeContent(false);
    setEvents(content, {});
    const struct {
        const char* name;
        core::AudioNoteLane::Ramp ramps[3];   // gain, fade, crossfade
    } cases[] = {
        {"idle", {{}, {}, {}}},
        {"inside the range", {{0.8f, -1.0f}, {0.0f, 20.0f}, {0.3f, 10.0f}}},
        {"fade through its end", {{1.0f, 0.0f}, {0.9f, 40.0f}, {}}},
        {"crossfade below zero, then rising through it", {{0.5f, 4.0f}, {}, {-0.2f, 30.0f}}},
        {"fade out past zero", {{2.0f, -3.0f}, {0.1f, -25.0f}, {0.7f, 0.0f}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<float> wide = factors(content, test.ramps);
        engine::forceScalarKernels(true);
        const std::vector<float> portable = factors(content, test.ramps);
        engine::forceScalarKernels(false);
        ASSERT_EQ(wide.size(), portable.size());
        EXPECT_EQ(std::memcmp(wide.data(), portable.data(), wide.size() * sizeof(float)), 0);
        // Not all ones: the factors ran through the line.
        EXPECT_NE(std::string(test.name) == "idle", std::any_of(wide.begin(), wide.end(), [](float f) { return f != 1.0f; }));
    }
}

// With nothing playing, an audio clip's frames are silence times the factor, bit for bit as a cleared buffer scaled
// would be: every frame written (none left from the block before), a negative factor giving -0, an infinite one NaN.
TEST_F(AudioNoteLaneGainBuildsTest, AnAudioClipWithNothingPlayingWritesSilenceTimesItsFactorInEveryFrame)
{
    core::NoteClipContentTimelineNode& content = makeContent(false);
    setEvents(content, {});
    const struct {
        const char* name;
        float gain;
        bool nan;
        std::uint32_t bits;   // of each frame, unless NaN
    } cases[] = {
        {"positive", 0.5f, false, 0x00000000u},
        {"negative", -0.5f, false, 0x80000000u},
        {"infinite", std::numeric_limits<float>::infinity(), true, 0u},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        core::AudioNoteLane lane(128);
        std::uint32_t blocks = 0;
        play(lane, content, 4 * 128, {128}, {}, [&](const engine::Context& context) {
            engine::AudioBuffer& buffer = *lane.getAudioOutport().getBuffer();
            ASSERT_FALSE(buffer.isConstant());
            float* frames = buffer.getSamples();
            for (std::uint32_t i = 0; i < 2 * context.blockFrames; ++i) {
                if (test.nan) {
                    ASSERT_TRUE(std::isnan(frames[i])) << "sample " << i;
                } else {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(frames[i]), test.bits) << "sample " << i;
                }
                // What the next block must overwrite.
                frames[i] = 7.0f;
            }
            ++blocks;
        }, [&] {
            lane.getGain() = {test.gain, 0.0f};
            lane.getFade() = {1.0f, 0.0f};
            lane.getCrossfade() = {1.0f, 0.0f};
        });
        EXPECT_EQ(blocks, 4u);
    }
}

} // namespace
} // namespace kst::sequencer_test
