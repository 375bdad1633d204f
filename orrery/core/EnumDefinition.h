// orrery/core/EnumDefinition.h — an enumeration of the schema: its wire name, id and constants in declaration
// order. Duplicate names or ordinals are allowed; the lookups answer the first match.
#pragma once

#include "orrery/core/Definition.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery::core {

class EnumValue;
class EnumValueDefinition;

class EnumDefinition : public DefinitionWithType {
public:
    /// id 0 means that the enumeration has no id.
    EnumDefinition(const base::core::String& name, std::int32_t id);
    ~EnumDefinition() override;

    std::int32_t getId() const noexcept { return mId; }
    /// Module name, '.', enumeration name, built on each call; the module must be set.
    base::core::String getQualifiedName() const;
    ModuleDefinition* getModule() const override { return mModule; }
    /// Only for ModuleDefinition::addEnum.
    void setModule(ModuleDefinition* module) noexcept { mModule = module; }
    /// Enumerations carry no type of their own yet: always null.
    base::core::SmartPtr<Type> getType() const override;

    /// Lists the constant, which must outlive this definition (constants are static).
    void addValue(const EnumValue* value);
    const std::vector<base::core::SmartPtr<EnumValueDefinition>>& getValues() const noexcept { return mValues; }
    std::size_t getValueCount() const noexcept { return mValues.size(); }
    /// index must be below getValueCount().
    EnumValueDefinition* getValue(std::size_t index) const;
    /// The first constant of that ordinal, or null.
    EnumValueDefinition* findValueById(std::int32_t value) const;
    /// The first constant of exactly that name, or null.
    EnumValueDefinition* findValueByName(const base::core::String& name) const;

private:
    const std::int32_t mId;
    ModuleDefinition* mModule = nullptr;
    std::vector<base::core::SmartPtr<EnumValueDefinition>> mValues;
};

} // namespace orrery::core
