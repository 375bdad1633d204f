// orrery/client/TypedValueChangeRequest.h — the shape that every typed value change request shares: one stored
// value, a constructor for the engine's own changes, and applying as the front end's value of an attribute of the
// matching definition family.
#pragma once

#include "orrery/client/NewProtocolRecord.h"

#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Object.h"

#include <cstdint>
#include <utility>

namespace orrery::client {
class Client;
}

namespace orrery::protocol {

/// Record is the record class (whose Class is its class facade), Base its generated base and Definition the
/// attribute definition family that takes the value; FamilySettable is false for a family whose values the front
/// end never sets. Sync records derive from Record and inherit everything.
template <typename Record, typename Base, typename Definition, bool FamilySettable = true>
class TypedValueChangeRequest : public Base {
public:
    using Value = typename Definition::Value;

    using Base::Base;

    /// A new record that sets the attribute propertyId of the object objectId to value.
    static base::core::SmartPtr<Record> create(std::int32_t objectId, std::int32_t propertyId, Value value)
    {
        base::core::SmartPtr<Record> request = newProtocolRecord<Record>();
        TypedValueChangeRequest& fields = *request;
        fields.mObjectId = objectId;
        fields.mPropertyId = propertyId;
        fields.mValue = std::move(value);
        return request;
    }

    const Value& getValue() const noexcept { return this->mValue; }

protected:
    void applyToProperty(orrery::client::Client&, orrery::core::ModelObject& object,
                         orrery::core::MemberDefinition& member) override
    {
        this->template settableAttribute<Definition, FamilySettable>(member).setValueFromClient(object, this->mValue);
    }
};

} // namespace orrery::protocol
