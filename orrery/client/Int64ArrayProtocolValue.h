// orrery/client/Int64ArrayProtocolValue.h — the protocol value that carries 64-bit integers; on the receiving end it
// becomes a new base::core::Vector<std::int64_t>.
#pragma once

#include "orrery/client/Int64ArrayProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/Value.h"

#include <cstdint>

namespace orrery::protocol {

class Int64ArrayProtocolValue final
    : public BoxedProtocolValue<Int64ArrayProtocolValueBase, Int64ArrayProtocolValueClass,
                                base::core::Vector<std::int64_t>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
