// orrery/core/PropertyException.h — failures of reading one property of an object: the base that names the
// property, an enumeration number that no constant has, an external reference that cannot be resolved, and a
// required property that an input left out. Every one ends the read of the whole object graph.
#pragma once

#include "orrery/core/SerializationException.h"

#include <cstdint>

namespace orrery::core {

class EnumAttributeDefinition;
class PropertyDefinition;
class RelationshipDefinition;

class PropertyException : public io::SerializationException {
public:
    /// Takes a reference to the property.
    PropertyException(const base::core::String& message, PropertyDefinition& property);
    ~PropertyException() override;
    PropertyException* clone() const override { return new PropertyException(*this, CloneTag{}); }

    PropertyDefinition* getPropertyDefinition() const noexcept { return mProperty.get(); }

protected:
    PropertyException(const PropertyException& other, CloneTag tag);

private:
    const base::core::SmartPtr<PropertyDefinition> mProperty;
};

class UnknownEnumValueException final : public PropertyException {
public:
    /// "Unknown enum value"
    UnknownEnumValueException(EnumAttributeDefinition& attribute, std::int32_t value);
    UnknownEnumValueException* clone() const override { return new UnknownEnumValueException(*this, CloneTag{}); }

    std::int32_t getValue() const noexcept { return mValue; }

private:
    UnknownEnumValueException(const UnknownEnumValueException& other, CloneTag tag)
        : PropertyException(other, tag), mValue(other.mValue)
    {
    }

    const std::int32_t mValue;
};

class InvalidExternalReferenceException final : public PropertyException {
public:
    /// "Invalid external reference <reference> for relationship <name> in class <qualified class name>."
    InvalidExternalReferenceException(RelationshipDefinition& relationship, const base::core::String& reference);
    InvalidExternalReferenceException* clone() const override
    {
        return new InvalidExternalReferenceException(*this, CloneTag{});
    }

    const base::core::String& getReference() const noexcept { return mReference; }

private:
    InvalidExternalReferenceException(const InvalidExternalReferenceException& other, CloneTag tag)
        : PropertyException(other, tag), mReference(other.mReference)
    {
    }

    const base::core::String mReference;
};

/// Not a PropertyException: the property is absent rather than bad.
class MissingPropertyException final : public io::SerializationException {
public:
    /// The object reader builds the message; takes a reference to the property.
    MissingPropertyException(const base::core::String& message, PropertyDefinition& property);
    ~MissingPropertyException() override;
    MissingPropertyException* clone() const override { return new MissingPropertyException(*this, CloneTag{}); }

    PropertyDefinition* getPropertyDefinition() const noexcept { return mProperty.get(); }

private:
    MissingPropertyException(const MissingPropertyException& other, CloneTag tag);

    const base::core::SmartPtr<PropertyDefinition> mProperty;
};

} // namespace orrery::core
