// orrery/core/UUIDAttributeDefinition.h — the definition of an attribute holding a 16-byte UUID.
#pragma once

#include "orrery/core/MemberDefinition.h"

namespace orrery::core {

class UUIDAttributeDefinition : public AttributeDefinition {
public:
    UUIDAttributeDefinition(const base::core::String& name, std::int32_t id, bool transient)
        : AttributeDefinition(name, id, transient)
    {
    }

    /// The process-wide value type over UUID, shared by every UUID attribute.
    base::core::SmartPtr<Type> getType() const override;
};

} // namespace orrery::core
