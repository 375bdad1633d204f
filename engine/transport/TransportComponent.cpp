/*
 * Builds the component's node from the stored precision and output mask, leaving the delay to the
 * node's refresh, and registers the record.
 */
#include "engine/transport/TransportComponent.h"

#include "engine/transport/TransportComponentNode.h"

namespace kst::common_atoms {

core::EngineObjectNode* TransportComponent::instantiateNode()
{
    return new TransportComponentNode(this, getUseDoublePrecisionBeattime(), getOutputConnectionMask());
}

void installTransportRecords()
{
    TransportComponentClass::installRecord<TransportComponent>();
}

} // namespace kst::common_atoms
