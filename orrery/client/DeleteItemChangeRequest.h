// orrery/client/DeleteItemChangeRequest.h — removes the item at "index_to_remove" from a list and deletes it: the
// item and the objects it holds leave the client's id map when the list owns its items.
#pragma once

#include "orrery/client/DeleteItemChangeRequestBase.h"

namespace orrery::protocol {

class DeleteItemChangeRequest : public DeleteItemChangeRequestBase {
public:
    using Class = DeleteItemChangeRequestClass;
    using DeleteItemChangeRequestBase::DeleteItemChangeRequestBase;

    bool isDelete() const override { return true; }
};

} // namespace orrery::protocol
