/*
 * Supplies two shared option sets, whose captureless lambdas convert to the plain function pointer
 * that the filter is stored as, and a default resolution that refuses every external reference.
 */
#include "orrery/core/ReadOptions.h"

#include "orrery/core/MemberDefinition.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/RelationshipDefinition.h"

namespace orrery::core {

const base::core::SmartPtr<ReadOptions> ReadOptions::DEFAULT(
    new ReadOptions([](const PropertyDefinition& property) { return !property.isTransient(); }));
const base::core::SmartPtr<ReadOptions> ReadOptions::ALL_PROPERTIES(
    new ReadOptions([](const PropertyDefinition&) { return true; }));

ModelObject* ReadOptions::resolveExternalReference(RelationshipDefinition& relationship,
                                                   const base::core::String& reference)
{
    // An override must not answer null: readRelatedObject reports that with this same exception.
    throw InvalidExternalReferenceException(relationship, reference);
}

} // namespace orrery::core
