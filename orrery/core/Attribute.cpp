/*
 * Implements the attribute handles by fetching the definition, narrowing it to its real class and
 * passing it the owner. A handle keeps no value of its own, so two handles of one attribute read
 * the same state. The casts here are unchecked and rest on the constructors, each of which accepts
 * only its matching definition class.
 */
#include "orrery/core/Attribute.h"

#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/Type.h"
#include "orrery/core/UUIDAttributeDefinition.h"

#include <typeinfo>

namespace orrery::core {

AttributeDefinition& Attribute::getAttributeDefinition() const
{
    return static_cast<AttributeDefinition&>(*getDefinition());
}

bool Attribute::isTransient() const
{
    return getAttributeDefinition().isTransient();
}

bool Attribute::hasDefaultValue() const
{
    return getAttributeDefinition().hasDefaultValue();
}

bool Attribute::isDefaultValue() const
{
    return getAttributeDefinition().isDefaultValue(*getOwner());
}

base::core::SmartPtr<Type> Attribute::getType() const
{
    return getAttributeDefinition().getType();
}

bool Attribute::isSettable() const
{
    return getAttributeDefinition().isSettable();
}

// Handles are made anew per request, so comparing their addresses would miss equal ones;
// definition and owner are compared by identity instead. A null other, or an element that is no
// attribute, fails the dynamic_cast and gives false.
bool Attribute::equals(const ModelElement* other) const
{
    const auto* attribute = dynamic_cast<const Attribute*>(other);
    return attribute && attribute->getDefinition() == getDefinition() && attribute->getOwner() == getOwner();
}

base::core::SmartPtr<const base::core::Object> Attribute::getValueAsObject() const
{
    return getAttributeDefinition().getValueAsObject(*getOwner());
}

void Attribute::setValueFromObject(const base::core::Object* value)
{
    getAttributeDefinition().setValueFromObject(*getOwner(), value);
}

base::core::String Attribute::toString() const
{
    const base::core::SmartPtr<const base::core::Object> value = getValueAsObject();
    base::core::StringBuilder text;
    // The form of this name depends on the compiler; GCC and Clang give a mangled one.
    text.append(typeid(*this).name());
    text.append("[value=");
    text.append(value ? value->toString() : base::core::String("null"));
    text.append(U']');
    return text.toString();
}

base::core::Number* NumericAttribute::getMinimum() const
{
    return static_cast<NumericAttributeDefinition&>(getAttributeDefinition()).getMinimum();
}

base::core::Number* NumericAttribute::getMaximum() const
{
    return static_cast<NumericAttributeDefinition&>(getAttributeDefinition()).getMaximum();
}

// These three constructors stand here because the header only forward-declares their definition
// classes, and converting to AttributeDefinition& needs the complete class.
StringAttribute::StringAttribute(ModelObject& owner, StringAttributeDefinition& definition)
    : Attribute(owner, definition)
{
}

UUIDAttribute::UUIDAttribute(ModelObject& owner, UUIDAttributeDefinition& definition) : Attribute(owner, definition)
{
}

EnumAttribute::EnumAttribute(ModelObject& owner, EnumAttributeDefinition& definition) : Attribute(owner, definition)
{
}

} // namespace orrery::core
