// orrery/client/RemoveAllItemsChangeRequest.h — empties a list; an empty list stays untouched.
#pragma once

#include "orrery/client/RemoveAllItemsChangeRequestBase.h"

namespace orrery::protocol {

// Declares no fields of its own; construction comes from the inherited constructors.
class RemoveAllItemsChangeRequest : public RemoveAllItemsChangeRequestBase {
public:
    using Class = RemoveAllItemsChangeRequestClass;
    using RemoveAllItemsChangeRequestBase::RemoveAllItemsChangeRequestBase;

protected:
    // The list argument describes the relationship and object holds the items, so both are needed
    // to reach them.
    void applyToRelationship(orrery::client::Client& client, orrery::core::ModelObject& object,
                             orrery::core::OneToManyRelationshipDefinition& list) override;
};

} // namespace orrery::protocol
