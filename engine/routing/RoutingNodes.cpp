#include "engine/routing/RoutingNodes.h"

#include "engine/model/core/EngineObject.h"

namespace kst::core {

void installRoutingNodeFactories()
{
    installNodeClass<EngineHardwareAudioSourceNode>("kestrel_core.engine_hardware_audio_source");
    installNodeClass<EngineHardwareAudioDestinationNode>("kestrel_core.engine_hardware_audio_destination");
    installNodeClass<MonitoringRouterNode>("kestrel_core.monitoring_router");
    installNodeClass<MonitoringAudioDestinationNode>("kestrel_core.monitoring_audio_destination");
    installNodeClass<PortObserverNode>("kestrel_core.port_observer");
}

} // namespace kst::core
