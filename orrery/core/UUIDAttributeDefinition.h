// orrery/core/UUIDAttributeDefinition.h — the definition of an attribute holding a 16-byte UUID. It has no
// default, so it is required in every input unless transient.
#pragma once

#include "orrery/core/ValueAttributeDefinition.h"

namespace orrery::core {

extern template class ValueAttributeDefinition<UUIDKind, AttributeDefinition>;

class UUIDAttributeDefinition : public ValueAttributeDefinition<UUIDKind, AttributeDefinition> {
protected:
    using ValueAttributeDefinition::ValueAttributeDefinition;
};

} // namespace orrery::core
