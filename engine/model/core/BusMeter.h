// engine/model/core/BusMeter.h — the meter of an audio bus ("vu_meter" of audio destinations and hardware audio
// sources) replaced by the front end: the bus's node learns of the new meter's node, so that it stops running the
// old one, whose deletion its object queues as it goes. Document thread only.
#pragma once

#include "engine/model/core/NodeMessage.h"

#include <cstdint>

namespace kst::core {

/// One engine object: the node of the bus's meter, or null for none.
constexpr std::uint32_t METER_NODE_MESSAGE = 0x20000000;

/// While bus has a node: METER_NODE_MESSAGE with the meter's node, made first (null for no meter or one that
/// makes no node), also when the meter did not change.
inline void sendMeterNode(const EngineObject& bus, orrery::core::ModelObject* meter)
{
    sendToNodeIfAny(bus, METER_NODE_MESSAGE,
                    [meter](engine::Arguments& arguments) { arguments.addEngineObject(EngineObject::nodeOf(meter)); });
}

} // namespace kst::core
