/*
 * Builds the error for a missing object from the relationship's name and class, and keeps a
 * counted reference to the relationship for the handler.
 */
#include "orrery/core/NullValueNotAllowedException.h"

#include "orrery/core/RelationshipDefinition.h"

namespace orrery::core {

NullValueNotAllowedException::NullValueNotAllowedException(RelationshipDefinition& relationship)
    : SerializationException(base::core::String("Null value is not allowed for relationship ") +
                             relationship.getName() + " in class " + relationship.getQualifiedClassName() + "."),
      mRelationship(&relationship)
{
}

// The copy takes its own reference, so the relationship outlives the exception it was cloned from.
NullValueNotAllowedException::NullValueNotAllowedException(const NullValueNotAllowedException& other, CloneTag tag)
    : SerializationException(other, tag), mRelationship(other.mRelationship)
{
}

NullValueNotAllowedException::~NullValueNotAllowedException() = default;

} // namespace orrery::core
