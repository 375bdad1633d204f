// orrery/client/InsertItemChangeRequest.h — inserts an item into a list before the item at "insert_index" (the
// item count appends): an object of the replica, or a new object sent as data. The kinds differ only in where
// the item comes from.
#pragma once

#include "orrery/client/InsertItemChangeRequestBase.h"

#include "base/core/Object.h"

#include <cstdint>

namespace orrery::protocol {

class InsertItemChangeRequest : public InsertItemChangeRequestBase {
public:
    using Class = InsertItemChangeRequestClass;
    using InsertItemChangeRequestBase::InsertItemChangeRequestBase;

    std::int32_t getInsertIndex() const noexcept { return mInsertIndex; }

protected:
    /// An index beyond the item count, or an item that the list may not hold, is rejected.
    void applyToRelationship(orrery::client::Client& client, orrery::core::ModelObject& object,
                             orrery::core::OneToManyRelationshipDefinition& list) final;
    virtual base::core::SmartPtr<orrery::core::ModelObject> getItemToInsert(orrery::client::Client& client) = 0;
};

} // namespace orrery::protocol
