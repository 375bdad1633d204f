// engine/devices/DeviceChainMixerModuleNode.h — the node of a nested chain's strip: a mixer strip that holds,
// inside itself and in this order, the nodes of its pre-fader source (the strip's input), its post-fader source
// (the strip's signal before its delay) and its delayed post-fader source (the signal after the delay). Each is
// made its source's node when built and goes with this node.
//
// Its mute is its own mute button OR the mute of the track that holds the chain: an OR processor, run after the
// meter, feeds the strip's mute rule and the sends. Until the track is bound (message 3, sent once at the end of
// the action that made the node) both of its inputs read the strip's own button.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/mixer/MixerModuleNode.h"

#include "engine/routing/AudioSourceNodes.h"

namespace engine {
class BoolOrProcessor;
}

namespace kst::core {

class DeviceChainMixerModule;
class EngineObject;

class DeviceChainMixerModuleNode final : public MixerModuleNode {
public:
    /// One engine object: the node of the track strip whose mute joins this strip's (null: the own mute only).
    static constexpr std::uint32_t TRACK_MUTE_MESSAGE = 3;

    /// The strip's parts, then the three sources' nodes, built for the module's current sources (a missing source
    /// gives a node without object), each fed from its tap. Document thread. Throws std::bad_alloc.
    explicit DeviceChainMixerModuleNode(DeviceChainMixerModule& module);

    SelectableAudioSourceNode& getPreFaderSourceNode() noexcept { return mPreFaderSource; }
    SelectableAudioSourceNode& getPostFaderSourceNode() noexcept { return mPostFaderSource; }
    SelectableAudioSourceNode& getDelayedPostFaderSourceNode() noexcept { return mDelayedPostFaderSource; }

    /// Makes each source's node the one built here for it, when the source has none yet (refreshed, then its
    /// onNodeCreated). Document thread, once, right after construction.
    void adoptSourceNodes(EngineObject* preFader, EngineObject* postFader, EngineObject* delayedPostFader);

    /// The strip's wiring; then both inputs of the OR read the own mute button. Document thread.
    void refresh() override;
    /// Message 3; the rest as a strip's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The combined mute: the OR of the own button and the track's.
    engine::Processable* getSendMuteSource() override;
    engine::BoolOrProcessor& getMuteSource() noexcept { return *mMuteSource; }

protected:
    /// The pre-fader source follows the strip's input.
    void onInputConnected() override;

private:
    /// Inport 1 of the OR reads track's mute source; the own button's for a track strip without one or none.
    void bindTrackMute(EngineObjectNode* track);

    engine::BoolOrProcessor* const mMuteSource;   // the strip's auxiliary processor, which owns it
    SelectableAudioSourceNode mPreFaderSource;
    SelectableAudioSourceNode mPostFaderSource;
    SelectableAudioSourceNode mDelayedPostFaderSource;
};

} // namespace kst::core
