// engine/transport/PreviewTransport.h — the record of "preview_transport", the transport a file preview player
// runs on when it does not follow the document's: it marks its "transport" as a preview transport once read, so
// that the front end starts and stops the preview by setting "is_playing" of that transport, and it makes the
// node that holds that transport's node and the contexts the preview renders with.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/PreviewTransportBase.h"

namespace kst::core {

class PreviewTransport : public PreviewTransportBase {
public:
    using PreviewTransportBase::PreviewTransportBase;

    /// Marks "transport" as a preview transport, before its node is made; nothing without one.
    void onRead() override;
    /// The preview transport node, holding the node of "transport" made as a preview transport's.
    EngineObjectNode* instantiateNode() override;
};

} // namespace kst::core
