// engine/transport/TransportComponent.h — the record of "transport_component", the component through which a
// device reads the transport as signals. Its three settings reach its node as messages 0 (the delay, int32), 1
// (double precision, bool) and 2 (the output mask, int64) on every store from the front end, an unchanged value
// too; its node starts from the stored precision and mask.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/TransportComponentBase.h"

namespace kst::common_atoms {

class TransportComponent : public TransportComponentBase {
public:
    using TransportComponentBase::TransportComponentBase;

    /// A TransportComponentNode with both precisions' outputs, answering those of the stored precision.
    core::EngineObjectNode* instantiateNode() override;
};

/// Installs the record above; once at start-up, before any document is read.
void installTransportRecords();

} // namespace kst::common_atoms
