/*
 * Constructs and destroys a context's variable, which shares ownership of its type and value.
 */
#include "orrery/core/LocalVariable.h"

#include "orrery/core/Type.h"

namespace orrery::core {

LocalVariable::LocalVariable(const base::core::String& name, const base::core::SmartPtr<Type>& type,
                             base::core::Object* value)
    : mName(name), mType(type), mValue(value)
{
}

// Defined here because the header only forward-declares Type.
LocalVariable::~LocalVariable() = default;

} // namespace orrery::core
