/*
 * Feeds, runs and mixes the chains that sit on a plug-in's output channels. The work happens in
 * processOutputs, one chain at a time: check its channel pair, interleave the pair into the
 * chain's extra audio buffer, run the chain, add the result to the main output. The process
 * function given to the graph does nothing, so a caller has to run processOutputs once the plug-in
 * has filled its channels. The silence flag is rewritten at the end of each such call.
 */
#include "engine/plugin/PluginMultioutDeviceChainContainerNode.h"

#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/devices/ParallelChainPass.h"
#include "engine/plugin/PluginOutputNestedDeviceChainNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

// Guards the unchecked indexing in feed: the pair 2 and 3 passes with 4 channels and fails with 3,
// and -1 fails for any count.
bool takesChannels(const PluginOutputNestedDeviceChainNode& chain, std::int32_t count) noexcept
{
    const std::int32_t first = chain.getFirstOutput();
    const std::int32_t second = chain.getSecondOutput();
    return first >= 0 && first < count && second >= 0 && second < count;
}

} // namespace

PluginMultioutDeviceChainContainerNode::PluginMultioutDeviceChainContainerNode(EngineObjectInterface* object)
    : MultiNestedDeviceChainContainerNode(object)
{
}

PluginMultioutDeviceChainContainerNode::~PluginMultioutDeviceChainContainerNode() = default;

engine::ProcessableAndProcessFunc PluginMultioutDeviceChainContainerNode::chooseProcessFunc(
    engine::ProcessableOptions*)
{
    if (getChainCount() == 0) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &PluginMultioutDeviceChainContainerNode::process);
}

void PluginMultioutDeviceChainContainerNode::process(const engine::Context*) {}

bool PluginMultioutDeviceChainContainerNode::forwardsInportToChains(std::uint32_t) const
{
    return false;
}

bool PluginMultioutDeviceChainContainerNode::feed(PluginOutputNestedDeviceChainNode& chain,
                                                  const float* const* outputs, std::uint32_t frames)
{
    engine::AudioBuffer& input = *chain.getExtraAudioOutport().getBuffer();
    const float* left = outputs[chain.getFirstOutput()];
    const float* right = outputs[chain.getSecondOutput()];
    float* samples = input.getSamples();
    float peak = 0.0F;
    // Interleaves the channels: frame 3 lands in samples 6 and 7.
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        samples[2 * frame] = left[frame];
        samples[2 * frame + 1] = right[frame];
        peak = std::max({peak, std::fabs(left[frame]), std::fabs(right[frame])});
    }
    input.setStride(2);
    // A peak of exactly MAX_FEED passes unclamped.
    if (peak > MAX_FEED) {
        input.clamp(-MAX_FEED, MAX_FEED, frames);
    } else if (peak < AUDIO_ACTIVITY_THRESHOLD) {
        input.setConstant(0.0F);
        return false;
    }
    return true;
}

void PluginMultioutDeviceChainContainerNode::processOutputs(const engine::Context* context,
                                                            const float* const* outputs, std::int32_t count,
                                                            engine::AudioBuffer& mainOutput)
{
    // Limits feed to 2 * EXTRA_AUDIO_FRAMES samples in a chain's buffer, however long the block
    // is.
    const std::uint32_t frames = std::min(context->blockFrames, NestedDeviceChainNode::EXTRA_AUDIO_FRAMES);
    mainOutput.setConstant(0.0F);
    bool allSilent = true;
    for (std::size_t index = 0; index < getChainCount(); ++index) {
        auto* chain = dynamic_cast<PluginOutputNestedDeviceChainNode*>(getChain(index));
        if (chain == nullptr || !takesChannels(*chain, count)) {
            continue;
        }
        const bool live = feed(*chain, outputs, frames);
        chain->setChainState(live, false);
        if (chain->getAudioInput() != &chain->getExtraAudioOutport()) {
            chain->connectInport(NestedDeviceChainNode::AUDIO_PORT, &chain->getExtraAudioOutport());
        }
        const engine::ProcessableAndProcessFunc& function = chain->getProcessFunc();
        if (function.isNull()) {
            continue;
        }
        function(context);
        addChainAudio(mainOutput, *chain, frames);
        // Judged on the chain's output, not its feed: a chain that sounds on after its feed went
        // quiet still clears the flag. Chains skipped above leave it alone, so a block that runs
        // none counts as silent.
        allSilent = allSilent && !inputCarriesSignal(chain->getOutport(NestedDeviceChainNode::AUDIO_PORT), frames);
    }
    mAllOutputsSilent = allSilent;
}

EngineObjectNode* newPluginMultioutDeviceChainContainerNode(EngineObject& object)
{
    return new PluginMultioutDeviceChainContainerNode(&object);
}

} // namespace kst::core
