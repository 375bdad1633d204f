// orrery/core/InvalidNumberOfObjectsInOneToManyRelationshipException.h — a one-to-many relationship read with
// fewer items than its minimum, or more than its maximum where it has one.
#pragma once

#include "orrery/core/SerializationException.h"

#include <cstdint>

namespace orrery::core {

class RelationshipDefinition;

class InvalidNumberOfObjectsInOneToManyRelationshipException final : public io::SerializationException {
public:
    /// "Invalid number of objects (<count>) found in one to many relationship <name> in class <qualified class
    /// name>."; takes a reference to the relationship.
    InvalidNumberOfObjectsInOneToManyRelationshipException(RelationshipDefinition& relationship, std::uint64_t count);
    ~InvalidNumberOfObjectsInOneToManyRelationshipException() override;
    InvalidNumberOfObjectsInOneToManyRelationshipException* clone() const override
    {
        return new InvalidNumberOfObjectsInOneToManyRelationshipException(*this, CloneTag{});
    }

    RelationshipDefinition& getRelationshipDefinition() const noexcept { return *mRelationship; }
    std::uint64_t getCount() const noexcept { return mCount; }

private:
    InvalidNumberOfObjectsInOneToManyRelationshipException(
        const InvalidNumberOfObjectsInOneToManyRelationshipException& other, CloneTag tag);

    const base::core::SmartPtr<RelationshipDefinition> mRelationship;
    const std::uint64_t mCount;
};

} // namespace orrery::core
