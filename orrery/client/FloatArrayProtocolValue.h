// orrery/client/FloatArrayProtocolValue.h — the protocol value that carries 32-bit numbers; on the receiving end it
// becomes a new base::core::Vector<float>.
#pragma once

#include "orrery/client/FloatArrayProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/Value.h"

namespace orrery::protocol {

class FloatArrayProtocolValue final
    : public BoxedProtocolValue<FloatArrayProtocolValueBase, FloatArrayProtocolValueClass, base::core::Vector<float>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
