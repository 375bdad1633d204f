// engine/devices/DeviceChainMixerModuleNode.h — the node of a nested chain's strip: a mixer strip that holds,
// inside itself and in this order, the nodes of its pre-fader source (the strip's input), its post-fader source
// (the strip's signal before its delay) and its delayed post-fader source (the signal after the delay). Each is
// made its source's node when built and goes with this node.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/mixer/MixerModuleNode.h"

#include "engine/routing/AudioSourceNodes.h"

namespace kst::core {

class DeviceChainMixerModule;
class EngineObject;

class DeviceChainMixerModuleNode final : public MixerModuleNode {
public:
    /// The strip's parts, then the three sources' nodes, built for the module's current sources (a missing source
    /// gives a node without object), each fed from its tap. Document thread. Throws std::bad_alloc.
    explicit DeviceChainMixerModuleNode(DeviceChainMixerModule& module);

    SelectableAudioSourceNode& getPreFaderSourceNode() noexcept { return mPreFaderSource; }
    SelectableAudioSourceNode& getPostFaderSourceNode() noexcept { return mPostFaderSource; }
    SelectableAudioSourceNode& getDelayedPostFaderSourceNode() noexcept { return mDelayedPostFaderSource; }

    /// Makes each source's node the one built here for it, when the source has none yet (refreshed, then its
    /// onNodeCreated). Document thread, once, right after construction.
    void adoptSourceNodes(EngineObject* preFader, EngineObject* postFader, EngineObject* delayedPostFader);

protected:
    /// The pre-fader source follows the strip's input.
    void onInputConnected() override;

private:
    SelectableAudioSourceNode mPreFaderSource;
    SelectableAudioSourceNode mPostFaderSource;
    SelectableAudioSourceNode mDelayedPostFaderSource;
};

} // namespace kst::core
