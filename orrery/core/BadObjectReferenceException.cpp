/*
 * Builds the full message at construction, while the relationship can be asked for its names, and
 * keeps the index separately so that a handler can read the number without parsing the text.
 */
#include "orrery/core/BadObjectReferenceException.h"

#include "orrery/core/RelationshipDefinition.h"

namespace orrery::core {

BadObjectReferenceException::BadObjectReferenceException(RelationshipDefinition& relationship,
                                                         std::int32_t referenceIndex)
    : PropertyException(base::core::String("Bad object reference ") + base::core::String::valueOf(referenceIndex) +
                            " for relationship " + relationship.getName() + " in class " +
                            relationship.getQualifiedClassName() + ".",
                        relationship),
      mReferenceIndex(referenceIndex)
{
}

} // namespace orrery::core
