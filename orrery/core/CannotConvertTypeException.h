// orrery/core/CannotConvertTypeException.h — the two failures of taking a value read from an input as another
// kind: a kind that does not convert to the wanted one, and a text that is no UUID.
#pragma once

#include "orrery/core/SerializationException.h"

namespace orrery::io {

class TypeIdentifier;

class CannotConvertTypeException final : public SerializationException {
public:
    /// "Cannot convert a value from type <from> to type <to>."; both identifiers are process-wide instances.
    CannotConvertTypeException(const TypeIdentifier& fromType, const TypeIdentifier& toType);
    CannotConvertTypeException* clone() const override { return new CannotConvertTypeException(*this, CloneTag{}); }

    const TypeIdentifier& getFromType() const noexcept { return *mFromType; }
    const TypeIdentifier& getToType() const noexcept { return *mToType; }

private:
    CannotConvertTypeException(const CannotConvertTypeException& other, CloneTag tag)
        : SerializationException(other, tag), mFromType(other.mFromType), mToType(other.mToType)
    {
    }

    const TypeIdentifier* mFromType;
    const TypeIdentifier* mToType;
};

class InvalidUUIDException final : public SerializationException {
public:
    /// "Invalid UUID <text>."
    explicit InvalidUUIDException(const base::core::String& text);
    InvalidUUIDException* clone() const override { return new InvalidUUIDException(*this, CloneTag{}); }

    const base::core::String& getText() const noexcept { return mText; }

private:
    InvalidUUIDException(const InvalidUUIDException& other, CloneTag tag)
        : SerializationException(other, tag), mText(other.mText)
    {
    }

    const base::core::String mText;
};

} // namespace orrery::io
