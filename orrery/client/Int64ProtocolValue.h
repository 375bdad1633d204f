// orrery/client/Int64ProtocolValue.h — the protocol value that carries the signed 64-bit value; on the receiving end it
// becomes a new base::core::Int64.
#pragma once

#include "orrery/client/Int64ProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/PrimitiveValue.h"

namespace orrery::protocol {

class Int64ProtocolValue final
    : public BoxedProtocolValue<Int64ProtocolValueBase, Int64ProtocolValueClass, base::core::Int64> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
