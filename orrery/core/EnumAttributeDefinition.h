// orrery/core/EnumAttributeDefinition.h — the definition of an attribute holding a constant of an enumeration
// (a static EnumValue). It travels as the constant's int32 number; a number read from an input that no constant
// of the enumeration has throws UnknownEnumValueException. Without a declared default an attribute takes the
// enumeration's first constant.
#pragma once

#include "orrery/core/AttributeDefinition.h"

namespace orrery::core {

class EnumDefinition;
class EnumValue;
class EnumValueDefinition;

class EnumAttributeDefinition : public AttributeDefinition {
public:
    /// The enumeration of the attribute's constants, found in the holding class's model.
    virtual EnumDefinition* getEnumDefinition() const = 0;
    /// The stored constant.
    virtual const EnumValue* getValue(ModelObject& object) = 0;
    /// Stores value and does nothing else.
    virtual void setValueSilently(ModelObject& object, const EnumValue* value) = 0;
    /// The engine's change, recorded for the front end before it is stored; every concrete definition allows
    /// it.
    virtual void setValue(ModelObject& object, const EnumValue* value) = 0;
    /// A value from the front end, stored and passed on to the engine. Here: cannot be changed.
    virtual void setValueFromClient(ModelObject& object, const EnumValue* value);
    /// The constant declared as default; here none.
    virtual EnumValueDefinition* getDefaultValue() const;

    /// Enumerations carry no value type yet: null.
    base::core::SmartPtr<Type> getType() const override;
    /// The int32 identifier: a constant travels as its number.
    const io::TypeIdentifier& getTypeIdentifier() const override;
    /// The stored constant itself.
    base::core::SmartPtr<const base::core::Object> getValueAsObject(ModelObject& object) override;
    bool hasDefaultValue() const override { return getDefaultValue() != nullptr; }
    bool isDefaultValue(ModelObject& object) override;
    /// The default, or the enumeration's first constant without one.
    void setToDefaultValue(ModelObject& object) override;
    void assign(ModelObject& copy, ModelObject& source, CloneInformation& info) override;
    void read(io::ObjectInput& input, ReadOptions& options, ReadInfo& info, const io::TypeIdentifier& streamType,
              ModelObject& object) override;
    void writeValue(ModelObject& object, WriteOptions& options, io::ObjectOutput& output, WriteInfo& info) override;
    /// A new EnumAttribute.
    base::core::SmartPtr<Member> getMember(ModelObject& object) override;

protected:
    using AttributeDefinition::AttributeDefinition;
};

} // namespace orrery::core
