// orrery/core/Int32AttributeDefinition.h — the definition of an attribute holding a signed 32-bit value.
#pragma once

#include "orrery/core/MemberDefinition.h"

namespace orrery::core {

class Int32AttributeDefinition : public AttributeDefinition {
public:
    Int32AttributeDefinition(const base::core::String& name, std::int32_t id, bool transient)
        : AttributeDefinition(name, id, transient)
    {
    }

    /// The process-wide value type over int32, shared by every int32 attribute.
    base::core::SmartPtr<Type> getType() const override;
};

} // namespace orrery::core
