#include "engine/routing/RoutingNodes.h"

#include "engine/model/core/NodeFactories.h"

namespace kst::core {

void installRoutingNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.engine_hardware_audio_source", newNodeOf<EngineHardwareAudioSourceNode>},
        {"kestrel_core.engine_hardware_audio_destination", newNodeOf<EngineHardwareAudioDestinationNode>},
        {"kestrel_core.monitoring_router", newNodeOf<MonitoringRouterNode>},
        {"kestrel_core.monitoring_audio_destination", newNodeOf<MonitoringAudioDestinationNode>},
        {"kestrel_core.port_observer", newNodeOf<PortObserverNode>},
    });
}

} // namespace kst::core
