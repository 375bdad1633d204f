// A VST 3 plug-in device that may not live in the engine process, with our own test module: loaded in a host
// process of the real host program as the front end asks, its parameters defined, audio through it, and
// unloaded after its node let go of it.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/plugin/PluginDeviceContentsNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include "pluginhost/tests/Vst3TestModuleFiles.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kst::plugin_test {
namespace {

constexpr std::int32_t DEVICE = 60;
constexpr std::int32_t LOAD = 61;
constexpr std::int32_t UNLOAD = 62;
constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48'000.0;
constexpr float GAIN = 0.5F;

using PluginDeviceVst3PluginTest = PluginHostsFixture;

TEST_F(PluginDeviceVst3PluginTest, LoadsInAHostProcessDefinesItsParametersPlaysAudioAndUnloads)
{
    const pluginhost::test::Vst3TestModuleFiles files("engine-plugin-vst3", "gain=" + std::to_string(GAIN) + "\n");
    useHostProgram(ZELKOVA_PLUGIN_HOST);
    core::PluginDeviceContents* device = nullptr;
    onDocumentThread([&] {
        device = &newDevice(DEVICE, "vst3_plugin_device_contents");
        placeInDocument(*device, 100 * DEVICE, "vst3_plugin_device");
    });
    const std::string module = base::core::tests::besideTestProgram(VST3_TEST_PLUGIN);
    expectParametersDefined(loadUntilAnswered(*device, LOAD, module, false), DEVICE, LOAD);
    onDocumentThread([&] {
        const core::PluginDeviceHost& host = core::PluginDeviceHost::of(*device);
        ASSERT_TRUE(host.hostProxy);
        EXPECT_FALSE(host.hostProxy->isInEngineProcess());
    });

    // The device's node is a stand-in here: its messages go to a contents node of the test's, which plays on this
    // thread.
    auto node = std::make_unique<core::PluginDeviceContentsNode>(device, 0, 1);
    forwardToNode(*node, {core::PluginDeviceContentsNode::ATTACH_MESSAGE,
                          core::PluginDeviceContentsNode::MAIN_INPUT_CHANNELS_MESSAGE});
    engine::AudioOutport input(FRAMES, 2);
    node->connectInport(core::PluginDeviceContentsNode::AUDIO_PORT, &input);
    node->refreshProcessFunc();
    node->setDeviceActive(true);
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    const auto sample = [](std::int64_t frame, int channel) {
        return (channel == 0 ? 0.8F : -0.4F) * std::sin(0.01F * static_cast<float>(frame));
    };
    // Past the fade-in, each block is the plug-in's gain times its input.
    for (int played = 0; played < 12; ++played) {
        float* samples = input.getBuffer()->getSamples();
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            for (int channel = 0; channel < 2; ++channel) {
                samples[2 * frame + channel] = sample(context.samplePosition + frame, channel);
            }
        }
        input.getBuffer()->setStride(2);
        node->runIfChosen(&context);
        const auto* output = static_cast<const engine::AudioBuffer*>(
            node->getOutport(core::PluginDeviceContentsNode::AUDIO_PORT)->findBuffer());
        if (played >= 8) {
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                for (int channel = 0; channel < 2; ++channel) {
                    ASSERT_NEAR(output->getSamples()[2 * frame + channel],
                                GAIN * sample(context.samplePosition + frame, channel), 1e-5F)
                        << "block " << played << " frame " << frame << " channel " << channel;
                }
            }
        }
        context.samplePosition += FRAMES;
    }
    EXPECT_FALSE(node->isDetached());

    onDocumentThread([&] { device->askEngineToUnloadPlugin(UNLOAD); });
    forwardToNode(*node, {core::PluginDeviceContentsNode::UNLOAD_MESSAGE});
    onDocumentThread([&] { answerFromNode(*device, core::PluginDeviceContentsNode::UNLOADED_MESSAGE, UNLOAD); });
    const std::string unloaded = std::to_string(DEVICE) + " engine_unloaded_plugin(" + std::to_string(UNLOAD) + ")";
    const std::vector<std::string> lines = invocationsUntil(unloaded);
    ASSERT_NE(std::find(lines.begin(), lines.end(), unloaded), lines.end());

    // The module ran in another process: no thread that called it is one of ours, and the host took the
    // processor down as it unloaded.
    const auto processed = files.calls("Processor::process ");
    ASSERT_FALSE(processed.empty());
    const auto terminated = files.calls("Processor::terminate");
    ASSERT_EQ(terminated.size(), 1u);
    for (const auto& [call, thread] : {processed.front(), terminated.front()}) {
        EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(thread))) << call;
    }
}

} // namespace
} // namespace kst::plugin_test
