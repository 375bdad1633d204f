#include "orrery/core/SerializationException.h"

#include <string>

namespace orrery::io {

void SerializationException::setPlace(const base::core::String& property, const base::core::String& qualifiedClassName)
{
    if (hasPlace()) {
        return;
    }
    mPlace = base::core::String("Property ") + property + " in class " + qualifiedClassName + ": ";
}

base::core::String SerializationException::getMessage() const
{
    return hasPlace() ? mPlace + Exception::getMessage() : Exception::getMessage();
}

NestingTooDeepException::NestingTooDeepException()
    : SerializationException(
          base::core::String(("Objects are nested more than " + std::to_string(MAXIMUM_NESTING_DEPTH) + " levels deep.")
                                 .c_str()))
{
}

WeaklyHeldObjectException::WeaklyHeldObjectException(const base::core::String& qualifiedClassName)
    : SerializationException(base::core::String("An object of class ") + qualifiedClassName
                             + " is held only by a weak relationship.")
{
}

InvalidObjectDataException::InvalidObjectDataException(const base::core::IOException& cause)
    : SerializationException(base::core::String("Invalid object data: ") + cause.getMessage(), &cause)
{
}

} // namespace orrery::io
