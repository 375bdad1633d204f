/*
 * Composes the messages of the range and length exceptions and keeps the rejected value with them.
 * The base class takes the finished text, so each public constructor calls a message helper in its
 * initialiser list and stores the value afterwards. The limits are read from the attribute at that
 * moment; cloning goes through the tagged constructors and composes nothing again.
 */
#include "orrery/core/ValueOutOfRangeException.h"

#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <string>

namespace orrery::core {

namespace {

// A null limit means that none is declared on that side, and none is the text put in its place.
void appendLimit(base::core::StringBuilder& message, const base::core::Number* limit, const char* none)
{
    if (limit) {
        message.append(limit->toString());
    } else {
        message.append(none);
    }
}

// For the value -3, a minimum of 0 and no maximum, the second line reads "Expected a value in the
// range 0...no maximum."
base::core::String rangeMessage(const NumericAttributeDefinition& attribute, const base::core::Number& value)
{
    base::core::StringBuilder message;
    message.append("Invalid value ");
    message.append(value.toString());
    message.append(" for attribute ");
    message.append(attribute.getName());
    message.append(" in class ");
    message.append(attribute.getQualifiedClassName());
    message.append(":\nExpected a value in the range ");
    appendLimit(message, attribute.getMinimum(), "no minimum");
    message.append("...");
    appendLimit(message, attribute.getMaximum(), "no maximum");
    message.append(U'.');
    return message.toString();
}

// expectation must end in a space, as the number follows it directly: "at least " and 3 give "at
// least 3 characters".
base::core::String lengthMessage(const StringAttributeDefinition& attribute, const base::core::String& value,
                                 const char* expectation, std::uint64_t length)
{
    base::core::StringBuilder message;
    message.append("Invalid string value \"");
    message.append(value);
    message.append("\" for attribute ");
    message.append(attribute.getName());
    message.append(" in class ");
    message.append(attribute.getQualifiedClassName());
    message.append(":\nExpected a string with ");
    message.append(expectation);
    message.append(std::to_string(length).c_str());
    message.append(" characters");
    return message.toString();
}

} // namespace

// value must not be null: it is dereferenced for the message, before mValue takes hold of it.
ValueOutOfRangeException::ValueOutOfRangeException(NumericAttributeDefinition& attribute, base::core::Number* value)
    : PropertyException(rangeMessage(attribute, *value), attribute), mValue(value)
{
}

// The clone shares the boxed number with the original instead of copying it.
ValueOutOfRangeException::ValueOutOfRangeException(const ValueOutOfRangeException& other, CloneTag tag)
    : PropertyException(other, tag), mValue(other.mValue)
{
}

ValueOutOfRangeException::~ValueOutOfRangeException() = default;

StringTooLongException::StringTooLongException(StringAttributeDefinition& attribute, const base::core::String& value)
    : PropertyException(lengthMessage(attribute, value, "a maximum of ", attribute.getMaximumLength()), attribute),
      mValue(value)
{
}

StringTooShortException::StringTooShortException(StringAttributeDefinition& attribute,
                                                 const base::core::String& value)
    : PropertyException(lengthMessage(attribute, value, "at least ", attribute.getMinimumLength()), attribute),
      mValue(value)
{
}

} // namespace orrery::core
