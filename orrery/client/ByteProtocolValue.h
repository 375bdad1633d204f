// orrery/client/ByteProtocolValue.h — the protocol value that carries the signed 8-bit value; on the receiving end it
// becomes a new base::core::Int8.
#pragma once

#include "orrery/client/ByteProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/PrimitiveValue.h"

namespace orrery::protocol {

class ByteProtocolValue final
    : public BoxedProtocolValue<ByteProtocolValueBase, ByteProtocolValueClass, base::core::Int8> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
