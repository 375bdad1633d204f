// orrery/client/VoidProtocolValue.h — the protocol value that stands for the result of an operation that returns
// nothing; on the receiving end it is null.
#pragma once

#include "orrery/client/VoidProtocolValueBase.h"

namespace orrery::protocol {

class VoidProtocolValue final : public VoidProtocolValueBase {
public:
    using VoidProtocolValueBase::VoidProtocolValueBase;

    base::core::SmartPtr<base::core::Object> getValueAsObject(ClientOrServer*) const override { return nullptr; }
};

} // namespace orrery::protocol
