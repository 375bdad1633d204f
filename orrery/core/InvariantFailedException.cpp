/*
 * Carries the object and the rule it broke from the check to the handler. Both classes funnel into
 * the protected constructor that takes a cause, so they share one message and differ by type; a
 * handler for the base class also catches the derived one.
 */
#include "orrery/core/InvariantFailedException.h"

#include "orrery/core/Expression.h"
#include "orrery/core/ModelObject.h"

namespace orrery::core {

// A plain failure has no underlying exception, hence the null cause.
InvariantFailedException::InvariantFailedException(ModelObject& object, Expression* invariant)
    : InvariantFailedException(object, invariant, nullptr)
{
}

InvariantFailedException::InvariantFailedException(ModelObject& object, Expression* invariant,
                                                   const base::core::Exception* cause)
    : Exception("Invariant failed", cause), mObject(&object), mInvariant(invariant)
{
}

// Clones refer to the same object and invariant, not to duplicates of them.
InvariantFailedException::InvariantFailedException(const InvariantFailedException& other, CloneTag tag)
    : Exception(other, tag), mObject(other.mObject), mInvariant(other.mInvariant)
{
}

InvariantFailedException::~InvariantFailedException() = default;

// The invariant is a reference here, so getInvariant is never null for an exception built this
// way.
InvariantCouldNotBeEvaluatedException::InvariantCouldNotBeEvaluatedException(ModelObject& object,
                                                                             Expression& invariant,
                                                                             const base::core::Exception* cause)
    : InvariantFailedException(object, &invariant, cause)
{
}

InvariantCouldNotBeEvaluatedException::InvariantCouldNotBeEvaluatedException(
    const InvariantCouldNotBeEvaluatedException& other, CloneTag tag)
    : InvariantFailedException(other, tag)
{
}

InvariantCouldNotBeEvaluatedException::~InvariantCouldNotBeEvaluatedException() = default;

} // namespace orrery::core
