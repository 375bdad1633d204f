// orrery/client/RemoveItemChangeRequest.h — removes the item at "index_to_remove" from a list. A removed item of a
// list that owns its items stays known to the client by its id, so that a later request can place it again.
#pragma once

#include "orrery/client/RemoveItemChangeRequestBase.h"

#include <cstdint>

namespace orrery::protocol {

class RemoveItemChangeRequest : public RemoveItemChangeRequestBase {
public:
    using Class = RemoveItemChangeRequestClass;
    using RemoveItemChangeRequestBase::RemoveItemChangeRequestBase;

    std::int32_t getIndexToRemove() const noexcept { return mIndexToRemove; }
    /// Whether the removal deletes the item, and with it the objects it holds, from the client.
    virtual bool isDelete() const { return false; }

protected:
    /// An index outside the list is rejected.
    void applyToRelationship(orrery::client::Client& client, orrery::core::ModelObject& object,
                             orrery::core::OneToManyRelationshipDefinition& list) final;
};

} // namespace orrery::protocol
