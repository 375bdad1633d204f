// Plug-in devices with Debian's dpf-plugins-vst, loaded as the front end asks for them: in process and in a host
// process of the real host program, with what the front end is told of them, and an instrument's node playing a
// note until the plug-in is suspended. Skipped when the package is absent.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/plugin/PluginDeviceContentsNode.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include "pluginhost/PluginHost.h"
#include "pluginhost/vst2/tests/DpfPlugins.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kst::plugin_test {
namespace {

constexpr std::int32_t REQUEST = 31;
constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48'000.0;

class PluginDeviceDpfPluginTest : public PluginHostsFixture {
protected:
    // The engine gives the in-process host the audio device's settings as it starts it.
    PluginDeviceDpfPluginTest()
    {
        sHost->setAudioSettings(static_cast<std::int32_t>(RATE), FRAMES, 1, "dummy", "dummy");
    }

    /// The load's lines; a host process runs the real host program.
    std::vector<std::string> loadDpf(core::PluginDeviceContents& device, const std::string& path, bool inProcess)
    {
        if (!inProcess) {
            useHostProgram(ZELKOVA_PLUGIN_HOST);
        }
        return loadUntilAnswered(device, REQUEST, path, inProcess);
    }
};

TEST_F(PluginDeviceDpfPluginTest, AnEqualizerLoadsInProcessAndInAHostProcessWithItsParameters)
{
    const std::string path = pluginhost::test::dpfPluginFile("3BandEQ");
    if (path.empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed (scripts/setup.sh installs it)";
    }
    for (const bool inProcess : {true, false}) {
        SCOPED_TRACE(inProcess ? "in process" : "in a host process");
        const std::int32_t id = inProcess ? 40 : 41;
        core::PluginDeviceContents* device = nullptr;
        onDocumentThread([&] {
            device = &newDevice(id);
            placeInDocument(*device, 100 * id);
        });
        expectParametersDefined(loadDpf(*device, path, inProcess), id, REQUEST);
        onDocumentThread([&] {
            const core::PluginDeviceHost& host = core::PluginDeviceHost::of(*device);
            ASSERT_TRUE(host.hostProxy);
            EXPECT_EQ(host.hostProxy->isInEngineProcess(), inProcess);
        });
    }
}

TEST_F(PluginDeviceDpfPluginTest, AnInstrumentSoundsOnANoteAndIsSuspendedTwoSecondsAfterItFallsSilent)
{
    const std::string path = pluginhost::test::dpfPluginFile("Kars");
    if (path.empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed (scripts/setup.sh installs it)";
    }
    core::PluginDeviceContents* device = nullptr;
    onDocumentThread([&] {
        device = &newDevice(50);
        placeInDocument(*device, 100);
    });
    const std::vector<std::string> lines = loadDpf(*device, path, true);
    ASSERT_NE(std::find(lines.begin(), lines.end(), "50 engine_loaded_plugin(" + std::to_string(REQUEST) + ")"),
              lines.end())
        << ::testing::PrintToString(lines);

    // The device's node is a stand-in here: its attach message goes to a contents node of the test's, which plays
    // on this thread.
    auto node = std::make_unique<core::PluginDeviceContentsNode>(device, 0, 1);
    forwardToNode(*node, {core::PluginDeviceContentsNode::ATTACH_MESSAGE});
    node->refreshProcessFunc();
    node->setDeviceActive(true);
    engine::EventOutport notes{std::make_unique<engine::EventBuffer<engine::NoteEvent>>(8)};
    node->connectInport(core::PluginDeviceContentsNode::NOTE_PORT, &notes);

    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    const auto block = [&](std::vector<engine::NoteEvent> events) {
        auto& buffer = *notes.getEvents<engine::NoteEvent>();
        buffer.clear();
        for (const engine::NoteEvent& event : events) {
            buffer.add(event);
        }
        node->runIfChosen(&context);
        context.samplePosition += FRAMES;
        const auto* output = static_cast<const engine::AudioBuffer*>(
            node->getOutport(core::PluginDeviceContentsNode::AUDIO_PORT)->findBuffer());
        float peak = 0.0F;
        for (std::uint32_t sample = 0; sample < 2 * FRAMES; ++sample) {
            peak = std::max(peak, std::fabs(output->getSamples()[sample]));
        }
        return peak;
    };

    float loudest = block({engine::NoteEvent(0, engine::NoteEvent::NOTE_ON, 0, 60, 0.8F, 0)});
    for (int played = 0; played < 40; ++played) {
        loudest = std::max(loudest, block({}));
    }
    EXPECT_GT(loudest, 0.01F) << "the note sounds";
    block({engine::NoteEvent(0, engine::NoteEvent::NOTE_OFF, 0, 60, 0.0F, 0)});
    const std::int64_t limitBlocks = static_cast<std::int64_t>(10 * RATE / FRAMES);
    std::int64_t lastSound = 0;
    std::int64_t asleepAt = -1;
    for (std::int64_t played = 1; played < limitBlocks && asleepAt < 0; ++played) {
        if (block({}) > 0.0F) {
            lastSound = played;
        }
        if (node->isSleeping()) {
            asleepAt = played;
        }
    }
    ASSERT_GE(asleepAt, 0) << "the plug-in is suspended once its release has faded";
    const double silentSeconds = static_cast<double>(asleepAt - lastSound) * FRAMES / RATE;
    EXPECT_GT(silentSeconds, 2.0);
    EXPECT_LE(silentSeconds, 2.0 + 2.0 * FRAMES / RATE);
    EXPECT_FALSE(node->isProcessingStarted());
}

} // namespace
} // namespace kst::plugin_test
