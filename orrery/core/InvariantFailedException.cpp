#include "orrery/core/InvariantFailedException.h"

#include "orrery/core/ModelObject.h"

namespace orrery::core {

InvariantFailedException::InvariantFailedException(ModelObject& object)
    : Exception("Invariant failed"), mObject(&object)
{
}

InvariantFailedException::InvariantFailedException(const InvariantFailedException& other, CloneTag tag)
    : Exception(other, tag), mObject(other.mObject)
{
}

InvariantFailedException::~InvariantFailedException() = default;

} // namespace orrery::core
