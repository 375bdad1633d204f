#include "engine/routing/HardwareOutputs.h"

#include "engine/routing/RoutingNodes.h"

#include "engine/dsp/AudioBuffer.h"

namespace kst::core {

HardwareOutputs::HardwareOutputs() = default;

HardwareOutputs::~HardwareOutputs() = default;

void HardwareOutputs::prepare(std::uint32_t, std::uint32_t) {}

void HardwareOutputs::write(const engine::Context&, engine::IoDevice&, const NodeChildContainer<EngineObjectNode>&,
                            const Monitoring&)
{
}

void HardwareOutputs::writeHardwareAudioDestination(const engine::Context&, engine::IoDevice&,
                                                    const EngineHardwareAudioDestinationNode&, const Monitoring&)
{
}

void HardwareOutputs::writeOutputChannel(const engine::Context&, engine::IoDevice&, const float*, std::int32_t,
                                         std::int32_t)
{
}

} // namespace kst::core
