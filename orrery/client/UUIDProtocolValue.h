// orrery/client/UUIDProtocolValue.h — the protocol value that carries the UUID; on the receiving end it becomes a new
// base::core::Value<base::core::UUID>.
#pragma once

#include "orrery/client/UUIDProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/UUID.h"
#include "base/core/Value.h"

namespace orrery::protocol {

class UUIDProtocolValue final
    : public BoxedProtocolValue<UUIDProtocolValueBase, UUIDProtocolValueClass, base::core::Value<base::core::UUID>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
