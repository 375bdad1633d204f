// orrery/client/Int32ProtocolValue.h — the protocol value that carries the signed 32-bit value; on the receiving end it
// becomes a new base::core::Int32.
#pragma once

#include "orrery/client/Int32ProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/PrimitiveValue.h"

namespace orrery::protocol {

class Int32ProtocolValue final
    : public BoxedProtocolValue<Int32ProtocolValueBase, Int32ProtocolValueClass, base::core::Int32> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
