// orrery/core/ValueOutOfRangeException.h — the validation failures of values read from an input: a number
// outside its attribute's declared range and a string outside its declared length. The messages are complete
// texts for the user, with one line break before what was expected.
#pragma once

#include "orrery/core/PropertyException.h"

#include "base/core/PrimitiveValue.h"

namespace orrery::core {

class NumericAttributeDefinition;
class StringAttributeDefinition;

class ValueOutOfRangeException final : public PropertyException {
public:
    /// "Invalid value <value> for attribute <name> in class <class>:\nExpected a value in the range
    /// <minimum or "no minimum">...<maximum or "no maximum">."; takes a reference to value, a box of the
    /// attribute's kind.
    ValueOutOfRangeException(NumericAttributeDefinition& attribute, base::core::Number* value);
    ~ValueOutOfRangeException() override;
    ValueOutOfRangeException* clone() const override { return new ValueOutOfRangeException(*this, CloneTag{}); }

    base::core::Number* getValue() const noexcept { return mValue.get(); }

private:
    ValueOutOfRangeException(const ValueOutOfRangeException& other, CloneTag tag);

    const base::core::SmartPtr<base::core::Number> mValue;
};

class StringTooLongException final : public PropertyException {
public:
    /// "Invalid string value "<value>" for attribute <name> in class <class>:\nExpected a string with a maximum
    /// of <maximum> characters"
    StringTooLongException(StringAttributeDefinition& attribute, const base::core::String& value);
    StringTooLongException* clone() const override { return new StringTooLongException(*this, CloneTag{}); }

    base::core::String getValue() const { return mValue; }

private:
    StringTooLongException(const StringTooLongException& other, CloneTag tag)
        : PropertyException(other, tag), mValue(other.mValue)
    {
    }

    const base::core::String mValue;
};

class StringTooShortException final : public PropertyException {
public:
    /// "Invalid string value "<value>" for attribute <name> in class <class>:\nExpected a string with at least
    /// <minimum> characters"
    StringTooShortException(StringAttributeDefinition& attribute, const base::core::String& value);
    StringTooShortException* clone() const override { return new StringTooShortException(*this, CloneTag{}); }

    base::core::String getValue() const { return mValue; }

private:
    StringTooShortException(const StringTooShortException& other, CloneTag tag)
        : PropertyException(other, tag), mValue(other.mValue)
    {
    }

    const base::core::String mValue;
};

} // namespace orrery::core
