// orrery/core/NullValueNotAllowedException.h — an input that gives no object where a relationship needs one: a
// null for a one-to-one relationship that is not nullable, or a null item in the list of a strong one-to-many
// relationship (a list that owns its items holds no nulls).
#pragma once

#include "orrery/core/SerializationException.h"

namespace orrery::core {

class RelationshipDefinition;

class NullValueNotAllowedException final : public io::SerializationException {
public:
    /// "Null value is not allowed for relationship <name> in class <qualified class name>."; takes a reference to
    /// the relationship.
    explicit NullValueNotAllowedException(RelationshipDefinition& relationship);
    ~NullValueNotAllowedException() override;
    NullValueNotAllowedException* clone() const override { return new NullValueNotAllowedException(*this, CloneTag{}); }

    RelationshipDefinition& getRelationshipDefinition() const noexcept { return *mRelationship; }

private:
    NullValueNotAllowedException(const NullValueNotAllowedException& other, CloneTag tag);

    const base::core::SmartPtr<RelationshipDefinition> mRelationship;
};

} // namespace orrery::core
