// orrery/core/UniqueObject.h — the base of the objects of "unique_object" classes: besides the object id, which
// each document numbers afresh, they carry a UUID that stays the same across documents and copies.
#pragma once

#include "orrery/core/ModelObject.h"

#include "base/core/UUID.h"

namespace orrery::core {

class UniqueObject : public ModelObject {
public:
    const base::core::UUID& getUuid() const noexcept { return mUuid; }
    void setUuid(const base::core::UUID& uuid) noexcept { mUuid = uuid; }

private:
    base::core::UUID mUuid;
};

} // namespace orrery::core
