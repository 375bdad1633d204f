// orrery/client/PropertyValueChangeRequest.h — a change of one attribute or to-one relationship of an object,
// named by its member id in the object's class.
#pragma once

#include "orrery/client/PropertyValueChangeRequestBase.h"

#include <cstdint>

namespace orrery::core {
class MemberDefinition;
}

namespace orrery::protocol {

class PropertyValueChangeRequest : public PropertyValueChangeRequestBase {
public:
    using Class = PropertyValueChangeRequestClass;
    using PropertyValueChangeRequestBase::PropertyValueChangeRequestBase;

    /// The member id of the changed property ("property_id").
    std::int32_t getPropertyId() const noexcept { return mPropertyId; }

protected:
    /// Finds the addressed member in object's class and applies the change to it.
    void applyToClientObject(orrery::client::Client& client, orrery::core::ModelObject& object) override;
    /// member is a member of object's class; a member of a kind that the request does not change is rejected.
    virtual void applyToProperty(orrery::client::Client& client, orrery::core::ModelObject& object,
                                 orrery::core::MemberDefinition& member) = 0;
};

} // namespace orrery::protocol
