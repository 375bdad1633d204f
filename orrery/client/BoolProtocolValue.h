// orrery/client/BoolProtocolValue.h — the protocol value that carries a bool; on the receiving end it becomes one of
// the two shared BoolObject instances.
#pragma once

#include "orrery/client/BoolProtocolValueBase.h"

#include "orrery/core/ClassDefinition.h"

#include "base/core/PrimitiveValue.h"

namespace orrery::protocol {

class BoolProtocolValue final : public BoolProtocolValueBase {
public:
    using Class = BoolProtocolValueClass;
    using Box = base::core::BoolObject;

    using BoolProtocolValueBase::BoolProtocolValueBase;
    /// A complete record: its properties initialised, then value stored.
    BoolProtocolValue(orrery::core::ClassDefinition& classDefinition, bool value)
        : BoolProtocolValueBase(classDefinition)
    {
        initializeProperties();
        mValue = value;
    }

    base::core::SmartPtr<base::core::Object> getValueAsObject(ClientOrServer*) const override
    {
        return base::core::BoolObject::valueOf(mValue);
    }
};

} // namespace orrery::protocol
