#include "engine/routing/RoutingNodes.h"

#include "engine/model/core/NodeFactories.h"

namespace kst::core {

void EngineHardwareAudioSourceNode::processf(const engine::Context*) {}

bool EngineHardwareAudioDestinationNode::isActive() const noexcept
{
    return false;
}

bool EngineHardwareAudioDestinationNode::isUsedForCueAndPreview() const noexcept
{
    return false;
}

const std::int32_t* EngineHardwareAudioDestinationNode::getDeviceChannels() const noexcept
{
    return nullptr;
}

std::uint32_t EngineHardwareAudioDestinationNode::getChannelCount() const noexcept
{
    return 0;
}

const engine::AudioBuffer* EngineHardwareAudioDestinationNode::getOutputBuffer() const noexcept
{
    return nullptr;
}

void EngineHardwareAudioDestinationNode::processf(const engine::Context*) {}

void MonitoringRouterNode::processBlock(const engine::Context*) {}

bool MonitoringAudioDestinationNode::hasSource() const noexcept
{
    return false;
}

const engine::AudioBuffer* MonitoringAudioDestinationNode::getOutputBuffer() const noexcept
{
    return nullptr;
}

void MonitoringAudioDestinationNode::processf(const engine::Context*) {}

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
