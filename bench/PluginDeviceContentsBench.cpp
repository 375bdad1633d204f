// One 256-frame stereo block of a plug-in device's contents node around the scripted gain plug-in in process,
// against a plain loop that does the same required work around a direct call of the same instance's context: the
// input into its two channels, the transport record, the call, the interleave and the peak (goal: within 1.3×).
#include "engine/plugin/PluginDeviceContentsNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include "engine/plugin/tests/IdleHostProxy.h"

#include "bench/HostedPluginBlocks.h"

#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using base::core::SmartPtr;
using pluginhost::test::ScriptedPluginInstance;

// The one block length behind the plug-in instance, the outports, the context and the copy loops.
// The loops write 2 * 256 = 512 interleaved samples, so an outport made with fewer frames would be
// overrun.
constexpr std::uint32_t FRAMES = 256;

/// The scripted gain, stereo in and out.
SmartPtr<ScriptedPluginInstance> gainPlugin()
{
    // One stereo bus each way. Its channels 0 and 1 are the ones the node is told to use below and
    // the ones the yardstick indexes directly.
    pluginhost::test::PluginScript script;
    script.gain = 0.5F;
    script.inputBuses = {{"In", {0, 1}}};
    script.outputBuses = {{"Out", {0, 1}}};
    return pluginhost::bench::scriptedInstance(static_cast<std::int32_t>(FRAMES), script);
}

/// A stereo saw, per sample.
void fillInput(engine::AudioOutport& input)
{
    float* samples = input.getBuffer()->getSamples();
    for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
        // Left climbs from -0.3 at frame 0 to 0.33 at frame 63, then drops back; right is its
        // negative. The 256 frames hold four whole periods, so playing the same block again joins
        // without a break.
        samples[2 * frame] = 0.01F * static_cast<float>(frame % 64) - 0.3F;
        samples[2 * frame + 1] = 0.3F - 0.01F * static_cast<float>(frame % 64);
    }
    input.getBuffer()->setStride(2);
}

// Sets the node up completely before start(), runs one untimed block as a check, then times
// runIfChosen alone. The instance and the input are declared before the node, so they outlive it
// and the pointers it was given.
void contentsNodeBlock(benchmark::State& state)
{
    const auto instance = gainPlugin();
    engine::AudioOutport input(FRAMES, 2);
    fillInput(input);
    kst::core::PluginDeviceContentsNode node(nullptr, 0, 0);
    node.refreshProcessFunc();
    node.setDeviceActive(true);
    node.connectInport(kst::core::PluginDeviceContentsNode::AUDIO_PORT, &input);
    {
        engine::Arguments channels;
        channels.addInt32(0);
        channels.addInt32(1);
        node.handleMessage(kst::core::PluginDeviceContentsNode::MAIN_INPUT_CHANNELS_MESSAGE, &channels);
        kst::plugin_test::attachInProcess(node, *instance->getIOState()->getAudioContext());
    }
    node.start();
    engine::Context context = pluginhost::bench::blockContext(FRAMES);
    const auto* output = static_cast<const engine::AudioBuffer*>(
        node.getOutport(kst::core::PluginDeviceContentsNode::AUDIO_PORT)->findBuffer());
    // The input varies within the block, so a working gain must vary too; a constant output means
    // that the plug-in's result did not arrive, and timing it would be meaningless.
    node.runIfChosen(&context);
    if (output->isConstant()) {
        state.SkipWithError("the plug-in gave no sound");
        return;
    }
    for (auto _ : state) {
        node.runIfChosen(&context);
        // Only the sample position moves on, by 256 a block; the yardstick does the same, so both
        // give the plug-in alike transport data.
        context.samplePosition += FRAMES;
        benchmark::DoNotOptimize(output->getSamples()[0]);
    }
    node.stop();
}

/// The yardstick: the same instance's context called directly with the same required work around it.
void plainPluginBlock(benchmark::State& state)
{
    const auto instance = gainPlugin();
    engine::AudioOutport input(FRAMES, 2);
    fillInput(input);
    engine::AudioOutport main(FRAMES, 2);
    engine::Context context = pluginhost::bench::blockContext(FRAMES);
    pluginhost::PluginAudioContext& audio = *instance->getIOState()->getAudioContext();
    // Starting and stopping are each bracketed by a bind and an unbind, and stay outside the timed
    // loop.
    audio.bindToAudioThread(0);
    audio.startProcessing();
    audio.unbindFromAudioThread();
    for (auto _ : state) {
        // Binding and unbinding in every block is part of the work being timed.
        audio.bindToAudioThread(0);
        *audio.getParameterChangeCount() = 0;
        float* const targets[2] = {audio.getInputChannels()[0], audio.getInputChannels()[1]};
        input.getBuffer()->toChannelArraysStereo(targets, FRAMES);
        pluginhost::PluginTransportInfo& info = *audio.getTransportInfo();
        info.sampleRate = context.sampleRate;
        // Seconds per beat become beats per minute: 0.5 gives 120.
        info.tempo = 60.0 / context.secondsPerBeat;
        // The raw position counts 2^-32 beats, so 6442450944 becomes 1.5.
        info.positionInBeats = static_cast<double>(context.beatPositions[0].getRaw()) / 4294967296.0;
        info.timeInSeconds = context.mTimeInSeconds;
        info.samplePosition = static_cast<std::uint64_t>(context.samplePosition);
        info.flags = context.playing ? 1 : 0;
        audio.process(static_cast<std::int32_t>(FRAMES), false, true);
        const float* left = audio.getOutputChannels()[0];
        const float* right = audio.getOutputChannels()[1];
        float* samples = main.getBuffer()->getSamples();
        // Takes the largest magnitude of both channels; with the input's 0.33 halved, about 0.165.
        float peak = 0.0F;
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            samples[2 * frame] = left[frame];
            samples[2 * frame + 1] = right[frame];
            peak = std::max({peak, std::fabs(left[frame]), std::fabs(right[frame])});
        }
        audio.unbindFromAudioThread();
        context.samplePosition += FRAMES;
        // Without this use of the peak, the compiler could drop its computation from the loop.
        benchmark::DoNotOptimize(peak);
        benchmark::DoNotOptimize(samples[0]);
    }
    audio.bindToAudioThread(0);
    audio.stopProcessing();
    audio.unbindFromAudioThread();
}

// Both are registered with the same default clock, so their times can be divided directly.
BENCHMARK(contentsNodeBlock);
BENCHMARK(plainPluginBlock);

} // namespace
