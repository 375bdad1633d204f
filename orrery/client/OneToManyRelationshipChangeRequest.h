// orrery/client/OneToManyRelationshipChangeRequest.h — an edit of one list (a one-to-many relationship) of an
// object, named by its member id in the object's class: inserting, removing or deleting an item, or emptying it.
#pragma once

#include "orrery/client/OneToManyRelationshipChangeRequestBase.h"

#include <cstdint>

namespace orrery::core {
class OneToManyRelationshipDefinition;
}

namespace orrery::protocol {

class OneToManyRelationshipChangeRequest : public OneToManyRelationshipChangeRequestBase {
public:
    using Class = OneToManyRelationshipChangeRequestClass;
    using OneToManyRelationshipChangeRequestBase::OneToManyRelationshipChangeRequestBase;

    /// The member id of the list ("relationship_id").
    std::int32_t getRelationshipId() const noexcept { return mRelationshipId; }

protected:
    /// The addressed member must be a list that the front end may edit.
    void applyToClientObject(orrery::client::Client& client, orrery::core::ModelObject& object) override;
    virtual void applyToRelationship(orrery::client::Client& client, orrery::core::ModelObject& object,
                                     orrery::core::OneToManyRelationshipDefinition& list) = 0;
};

} // namespace orrery::protocol
