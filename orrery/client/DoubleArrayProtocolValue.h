// orrery/client/DoubleArrayProtocolValue.h — the protocol value that carries 64-bit numbers; on the receiving end it
// becomes a new base::core::Vector<double>.
#pragma once

#include "orrery/client/DoubleArrayProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/Value.h"

namespace orrery::protocol {

class DoubleArrayProtocolValue final
    : public BoxedProtocolValue<DoubleArrayProtocolValueBase, DoubleArrayProtocolValueClass,
                                base::core::Vector<double>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
