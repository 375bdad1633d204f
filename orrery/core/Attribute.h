// orrery/core/Attribute.h — the member instances of attributes: a new handle on every request (the definition's
// getMember), bound to one object and one attribute definition, that forwards each operation to the definition
// with its object. So a handle's setValue reports the change to the front end and its setValueFromClient passes
// the value to the engine, exactly as the definition's do.
#pragma once

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/Member.h"
#include "orrery/core/NumericAttributeDefinition.h"

namespace orrery::core {

class EnumAttributeDefinition;
class StringAttributeDefinition;
class UUIDAttributeDefinition;

class Attribute : public Property {
public:
    AttributeDefinition& getAttributeDefinition() const;
    bool isTransient() const;
    bool hasDefaultValue() const;
    bool isDefaultValue() const;
    base::core::SmartPtr<Type> getType() const;
    bool isSettable() const;
    /// other is a handle of the same definition on the same object.
    bool equals(const ModelElement* other) const;
    base::core::SmartPtr<const base::core::Object> getValueAsObject() const;
    /// The definition's setValueFromObject: the engine's change from a boxed value.
    void setValueFromObject(const base::core::Object* value);
    /// The run-time class name, "[value=", the value's text and "]".
    base::core::String toString() const override;

protected:
    Attribute(ModelObject& owner, AttributeDefinition& definition) : Property(owner, definition) {}
};

class NumericAttribute : public Attribute {
public:
    /// The definition's limits; null when not declared.
    base::core::Number* getMinimum() const;
    base::core::Number* getMaximum() const;

protected:
    NumericAttribute(ModelObject& owner, NumericAttributeDefinition& definition) : Attribute(owner, definition) {}
};

/// The typed operations of the bool and numeric handles.
template <typename Definition, typename Base>
class ValueAttribute : public Base {
public:
    typename Definition::Get getValue() const { return definition().getValue(*this->getOwner()); }
    void setValue(typename Definition::Param value) { definition().setValue(*this->getOwner(), value); }
    void setValueFromClient(typename Definition::Param value)
    {
        definition().setValueFromClient(*this->getOwner(), value);
    }

protected:
    ValueAttribute(ModelObject& owner, Definition& definition) : Base(owner, definition) {}

private:
    Definition& definition() const { return static_cast<Definition&>(*this->getDefinition()); }
};

class BoolAttribute final : public ValueAttribute<BoolAttributeDefinition, Attribute> {
public:
    BoolAttribute(ModelObject& owner, BoolAttributeDefinition& definition) : ValueAttribute(owner, definition) {}
};

class Int32Attribute final : public ValueAttribute<Int32AttributeDefinition, NumericAttribute> {
public:
    Int32Attribute(ModelObject& owner, Int32AttributeDefinition& definition) : ValueAttribute(owner, definition) {}
};

class Int64Attribute final : public ValueAttribute<Int64AttributeDefinition, NumericAttribute> {
public:
    Int64Attribute(ModelObject& owner, Int64AttributeDefinition& definition) : ValueAttribute(owner, definition) {}
};

class FloatAttribute final : public ValueAttribute<FloatAttributeDefinition, NumericAttribute> {
public:
    FloatAttribute(ModelObject& owner, FloatAttributeDefinition& definition) : ValueAttribute(owner, definition) {}
};

class DoubleAttribute final : public ValueAttribute<DoubleAttributeDefinition, NumericAttribute> {
public:
    DoubleAttribute(ModelObject& owner, DoubleAttributeDefinition& definition) : ValueAttribute(owner, definition)
    {
    }
};

class StringAttribute final : public Attribute {
public:
    StringAttribute(ModelObject& owner, StringAttributeDefinition& definition);
};

class UUIDAttribute final : public Attribute {
public:
    UUIDAttribute(ModelObject& owner, UUIDAttributeDefinition& definition);
};

class EnumAttribute final : public Attribute {
public:
    EnumAttribute(ModelObject& owner, EnumAttributeDefinition& definition);
};

/// The array handles offer only the front end's setter.
template <typename Definition>
class ArrayAttribute : public Attribute {
public:
    void setValueFromClient(typename Definition::Param value)
    {
        static_cast<Definition&>(getAttributeDefinition()).setValueFromClient(*getOwner(), value);
    }

protected:
    ArrayAttribute(ModelObject& owner, Definition& definition) : Attribute(owner, definition) {}
};

#define ORRERY_ARRAY_ATTRIBUTE(Name)                                                                               \
    class Name##Attribute final : public ArrayAttribute<Name##AttributeDefinition> {                               \
    public:                                                                                                        \
        Name##Attribute(ModelObject& owner, Name##AttributeDefinition& definition) : ArrayAttribute(owner, definition) \
        {                                                                                                          \
        }                                                                                                          \
    }

ORRERY_ARRAY_ATTRIBUTE(BoolArray);
ORRERY_ARRAY_ATTRIBUTE(ByteArray);
ORRERY_ARRAY_ATTRIBUTE(Int16Array);
ORRERY_ARRAY_ATTRIBUTE(Int32Array);
ORRERY_ARRAY_ATTRIBUTE(Int64Array);
ORRERY_ARRAY_ATTRIBUTE(FloatArray);
ORRERY_ARRAY_ATTRIBUTE(DoubleArray);
ORRERY_ARRAY_ATTRIBUTE(StringArray);

#undef ORRERY_ARRAY_ATTRIBUTE

} // namespace orrery::core
