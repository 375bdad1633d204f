// engine/routing/RoutingNodes.h — the nodes of the audio that enters and leaves the project through the device, the
// monitoring router and its destinations, and the observers the front end places on ports. So far each is the place the
// document node keeps for it; what they do in a block comes with the block.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

namespace engine {
class AudioBuffer;
struct Context;
} // namespace engine

namespace kst::core {

/// The node of "engine_hardware_audio_source": device inputs that feed the project.
class EngineHardwareAudioSourceNode final : public ComponentNode {
public:
    explicit EngineHardwareAudioSourceNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}

    /// Copies the node's device input channels into its output. Audio thread.
    void processf(const engine::Context* context);
};

/// The node of "engine_hardware_audio_destination": device outputs the project feeds.
class EngineHardwareAudioDestinationNode final : public ComponentNode {
public:
    /// A destination names at most this many device channels.
    static constexpr std::uint32_t MAX_CHANNELS = 8;

    explicit EngineHardwareAudioDestinationNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}

    /// Whether the destination runs and reaches the device this block.
    bool isActive() const noexcept;
    /// "should_be_used_for_cue_and_preview".
    bool isUsedForCueAndPreview() const noexcept;
    /// The device channel indices, getChannelCount() of them (at most MAX_CHANNELS); unchecked against the device.
    const std::int32_t* getDeviceChannels() const noexcept;
    std::uint32_t getChannelCount() const noexcept;
    /// The sum of the destination's sources after processf; null before the node has an output.
    const engine::AudioBuffer* getOutputBuffer() const noexcept;
    /// Sums the sources into the output buffer. Audio thread.
    void processf(const engine::Context* context);
};

/// The node of "monitoring_router": routes the cue and preview signals to their destinations.
class MonitoringRouterNode final : public ComponentNode {
public:
    explicit MonitoringRouterNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}

    /// The router's block: its destination sums its sources, the sum (mono-preview folded when asked) goes to the
    /// router's output buffer, then the router's own processor runs. Audio thread.
    void processBlock(const engine::Context* context);
};

/// The node of "monitoring_audio_destination": the preview or cue output.
class MonitoringAudioDestinationNode final : public ComponentNode {
public:
    explicit MonitoringAudioDestinationNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}

    /// Whether any source is connected.
    bool hasSource() const noexcept;
    /// The sum of the sources after processf; null before the node has an output.
    const engine::AudioBuffer* getOutputBuffer() const noexcept;
    /// Sums the sources into the output buffer (a mono destination averages stereo sources). Audio thread.
    void processf(const engine::Context* context);
};

/// The node of "port_observer": reports what passes a port to the front end.
class PortObserverNode final : public ComponentNode {
public:
    explicit PortObserverNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}

    /// The observation of one block; nothing until the observers' own subsystem gives them content.
    void observe(const engine::Context*) {}
};

/// Installs the node factories of the classes above; once at start-up.
void installRoutingNodeFactories();

} // namespace kst::core
