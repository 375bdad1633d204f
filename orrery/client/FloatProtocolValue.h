// orrery/client/FloatProtocolValue.h — the protocol value that carries the 32-bit number; on the receiving end it
// becomes a new base::core::Float.
#pragma once

#include "orrery/client/FloatProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/PrimitiveValue.h"

namespace orrery::protocol {

class FloatProtocolValue final
    : public BoxedProtocolValue<FloatProtocolValueBase, FloatProtocolValueClass, base::core::Float> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
