#include "engine/transport/PreviewTransport.h"

#include "engine/transport/PreviewTransportNode.h"
#include "engine/transport/Transport.h"

namespace kst::core {

void PreviewTransport::onRead()
{
    PreviewTransportBase::onRead();
    if (auto* transport = dynamic_cast<Transport*>(getTransport())) {
        transport->setIsPreviewTransport(true);
    }
}

EngineObjectNode* PreviewTransport::instantiateNode()
{
    // A transport the front end set after the read is marked here, before its node is made with the mark.
    auto* transport = dynamic_cast<Transport*>(getTransport());
    if (transport != nullptr) {
        transport->setIsPreviewTransport(true);
    }
    auto* transportNode = dynamic_cast<TransportNode*>(EngineObject::nodeOf(transport));
    return new PreviewTransportNode(*this, transportNode);
}

} // namespace kst::core
