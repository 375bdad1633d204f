// orrery/client/ByteArrayProtocolValue.h — the protocol value that carries bytes; on the receiving end it becomes a new
// base::core::Vector<std::uint8_t>.
#pragma once

#include "orrery/client/ByteArrayProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/Value.h"

#include <cstdint>

namespace orrery::protocol {

class ByteArrayProtocolValue final
    : public BoxedProtocolValue<ByteArrayProtocolValueBase, ByteArrayProtocolValueClass,
                                base::core::Vector<std::uint8_t>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
