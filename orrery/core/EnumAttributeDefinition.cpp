/*
 * Does the generic work of attributes whose value is an enumeration constant, on top of getValue,
 * setValueSilently and getEnumDefinition. In a stream the constant is just its number, which
 * reading turns back into the constant by a lookup. Reading, copying and defaulting store silently
 * and so bypass setValueFromClient, which here reports that the attribute cannot be changed.
 */
#include "orrery/core/EnumAttributeDefinition.h"

#include "orrery/core/Attribute.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/Type.h"
#include "orrery/core/TypeIdentifier.h"

namespace orrery::core {

void EnumAttributeDefinition::setValueFromClient(ModelObject&, const EnumValue*)
{
    reportCannotBeChanged("EnumAttributeDefinition", 89);
}

EnumValueDefinition* EnumAttributeDefinition::getDefaultValue() const
{
    return nullptr;
}

base::core::SmartPtr<Type> EnumAttributeDefinition::getType() const
{
    return nullptr;
}

const io::TypeIdentifier& EnumAttributeDefinition::getTypeIdentifier() const
{
    return io::Int32TypeIdentifier::INSTANCE;
}

base::core::SmartPtr<const base::core::Object> EnumAttributeDefinition::getValueAsObject(ModelObject& object)
{
    return getValue(object);
}

bool EnumAttributeDefinition::isDefaultValue(ModelObject& object)
{
    const EnumValueDefinition* defaultValue = getDefaultValue();
    // Without a declared default the answer is false, even for the constant that setToDefaultValue
    // would store.
    return defaultValue && getValue(object) == defaultValue->getEnumValue();
}

void EnumAttributeDefinition::setToDefaultValue(ModelObject& object)
{
    const EnumValueDefinition* defaultValue = getDefaultValue();
    // With no declared default the enumeration's getValue(0) is used, so the enumeration must have
    // a value there.
    setValueSilently(object, (defaultValue ? defaultValue : getEnumDefinition()->getValue(0))->getEnumValue());
}

void EnumAttributeDefinition::assign(ModelObject& copy, ModelObject& source, CloneInformation&)
{
    // Source and copy share the constant, so there is no reference to redirect through the clone
    // record.
    setValueSilently(copy, getValue(source));
}

void EnumAttributeDefinition::read(io::ObjectInput& input, ReadOptions&, ReadInfo&,
                                   const io::TypeIdentifier& streamType, ModelObject& object)
{
    // The type met in the stream does the decoding, not the one getTypeIdentifier names.
    const std::int32_t number = streamType.readAsInt32(input);
    const EnumValueDefinition* constant = getEnumDefinition()->findValueById(number);
    if (!constant) {
        // Thrown before anything is stored, so an unknown number leaves the attribute as it was.
        throw UnknownEnumValueException(*this, number);
    }
    setValueSilently(object, constant->getEnumValue());
}

void EnumAttributeDefinition::writeValue(ModelObject& object, WriteOptions&, io::ObjectOutput& output, WriteInfo&)
{
    output.writeInt32(getValue(object)->getValue());
}

base::core::SmartPtr<Member> EnumAttributeDefinition::getMember(ModelObject& object)
{
    return new EnumAttribute(object, *this);
}

} // namespace orrery::core
