// orrery/core/BadObjectReferenceException.h — an object reference read for a relationship that names no object
// of the read in progress (0, beyond the objects read so far, or an object that was skipped), or that would give
// an object read earlier a second owner.
#pragma once

#include "orrery/core/PropertyException.h"

#include <cstdint>

namespace orrery::core {

class RelationshipDefinition;

class BadObjectReferenceException final : public PropertyException {
public:
    /// "Bad object reference <index> for relationship <name> in class <qualified class name>."
    BadObjectReferenceException(RelationshipDefinition& relationship, std::int32_t referenceIndex);
    BadObjectReferenceException* clone() const override { return new BadObjectReferenceException(*this, CloneTag{}); }

    std::int32_t getReferenceIndex() const noexcept { return mReferenceIndex; }

private:
    BadObjectReferenceException(const BadObjectReferenceException& other, CloneTag tag)
        : PropertyException(other, tag), mReferenceIndex(other.mReferenceIndex)
    {
    }

    const std::int32_t mReferenceIndex;
};

} // namespace orrery::core
