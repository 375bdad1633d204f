/*
 * Defines the constructor and destructor here, where Type is complete, so that users of the header
 * can manage with its forward declaration.
 */
#include "orrery/core/LocalVariableDeclaration.h"

#include "orrery/core/Type.h"

namespace orrery::core {

LocalVariableDeclaration::LocalVariableDeclaration(const base::core::String& name,
                                                   const base::core::SmartPtr<Type>& type)
    : mName(name), mType(type)
{
}

LocalVariableDeclaration::~LocalVariableDeclaration() = default;

} // namespace orrery::core
