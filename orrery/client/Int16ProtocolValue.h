// orrery/client/Int16ProtocolValue.h — the protocol value that carries the signed 16-bit value; on the receiving end it
// becomes a new base::core::Int16.
#pragma once

#include "orrery/client/Int16ProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/PrimitiveValue.h"

namespace orrery::protocol {

class Int16ProtocolValue final
    : public BoxedProtocolValue<Int16ProtocolValueBase, Int16ProtocolValueClass, base::core::Int16> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
