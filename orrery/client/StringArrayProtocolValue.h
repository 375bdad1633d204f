// orrery/client/StringArrayProtocolValue.h — the protocol value that carries strings, each shared; on the receiving end
// it becomes a new base::core::Vector<base::core::String>.
#pragma once

#include "orrery/client/StringArrayProtocolValueBase.h"
#include "orrery/client/BoxedProtocolValue.h"

#include "base/core/String.h"
#include "base/core/Value.h"

namespace orrery::protocol {

class StringArrayProtocolValue final
    : public BoxedProtocolValue<StringArrayProtocolValueBase, StringArrayProtocolValueClass,
                                base::core::Vector<base::core::String>> {
public:
    using BoxedProtocolValue::BoxedProtocolValue;
};

} // namespace orrery::protocol
