// orrery/client/BoolArrayProtocolValue.h — the protocol value that carries bools; on the receiving end it becomes a new
// base::core::Vector<bool>.
#pragma once

#include "orrery/client/BoolArrayProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/Value.h"

namespace orrery::protocol {

class BoolArrayProtocolValue final
    : public BoxedProtocolValue<BoolArrayProtocolValueBase, BoolArrayProtocolValueClass, base::core::Vector<bool>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
