// orrery/client/StringProtocolValue.h — the protocol value that carries a string; on the receiving end it becomes a new
// base::core::Value<base::core::String>.
#pragma once

#include "orrery/client/StringProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/String.h"
#include "base/core/Value.h"

namespace orrery::protocol {

class StringProtocolValue final
    : public BoxedProtocolValue<StringProtocolValueBase, StringProtocolValueClass,
                                base::core::Value<base::core::String>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
