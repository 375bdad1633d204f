/*
 * Builds the exceptions that report a bad or absent property while an object is read. Each holds a
 * counted reference to the property's definition, so a handler can still ask for it after the
 * reader has unwound. The copy constructors serve clone and share that definition instead of
 * duplicating it.
 */
#include "orrery/core/PropertyException.h"

#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/RelationshipDefinition.h"

namespace orrery::core {

PropertyException::PropertyException(const base::core::String& message, PropertyDefinition& property)
    : SerializationException(message), mProperty(&property)
{
}

PropertyException::PropertyException(const PropertyException& other, CloneTag tag)
    : SerializationException(other, tag), mProperty(other.mProperty)
{
}

// Defined here because the header only declares PropertyDefinition, while destroying mProperty
// releases a reference to it.
PropertyException::~PropertyException() = default;

UnknownEnumValueException::UnknownEnumValueException(EnumAttributeDefinition& attribute, std::int32_t value)
    : PropertyException("Unknown enum value", attribute), mValue(value)
{
}

namespace {

// A free function, since the text is needed for the base constructor, before any member exists.
// Reference "a7", relationship "parent" and class "m.Node" give "Invalid external reference a7 for
// relationship parent in class m.Node."
base::core::String externalReferenceMessage(const RelationshipDefinition& relationship,
                                            const base::core::String& reference)
{
    base::core::StringBuilder message;
    message.append("Invalid external reference ");
    message.append(reference);
    message.append(" for relationship ");
    message.append(relationship.getName());
    message.append(" in class ");
    message.append(relationship.getQualifiedClassName());
    message.append(U'.');
    return message.toString();
}

} // namespace

InvalidExternalReferenceException::InvalidExternalReferenceException(RelationshipDefinition& relationship,
                                                                     const base::core::String& reference)
    : PropertyException(externalReferenceMessage(relationship, reference), relationship), mReference(reference)
{
}

// Built directly on SerializationException, so a handler for PropertyException does not catch it.
MissingPropertyException::MissingPropertyException(const base::core::String& message, PropertyDefinition& property)
    : SerializationException(message), mProperty(&property)
{
}

MissingPropertyException::MissingPropertyException(const MissingPropertyException& other, CloneTag tag)
    : SerializationException(other, tag), mProperty(other.mProperty)
{
}

MissingPropertyException::~MissingPropertyException() = default;

} // namespace orrery::core
