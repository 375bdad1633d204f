// orrery/core/ObjectIdMap.h — finds the objects of one document by object id. The object manager answers from
// the index it keeps of its tree; the protocol client answers from its own.
#pragma once

#include "base/core/Object.h"

#include <cstdint>

namespace orrery::core {

class ModelObject;

class ObjectIdMap : public base::core::Object {
public:
    /// The object with that id, or null when none has it. The result is not counted: it lives while its
    /// document holds it.
    virtual ModelObject* getObjectById(std::int32_t objectId) = 0;
};

} // namespace orrery::core
