// orrery/client/DoubleProtocolValue.h — the protocol value that carries the 64-bit number; on the receiving end it
// becomes a new base::core::Double.
#pragma once

#include "orrery/client/DoubleProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/PrimitiveValue.h"

namespace orrery::protocol {

class DoubleProtocolValue final
    : public BoxedProtocolValue<DoubleProtocolValueBase, DoubleProtocolValueClass, base::core::Double> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
