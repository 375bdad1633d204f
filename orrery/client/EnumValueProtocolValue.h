// orrery/client/EnumValueProtocolValue.h — the protocol value that names a constant of an enumeration of the document
// model by the enumeration's qualified name and the constant's id; on the receiving end it becomes that constant.
#pragma once

#include "orrery/client/EnumValueProtocolValueBase.h"

#include "base/core/String.h"

#include <cstdint>

namespace orrery::protocol {

class EnumValueProtocolValue final : public EnumValueProtocolValueBase {
public:
    using Class = EnumValueProtocolValueClass;

    using EnumValueProtocolValueBase::EnumValueProtocolValueBase;
    /// A complete record: its properties initialised, then the values stored.
    EnumValueProtocolValue(orrery::core::ClassDefinition& classDefinition, const base::core::String& enumName,
                           std::int32_t enumValueId);

    /// An enumeration that the model of clientOrServer lacks, or an id that the enumeration does not have,
    /// throws InvalidProtocolValueException.
    base::core::SmartPtr<base::core::Object> getValueAsObject(ClientOrServer* clientOrServer) const override;
};

} // namespace orrery::protocol
