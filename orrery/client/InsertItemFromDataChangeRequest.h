// orrery/client/InsertItemFromDataChangeRequest.h — inserts a new object that the front end sends in the
// compact binary object format into a list.
#pragma once

#include "orrery/client/InsertItemFromDataChangeRequestBase.h"

#include "base/core/Object.h"

namespace orrery::protocol {

class InsertItemFromDataChangeRequest : public InsertItemFromDataChangeRequestBase {
public:
    using Class = InsertItemFromDataChangeRequestClass;
    using InsertItemFromDataChangeRequestBase::InsertItemFromDataChangeRequestBase;

protected:
    /// Data that cannot be read, or that holds an object the replica already has, is rejected.
    base::core::SmartPtr<orrery::core::ModelObject> getItemToInsert(orrery::client::Client& client) override;
};

} // namespace orrery::protocol
