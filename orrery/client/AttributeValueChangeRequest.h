// orrery/client/AttributeValueChangeRequest.h — the root of the typed value change requests: a new value for one
// attribute of an object. Its text names the object and attribute ids, which reports of a refused change quote.
#pragma once

#include "orrery/client/AttributeValueChangeRequestBase.h"

#include "base/core/String.h"

namespace orrery::core {
class AttributeDefinition;
}

namespace orrery::protocol {

class AttributeValueChangeRequest : public AttributeValueChangeRequestBase {
public:
    using Class = AttributeValueChangeRequestClass;
    using AttributeValueChangeRequestBase::AttributeValueChangeRequestBase;

    /// The general text of the record followed by "objectId = <id> attributeId = <id>".
    base::core::String toString() const override;

protected:
    /// member as the attribute definition Definition when the front end may set it; otherwise the request is
    /// rejected. Without FamilySettable no attribute of the family takes a value from the front end.
    template <typename Definition, bool FamilySettable>
    Definition& settableAttribute(orrery::core::MemberDefinition& member) const
    {
        auto* attribute = dynamic_cast<Definition*>(&member);
        if (attribute == nullptr) {
            rejectKind(member);
        }
        checkClientSettable(*attribute, FamilySettable);
        return *attribute;
    }

private:
    [[noreturn]] void rejectKind(const orrery::core::MemberDefinition& member) const;
    void checkClientSettable(const orrery::core::AttributeDefinition& attribute, bool familySettable) const;
};

} // namespace orrery::protocol
