/*
 * Builds the error for an item count outside a relationship's limits, composing the text at
 * construction and keeping the relationship and count beside it.
 */
#include "orrery/core/InvalidNumberOfObjectsInOneToManyRelationshipException.h"

#include "orrery/core/RelationshipDefinition.h"

#include <string>

namespace orrery::core {

// The count becomes decimal text first, so 3 reads "(3)"; name and class are read from the
// relationship now, not when the message is shown.
InvalidNumberOfObjectsInOneToManyRelationshipException::InvalidNumberOfObjectsInOneToManyRelationshipException(
    RelationshipDefinition& relationship, std::uint64_t count)
    : SerializationException(base::core::String("Invalid number of objects (") +
                             base::core::String(std::to_string(count).c_str()) +
                             ") found in one to many relationship " + relationship.getName() + " in class " +
                             relationship.getQualifiedClassName() + "."),
      mRelationship(&relationship),
      mCount(count)
{
}

// Reached through clone; the copy shares the relationship by taking another reference.
InvalidNumberOfObjectsInOneToManyRelationshipException::InvalidNumberOfObjectsInOneToManyRelationshipException(
    const InvalidNumberOfObjectsInOneToManyRelationshipException& other, CloneTag tag)
    : SerializationException(other, tag), mRelationship(other.mRelationship), mCount(other.mCount)
{
}

InvalidNumberOfObjectsInOneToManyRelationshipException::~InvalidNumberOfObjectsInOneToManyRelationshipException() =
    default;

} // namespace orrery::core
