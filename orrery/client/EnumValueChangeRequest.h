// orrery/client/EnumValueChangeRequest.h — the front end's or the engine's new value for an enumeration attribute,
// carried as the id of the enumeration's value.
#pragma once

#include "orrery/client/EnumValueChangeRequestBase.h"

#include "base/core/Object.h"

#include <cstdint>

namespace orrery::protocol {

class EnumValueChangeRequest : public EnumValueChangeRequestBase {
public:
    using Class = EnumValueChangeRequestClass;
    using EnumValueChangeRequestBase::EnumValueChangeRequestBase;

    /// A new record that sets the enumeration attribute propertyId of the object objectId to its value with the
    /// id enumValueId.
    static base::core::SmartPtr<EnumValueChangeRequest> create(std::int32_t objectId, std::int32_t propertyId,
                                                               std::int32_t enumValueId);

    /// The id of the new enumeration value ("enum_value_id").
    std::int32_t getValue() const noexcept { return mEnumValueId; }

protected:
    /// An id that the attribute's enumeration lacks is rejected.
    void applyToProperty(orrery::client::Client& client, orrery::core::ModelObject& object,
                         orrery::core::MemberDefinition& member) override;
};

} // namespace orrery::protocol
