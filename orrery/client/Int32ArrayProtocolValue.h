// orrery/client/Int32ArrayProtocolValue.h — the protocol value that carries 32-bit integers; on the receiving end it
// becomes a new base::core::Vector<std::int32_t>.
#pragma once

#include "orrery/client/Int32ArrayProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/Value.h"

#include <cstdint>

namespace orrery::protocol {

class Int32ArrayProtocolValue final
    : public BoxedProtocolValue<Int32ArrayProtocolValueBase, Int32ArrayProtocolValueClass,
                                base::core::Vector<std::int32_t>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
