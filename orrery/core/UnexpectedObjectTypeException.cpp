/*
 * Composes the messages of two read errors from qualified class names and keeps pointers to the
 * classes for the getters.
 */
#include "orrery/core/UnexpectedObjectTypeException.h"

#include "orrery/core/ClassDefinition.h"

namespace orrery::core {

// Only the addresses are stored, here and in clones, so both definitions must outlive the
// exception; the message is composed at once.
UnexpectedObjectTypeException::UnexpectedObjectTypeException(const ClassDefinition& expectedClass,
                                                             const ClassDefinition& foundClass)
    : SerializationException(base::core::String("Expected an object of type ") + expectedClass.getQualifiedName() +
                             " but found an object of type " + foundClass.getQualifiedName() + "."),
      mExpectedClass(&expectedClass),
      mFoundClass(&foundClass)
{
}

CannotReadAbstractObjectException::CannotReadAbstractObjectException(const ClassDefinition& classDefinition)
    : SerializationException(base::core::String("Cannot read an object of abstract type ") +
                             classDefinition.getQualifiedName() + "."),
      mClass(&classDefinition)
{
}

} // namespace orrery::core
