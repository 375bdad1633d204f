// orrery/core/EnumValueDefinition.h — the schema entry of one enumeration constant: it links the static
// EnumValue to the EnumDefinition that lists it.
#pragma once

#include "orrery/core/Definition.h"

#include <cstdint>

namespace orrery::core {

class EnumDefinition;
class EnumValue;

class EnumValueDefinition final : public DefinitionWithType {
public:
    /// enumeration owns the new definition; value is a static constant that outlives it.
    EnumValueDefinition(EnumDefinition* enumeration, const EnumValue* value);

    /// The constant's name.
    base::core::String toString() const override { return getName(); }
    /// The enumeration's.
    ModuleDefinition* getModule() const override;
    base::core::SmartPtr<Type> getType() const override;
    /// The constant's ordinal.
    std::int32_t getValue() const noexcept;
    EnumDefinition* getEnumDefinition() const noexcept { return mEnum; }
    const EnumValue* getEnumValue() const noexcept { return mEnumValue; }

private:
    EnumDefinition* const mEnum;
    const EnumValue* const mEnumValue;
};

} // namespace orrery::core
