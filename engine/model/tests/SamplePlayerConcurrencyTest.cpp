// Sixteen sample player voices under load: the scripted front end edits the zones of a multisample and the settings
// and files of their samples at random over real TCP, while an audio thread applies the batches, strikes notes and
// switches the voices between the multisample and one of its zone's samples, running every voice every pass, with
// the media queue's thread running the voices' prime-location jobs. The voices allocate nothing on the audio thread,
// the records they let go come back to the document thread (TSan, ASan), and once the voices are gone every sample
// counts no playing voice.
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/SamplerNodesRig.h"

#include "engine/sampling/tests/SamplePlayerPorts.h"

#include "engine/node/RetiredProcessors.h"

#include "engine/dsp/WindowedSincTable.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/media/MediaManager.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/WaveSampleFile.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kst::model_test::sampler_nodes {
namespace {

using base::core::String;
using Zone = core::MultisampleZoneClass;
using sampling_test::PlayerPorts;

constexpr std::int32_t ZONE_COUNT = 4;
constexpr std::size_t VOICES = 16;

void writeWave(const std::string& path, std::uint32_t channels)
{
    engine::WaveSampleFile file;
    file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_INT16, channels, 48000});
    file.open(String(path.c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
    const std::vector<float> samples(std::size_t{4800} * static_cast<std::size_t>(channels), 0.25f);
    file.writeFrames(samples.data(), 4800);
    file.close();
}

/// The process's media queue running for the scope, as in the engine, then as it was; the interpolated reads'
/// table built first, as the engine builds it before its audio thread starts.
class RunningMediaQueue {
public:
    RunningMediaQueue() : mWasRunning(engine::MediaQueue::getInstance().isRunning())
    {
        engine::WindowedSincTable::get();
        engine::MediaQueue::getInstance().setRunning(true);
    }
    ~RunningMediaQueue() { engine::MediaQueue::getInstance().setRunning(mWasRunning); }
    RunningMediaQueue(const RunningMediaQueue&) = delete;
    RunningMediaQueue& operator=(const RunningMediaQueue&) = delete;

private:
    const bool mWasRunning;
};

TEST(SamplePlayerConcurrencyTest, SixteenVoicesPlayWhileTheFrontEndEditsZonesSamplesAndFiles)
{
    const RunningMediaQueue mediaQueue;
    constexpr int STEPS = 500;
    base::core::tests::TemporaryDirectory directory;
    const std::array<std::string, 2> files = {directory.native("mono.wav"), directory.native("stereo.wav")};
    writeWave(files[0], 1);
    writeWave(files[1], 2);
    SamplerNodesRig rig(newMultisampleDocument(schemaModel(), ZONE_COUNT));
    for (std::int32_t zone = 0; zone < ZONE_COUNT; ++zone) {
        rig.send(pathSetting(FIRST_ZONE_SAMPLE + zone, files[static_cast<std::size_t>(zone % 2)]));
    }
    auto& multisample = rig.makeNode<core::MultiSampleResourceNode>(MULTISAMPLE);
    core::SamplerResourceData* const records[2] = {
        multisample.getData(), multisample.getChildren().at(0)->getSampleNode()->getData()};

    std::vector<std::unique_ptr<PlayerPorts>> voices;
    for (std::size_t voice = 0; voice < VOICES; ++voice) {
        voices.push_back(std::make_unique<PlayerPorts>());
        voices.back()->playResource(records[0]);
    }
    std::atomic<std::uint64_t> sounding{0};
    std::atomic<std::size_t> allocations{0};
    std::uint32_t pass = 0;
    const auto playVoices = [&] {
        if (++pass == 1) {
            // The queue makes its room for a thread's posts at the thread's first.
            engine::MediaQueue::getInstance().postJob(
                std::make_unique<engine::MediaManager::DeleteAnythingJob>(nullptr, [](void*) {}));
        }
        const engine::tests::AllocationCounter counter;
        for (std::size_t index = 0; index < VOICES; ++index) {
            PlayerPorts& voice = *voices[index];
            if ((pass + index) % 37 == 0) {
                voice.note(static_cast<std::uint32_t>(index * 3 % sampling_test::BLOCK),
                           static_cast<std::int32_t>(36 + (pass + index) % 13), pass % 5 == 0);
            }
            if ((pass + index) % 101 == 0) {
                voice.playResource(records[(pass / 101 + index) % 2]);
            }
            voice.run();
            if (voice.output(sampling_test::BLOCK - 1, 0) != 0.0f) {
                sounding.fetch_add(1, std::memory_order_relaxed);
            }
        }
        allocations.fetch_add(counter.getCount(), std::memory_order_relaxed);
        // As the engine does at the end of every audio callback.
        engine::MediaQueue::getInstance().signal();
    };

    std::mt19937 random(189);
    const auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    {
        const BatchApplyingThread audio(rig.manager, playVoices);
        for (int step = 0; step < STEPS; ++step) {
            const std::int32_t sample = FIRST_ZONE_SAMPLE + pick(ZONE_COUNT);
            const std::int32_t zone = FIRST_ZONE + pick(ZONE_COUNT);
            switch (pick(7)) {
            case 0:
                rig.send(pathSetting(sample, files[static_cast<std::size_t>(pick(2))]));
                break;
            case 1:
                rig.send(setting("double_value_change_request", sample, Sample::GainDbAttributeDefinition::ID,
                                 static_cast<double>(pick(30) - 24)));
                break;
            case 2:
                rig.send(setting("int32_value_change_request", sample, Sample::RootKeyAttributeDefinition::ID,
                                 36 + pick(24)));
                break;
            case 3:
                rig.send(change("enum_value_change_request", sample, Sample::LoopModeAttributeDefinition::ID,
                                "enum_value_id", pick(3)));
                break;
            case 4:
                rig.send(setting("bool_value_change_request", sample, Sample::ReverseAttributeDefinition::ID,
                                 pick(2) == 0));
                break;
            case 5:
                rig.send(change("enum_value_change_request", zone, Zone::ZoneLogicAttributeDefinition::ID,
                                "enum_value_id", pick(2)));
                break;
            default:
                rig.send(setting("int32_value_change_request", zone, Zone::HighKeyAttributeDefinition::ID,
                                 40 + pick(20)));
                break;
            }
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            rig.tick();
            rig.family->session.onDocumentThread([] { core::RetiredProcessors::instance().deleteRetired(); });
            if (pick(4) == 0) {
                audio.waitForApplied();
            }
        }
        rig.tick();
        audio.waitForApplied();
        EXPECT_GT(sounding.load(), 0u);
    }
    EXPECT_EQ(allocations.load(), 0u) << "heap calls of the voices on the audio thread";
    voices.clear();
    rig.family->session.onDocumentThread([&] {
        core::RetiredProcessors::instance().deleteRetired();
        for (std::size_t index = 0; index < multisample.getChildren().size(); ++index) {
            EXPECT_EQ(multisample.getChildren().at(index)->getSampleNode()->getPlayingVoiceCount().load(), 0)
                << "zone " << index;
        }
    });
    EXPECT_EQ(rig.settle(), 0u);
}

} // namespace
} // namespace kst::model_test::sampler_nodes
