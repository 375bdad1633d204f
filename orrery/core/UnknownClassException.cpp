/*
 * Composes the messages for an unknown class id or name and keeps the id or name for its getter;
 * id 42 gives "Unknown class id: 42".
 */
#include "orrery/core/UnknownClassException.h"

namespace orrery::core {

UnknownClassIDException::UnknownClassIDException(std::int32_t classId)
    : UnknownClassException(base::core::String("Unknown class id: ") + base::core::String::valueOf(classId)),
      mClassId(classId)
{
}

UnknownClassNameException::UnknownClassNameException(const base::core::String& className)
    : ExpressionSemanticException(base::core::String("Unknown class name: ") + className), mClassName(className)
{
}

} // namespace orrery::core
