// orrery/client/Int16ArrayProtocolValue.h — the protocol value that carries 16-bit integers; on the receiving end it
// becomes a new base::core::Vector<std::int16_t>.
#pragma once

#include "orrery/client/Int16ArrayProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/Value.h"

#include <cstdint>

namespace orrery::protocol {

class Int16ArrayProtocolValue final
    : public BoxedProtocolValue<Int16ArrayProtocolValueBase, Int16ArrayProtocolValueClass,
                                base::core::Vector<std::int16_t>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
