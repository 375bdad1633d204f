// orrery/client/InsertItemFromJSONDataChangeRequest.h — inserts a new object that the front end sends in the
// JSON object format into a list.
#pragma once

#include "orrery/client/InsertItemFromJSONDataChangeRequestBase.h"

#include "base/core/Object.h"

namespace orrery::protocol {

class InsertItemFromJSONDataChangeRequest : public InsertItemFromJSONDataChangeRequestBase {
public:
    using Class = InsertItemFromJSONDataChangeRequestClass;
    using InsertItemFromJSONDataChangeRequestBase::InsertItemFromJSONDataChangeRequestBase;

protected:
    /// Data that cannot be read, or that holds an object the replica already has, is rejected.
    base::core::SmartPtr<orrery::core::ModelObject> getItemToInsert(orrery::client::Client& client) override;
};

} // namespace orrery::protocol
