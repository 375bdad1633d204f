// engine/routing/RoutingNodes.h — the nodes of the audio that enters and leaves the project through the device, the
// monitoring router and its destinations, and the observers the front end places on ports. So far each is the place the
// document node keeps for it; what they do in a block comes with the block.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

namespace kst::core {

/// The node of "engine_hardware_audio_source": device inputs that feed the project.
class EngineHardwareAudioSourceNode final : public ComponentNode {
public:
    explicit EngineHardwareAudioSourceNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "engine_hardware_audio_destination": device outputs the project feeds.
class EngineHardwareAudioDestinationNode final : public ComponentNode {
public:
    explicit EngineHardwareAudioDestinationNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "monitoring_router": routes the cue and preview signals to their destinations.
class MonitoringRouterNode final : public ComponentNode {
public:
    explicit MonitoringRouterNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "monitoring_audio_destination": the preview or cue output.
class MonitoringAudioDestinationNode final : public ComponentNode {
public:
    explicit MonitoringAudioDestinationNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "port_observer": reports what passes a port to the front end.
class PortObserverNode final : public ComponentNode {
public:
    explicit PortObserverNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// Installs the node factories of the classes above; once at start-up.
void installRoutingNodeFactories();

} // namespace kst::core
