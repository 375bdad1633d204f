// Two audio clips crossfading on one pair of the note lane chain: each file holds a constant on one channel only,
// so the mixed output's channels show each voice's factor apart. The old voice's factor falls along smoothstep to 0
// at one beat after the launch, the new voice's rises along it to 1, and the two always sum to 1.
#include "engine/sequencer/tests/NoteLaneChainRig.h"

#include "engine/sampling/EngineAudioFileReference.h"
#include "engine/sampling/SamplingRecords.h"

#include "engine/model/core/EngineAudioFileReferenceBase.h"

#include "engine/graph/tests/TestEngine.h"
#include "engine/media/SampleMediaItem.h"
#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/WaveSampleFile.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <string>

namespace kst::sequencer_test {
namespace {

using engine::ClipEvent;

constexpr std::uint8_t AUDIO_START = 3;
constexpr std::uint32_t RATE = 48000;
/// The engine's block, the players' shortest look-ahead: each clip's audio comes this late.
constexpr std::int32_t ENGINE_BLOCK = 16;

class NoteLaneSequencerChainAudioTest : public NoteLaneChainFixture {
protected:
    NoteLaneSequencerChainAudioTest()
    {
        core::installSamplingRecords();
        // Offline, so that the players' tasks run where they are scheduled.
        mEngine.exchangeMode(engine::Engine::MODE_OFFLINE);
        // The players take the engine's rate and block when they are made.
        renewChain();
    }
    ~NoteLaneSequencerChainAudioTest() override
    {
        renewChain();
        for (engine::SimpleSamplePrimeLocation* location : mLocations) {
            location->dispose();
        }
    }

    /// A file reference to two seconds of the stereo frame (left, right), its stream loaded whole.
    const orrery::core::ModelObject& constantFile(const char* name, float left, float right)
    {
        const std::string path = mDirectory.native(name);
        std::vector<float> samples;
        for (std::uint32_t i = 0; i < 2 * RATE; ++i) {
            samples.push_back(left);
            samples.push_back(right);
        }
        engine::WaveSampleFile file;
        file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32, 2, RATE});
        file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
        file.writeFrames(samples.data(), 2 * RATE);
        file.close();

        base::core::SmartPtr<orrery::core::ModelObject> object = mModel.make("engine_audio_file_reference");
        auto& reference = dynamic_cast<core::EngineAudioFileReference&>(*object);
        core::EngineAudioFileReferenceClass::LocalPlaybackPathAttributeDefinition::in(*reference.getClassDefinition())
            .setValueSilently(reference, base::core::String(path.c_str()));
        reference.onRead();
        engine::SampleStream* stream = reference.getReferrer().getItem()->getStream();
        EXPECT_NE(stream, nullptr);
        auto* location = new engine::SimpleSamplePrimeLocation;
        location->setSampleStream(stream);
        location->setRange(0, stream->getLength(), false, true);
        mLocations.push_back(location);
        mReferences.push_back(object);
        return *object;
    }

private:
    engine::tests::TestEngine mEngine{ENGINE_BLOCK, RATE};
    base::core::tests::TemporaryDirectory mDirectory;
    std::vector<engine::SimpleSamplePrimeLocation*> mLocations;
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mReferences;
};

float smoothstep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return static_cast<float>(x * x * (3.0 - 2.0 * x));
}

TEST_F(NoteLaneSequencerChainAudioTest, TheOldClipFollowsSmoothstepDownToSilenceOneBeatAfterTheLaunchAndTheNewOneUp)
{
    const std::vector<core::PlaybackEvent> start = {playbackEvent(AUDIO_START, 0, 0, 0, 0.0f, 1.0f)};
    const core::ClipEventNode& old = clip(true, start, 0.0, &constantFile("left.wav", 1.0f, 0.0f));
    const core::ClipEventNode& next = clip(true, start, 0.0, &constantFile("right.wav", 0.0f, 1.0f));
    constexpr std::uint32_t FRAMES = 256;
    constexpr std::uint32_t LAUNCH = 100;
    mTransport.restart();
    block(FRAMES, {{ClipEvent::LAUNCH_CLIP, 0, &old}}, true);
    const std::vector<float> alone = mixed(FRAMES);
    EXPECT_EQ(alone[2 * (ENGINE_BLOCK - 1)], 0.0f);
    EXPECT_EQ(alone[2 * (ENGINE_BLOCK + 10)], 1.0f);
    EXPECT_EQ(alone[2 * (ENGINE_BLOCK + 10) + 1], 0.0f);

    ChainInput launch{ClipEvent::LAUNCH_CLIP, 0, &next, LAUNCH};
    launch.crossfade = 1.0;
    const std::int64_t oneBeat = mTransport.sampleOf(WHOLE_BEAT);
    double worst = 0.0;
    double worstSum = 0.0;
    for (std::int64_t done = 0; done < oneBeat + 2 * FRAMES; done += FRAMES) {
        block(FRAMES, done == 0 ? std::vector<ChainInput>{launch} : std::vector<ChainInput>{});
        const std::vector<float> output = mixed(FRAMES);
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            const std::int64_t since = done + i - LAUNCH;
            if (since < 0) {
                EXPECT_EQ(output[2 * i], 1.0f);
                continue;
            }
            const double beats = static_cast<double>(since * mTransport.getIncrement()) / WHOLE_BEAT;
            worst = std::max({worst, static_cast<double>(std::abs(output[2 * i] - smoothstep(1.0 - beats))),
                              static_cast<double>(std::abs(output[2 * i + 1] - smoothstep(beats)))});
            worstSum = std::max(worstSum, std::abs(static_cast<double>(output[2 * i] + output[2 * i + 1]) - 1.0));
            if (since >= oneBeat) {
                EXPECT_EQ(output[2 * i], 0.0f) << "sample " << since << " after the launch";
            }
        }
    }
    EXPECT_LT(worst, 1e-3);
    EXPECT_LT(worstSum, 1e-3);
    EXPECT_EQ(chain->getLane(0, 0).getEvents(), nullptr);
    EXPECT_TRUE(chain->getLane(0, 1).isPrimary());
}

} // namespace
} // namespace kst::sequencer_test
