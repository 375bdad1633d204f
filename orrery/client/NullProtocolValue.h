// orrery/client/NullProtocolValue.h — the protocol value that stands for a null value; on the receiving end it is null.
#pragma once

#include "orrery/client/NullProtocolValueBase.h"

namespace orrery::protocol {

class NullProtocolValue final : public NullProtocolValueBase {
public:
    using NullProtocolValueBase::NullProtocolValueBase;

    base::core::SmartPtr<base::core::Object> getValueAsObject(ClientOrServer*) const override { return nullptr; }
};

} // namespace orrery::protocol
