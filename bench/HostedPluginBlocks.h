// bench/HostedPluginBlocks.h — what the plug-in block benchmarks share: a plug-in host with the benchmark's audio
// settings and a one-block plug-in audio area, an instance started as the engine starts one, and a scripted
// in-process instance with the engine context of its blocks.
#pragma once

#include "engine/graph/Context.h"

#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginInstance.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <cstdint>
#include <vector>

namespace pluginhost::bench {

/// The process's host, made on first use with the frames per block.
inline PluginHost& benchmarkHost(std::int32_t frames)
{
    static const base::core::SmartPtr<PluginHost> made = [frames] {
        base::core::SmartPtr<PluginHost> result = new PluginHost(false);
        result->setAudioSettings(48000, frames, 0, "", "");
        static std::vector<std::uint8_t> area(PluginAudioBlock::SIZE);
        setPluginAudioArea(area.data(), 1);
        return result;
    }();
    return *made;
}

/// Opens the instance, binds its audio context to the area's block and starts processing, with a playing 4/4
/// transport at 120 beats per minute.
inline PluginAudioContext& startBlocks(PluginInstance& instance)
{
    instance.open();
    instance.finishInitialization(nullptr);
    PluginAudioContext& context = *instance.getCurrentAudioContext();
    context.bindToAudioThread(0);
    context.startProcessing();
    PluginTransportInfo& transport = *context.getTransportInfo();
    transport = PluginTransportInfo{};
    transport.sampleRate = 48000;
    transport.tempo = 120;
    transport.flags = 1;
    transport.timeSignatureNumerator = 4;
    transport.timeSignatureDenominator = 4;
    return context;
}

/// A scripted instance of script on the host, its local context bound to the area's block, its calls unrecorded.
inline base::core::SmartPtr<test::ScriptedPluginInstance> scriptedInstance(std::int32_t frames,
                                                                            const test::PluginScript& script)
{
    base::core::SmartPtr<test::ScriptedPluginInstance> instance =
        new test::ScriptedPluginInstance(&benchmarkHost(frames), 1, script);
    instance->recordAudioCalls(false);
    instance->takeIOState();
    return instance;
}

/// A playing block of frames at the host's 48 kHz and 120 beats per minute.
inline engine::Context blockContext(std::uint32_t frames)
{
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = frames;
    context.playing = true;
    context.secondsPerBeat = 0.5;
    return context;
}

} // namespace pluginhost::bench
