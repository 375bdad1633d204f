// orrery/client/InsertItemWithIdChangeRequest.h — inserts an object of the replica, named by its id, into a list.
#pragma once

#include "orrery/client/InsertItemWithIdChangeRequestBase.h"

#include "base/core/Object.h"

#include <cstdint>

namespace orrery::protocol {

class InsertItemWithIdChangeRequest : public InsertItemWithIdChangeRequestBase {
public:
    using Class = InsertItemWithIdChangeRequestClass;
    using InsertItemWithIdChangeRequestBase::InsertItemWithIdChangeRequestBase;

    std::int32_t getObjectIdToInsert() const noexcept { return mObjectIdToInsert; }

protected:
    /// An id that the replica lacks is rejected: "No object with id <id> found to insert into 1-many relationship".
    base::core::SmartPtr<orrery::core::ModelObject> getItemToInsert(orrery::client::Client& client) override;
};

} // namespace orrery::protocol
