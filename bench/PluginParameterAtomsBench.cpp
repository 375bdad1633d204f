// 64 automated plug-in parameters over one 256-frame block: each node takes its lanes' ramp for the block and
// writes its five segment values into the parameter change queue of its contents' plug-in, against a plain loop
// that computes the same five values per parameter from the same ramps and writes them with the same rules into
// the same queue (goal: within 2×).
#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceParameterAtomNode.h"
#include "engine/plugin/PluginRecords.h"
#include "engine/plugin/tests/IdleHostProxy.h"

#include "bench/HostedPluginBlocks.h"

#include "engine/sequencer/AutomationLaneSequencerChains.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/PluginDeviceParameterAtom.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/FixedBlockPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using base::core::SmartPtr;
using kst::core::PluginDeviceContentsNode;
using kst::core::PluginDeviceParameterAtomNode;
using pluginhost::PluginParameterChange;
using FloatEvent = engine::InterpolatedAutomationEvent<float>;

// The yardstick's segment step of 64 divides this evenly, which gives 256 / 64 + 1 = 5 values a
// parameter; the check in measure counts on those five.
constexpr std::uint32_t FRAMES = 256;
constexpr std::int32_t PARAMETERS = 64;

/// The ramp's end in a block: up and down by turns, each parameter a little apart.
float rampEnd(std::int64_t block, std::int32_t parameter) noexcept
{
    // Even blocks end near 0.75, odd ones near 0.25. The last parameter, 63, adds 0.063 and ends
    // at 0.813 or 0.313, so the ramps stay inside 0 to 1 and the yardstick's clamp never flattens
    // one.
    return (block % 2 == 0 ? 0.75F : 0.25F) + 0.001F * static_cast<float>(parameter);
}

/// A stereo plug-in in process.
SmartPtr<pluginhost::test::ScriptedPluginInstance> plugin()
{
    pluginhost::test::PluginScript script;
    script.outputBuses = {{"Out", {0, 1}}};
    return pluginhost::bench::scriptedInstance(static_cast<std::int32_t>(FRAMES), script);
}

/// Times render's blocks after a first one: that one starts where the document left the values, and from the
/// second on every segment moves, so that each block writes five changes a parameter.
template <typename Render>
void measure(benchmark::State& state, const pluginhost::PluginAudioContext& audio, Render& render)
{
    render();
    for (auto _ : state) {
        render();
        benchmark::DoNotOptimize(audio.getParameterChanges()[0]);
    }
    // render empties the queue first, so this is the count of the last block alone: 64 * 5 = 320.
    // A queue with less room, or a side that leaves out a segment, ends below that, and the run is
    // reported as an error instead of a time.
    if (*audio.getParameterChangeCount() != PARAMETERS * 5) {
        state.SkipWithError("not five changes a parameter");
    }
}

void automatedParameterNodes(benchmark::State& state)
{
    // The benchmark library may call this function several times to settle its iteration count; a
    // local static creates the pools on the first call only.
    static const bool pools = (base::core::createFixedBlockPools(), true);   // the engine's message records
    static_cast<void>(pools);
    kst::core::installPluginRecords();
    kst::core::installAutomationLaneChainFactories();
    const SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    kst::core::registerKestrelCoreModule(*model);
    const auto instance = plugin();
    pluginhost::PluginAudioContext& audio = *instance->getIOState()->getAudioContext();
    PluginDeviceContentsNode contents(nullptr, 0, 0);
    contents.refreshProcessFunc();
    contents.setDeviceActive(true);
    kst::plugin_test::attachInProcess(contents, audio);
    std::vector<SmartPtr<orrery::core::ModelObject>> atoms;
    // Plain pointers, deleted by hand at the end of this function; atoms keeps the model objects
    // alive until after that.
    std::vector<PluginDeviceParameterAtomNode*> nodes;
    for (std::int32_t k = 0; k < PARAMETERS; ++k) {
        atoms.emplace_back(model->getClass("kestrel_core.vst3_plugin_device_parameter_atom")->newInstance());
        atoms.back()->initializeProperties();
        auto& atom = dynamic_cast<kst::core::PluginDeviceParameterAtom&>(*atoms.back());
        // The loop counter is both the parameter index and the place in the contents' list, so no
        // two nodes write for the same parameter.
        atom.setPluginParamIndex(k);
        auto* node = static_cast<PluginDeviceParameterAtomNode*>(kst::core::newVst3PluginDeviceParameterAtomNode(atom));
        contents.addChildNode(PluginDeviceContentsNode::PARAMETERS_LIST, node, static_cast<std::size_t>(k));
        node->start();
        node->attachAutomationOutput(node->createAutomationLaneSequencerChain());
        nodes.push_back(node);
    }
    engine::Context context = pluginhost::bench::blockContext(FRAMES);
    contents.runIfChosen(&context);   // binds the queue
    std::vector<std::unique_ptr<engine::EventBuffer<FloatEvent>>> ramps;
    for (std::int32_t k = 0; k < PARAMETERS; ++k) {
        ramps.push_back(std::make_unique<engine::EventBuffer<FloatEvent>>(4));
    }
    std::int64_t block = 0;
    // Nothing drains the queue here, so each block has to empty it by hand; otherwise the records
    // of earlier blocks would pile up and the final count would no longer be one block's.
    const auto render = [&] {
        *audio.getParameterChangeCount() = 0;
        for (std::int32_t k = 0; k < PARAMETERS; ++k) {
            engine::EventBuffer<FloatEvent>& ramp = *ramps[static_cast<std::size_t>(k)];
            const float end = rampEnd(block, k);
            ramp.clear();
            ramp.add(FloatEvent{0, end, true, static_cast<std::int32_t>(FRAMES)});
            PluginDeviceParameterAtomNode& node = *nodes[static_cast<std::size_t>(k)];
            // The node must have the lane's values before it runs, because the run turns them into
            // this block's changes.
            node.takeFloatLaneValues(true, end, end, false, ramp);
            node.runIfChosen(&context);
        }
        ++block;
    };
    measure(state, audio, render);
    // The contents must let go of the nodes before they are deleted: contents lives on to the end
    // of the function and would otherwise hold dangling pointers.
    contents.clearChildNodes(PluginDeviceContentsNode::PARAMETERS_LIST);
    for (PluginDeviceParameterAtomNode* node : nodes) {
        delete node;
    }
}

/// The yardstick: the same values from the same ramps, into the same queue by the same rules.
void plainParameterLoop(benchmark::State& state)
{
    const auto instance = plugin();
    pluginhost::PluginAudioContext& audio = *instance->getIOState()->getAudioContext();
    // No node runs here to bind the queue, so the yardstick does it once before it asks for the
    // queue's pointers.
    audio.bindToAudioThread(0);
    audio.unbindFromAudioThread();
    std::vector<float> start(PARAMETERS, 0.0F);
    // -1 lies outside the clamped range, so a parameter's first value never counts as already
    // sent.
    std::vector<double> lastSent(PARAMETERS, -1.0);
    std::int64_t block = 0;
    const auto render = [&] {
        std::int32_t& count = *audio.getParameterChangeCount();
        PluginParameterChange* changes = audio.getParameterChanges();
        const std::int32_t capacity = audio.getParameterChangeCapacity();
        count = 0;
        for (std::int32_t k = 0; k < PARAMETERS; ++k) {
            const float from = start[static_cast<std::size_t>(k)];
            const float end = rampEnd(block, k);
            // s takes 0, 64, 128, 192 and 256, and the last becomes 255 to stay inside the block.
            // Parameter 0 going from 0.75 to 0.25 gives 0.75, 0.625, 0.5, 0.375 and about 0.252.
            for (std::uint32_t s = 0; s <= FRAMES; s += 64) {
                const std::uint32_t offset = std::min(s, FRAMES - 1);
                const float value =
                    std::clamp(from + (end - from) * static_cast<float>(offset) / static_cast<float>(FRAMES), 0.0F,
                               1.0F);
                if (static_cast<double>(value) == lastSent[static_cast<std::size_t>(k)]) {
                    continue;
                }
                lastSent[static_cast<std::size_t>(k)] = value;
                const auto index = static_cast<std::uint16_t>(k);
                const auto at = static_cast<std::uint16_t>(offset);
                // Parameters are written one after another, so the last record is enough to find
                // this parameter's previous change. A parameter's first value in a block meets its
                // neighbour's record and skips these rules.
                if (count > 0 && changes[count - 1].pluginParameterIndex == index) {
                    PluginParameterChange& last = changes[count - 1];
                    const std::uint16_t lastAt = last.sampleOffsetAndFlag & PluginParameterChange::SAMPLE_OFFSET_MASK;
                    if (at == lastAt) {
                        last.normalizedValue = value;
                        continue;
                    }
                    // Records of one parameter may not go back in time, and a step of a millionth
                    // or less gets no record. The steps here are about 0.12 or more, so neither
                    // rule drops one.
                    if (at < lastAt || std::fabs(value - last.normalizedValue) <= 1.0e-6F) {
                        continue;
                    }
                }
                if (count < capacity) {
                    changes[count++] = {value, index, at};
                }
            }
            // The next ramp starts from the exact end, not from the value at frame 255, so its
            // opening value (0.25 after 0.252) differs from the last one sent and is written too.
            start[static_cast<std::size_t>(k)] = end;
        }
        ++block;
    };
    measure(state, audio, render);
}

BENCHMARK(automatedParameterNodes);
BENCHMARK(plainParameterLoop);

} // namespace
