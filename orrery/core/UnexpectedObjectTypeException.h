// orrery/core/UnexpectedObjectTypeException.h — an input that names a class where it may not stand: one that is
// not the expected class or a subclass of it, or an abstract class, of which no object can exist.
#pragma once

#include "orrery/core/SerializationException.h"

namespace orrery::core {

class ClassDefinition;

class UnexpectedObjectTypeException final : public io::SerializationException {
public:
    /// "Expected an object of type <expected> but found an object of type <found>." (qualified names)
    UnexpectedObjectTypeException(const ClassDefinition& expectedClass, const ClassDefinition& foundClass);
    UnexpectedObjectTypeException* clone() const override
    {
        return new UnexpectedObjectTypeException(*this, CloneTag{});
    }

    const ClassDefinition& getExpectedClass() const noexcept { return *mExpectedClass; }
    const ClassDefinition& getFoundClass() const noexcept { return *mFoundClass; }

private:
    UnexpectedObjectTypeException(const UnexpectedObjectTypeException& other, CloneTag tag)
        : SerializationException(other, tag), mExpectedClass(other.mExpectedClass), mFoundClass(other.mFoundClass)
    {
    }

    const ClassDefinition* mExpectedClass;
    const ClassDefinition* mFoundClass;
};

class CannotReadAbstractObjectException final : public io::SerializationException {
public:
    /// "Cannot read an object of abstract type <qualified name>."
    explicit CannotReadAbstractObjectException(const ClassDefinition& classDefinition);
    CannotReadAbstractObjectException* clone() const override
    {
        return new CannotReadAbstractObjectException(*this, CloneTag{});
    }

    const ClassDefinition& getClassDefinition() const noexcept { return *mClass; }

private:
    CannotReadAbstractObjectException(const CannotReadAbstractObjectException& other, CloneTag tag)
        : SerializationException(other, tag), mClass(other.mClass)
    {
    }

    const ClassDefinition* mClass;
};

} // namespace orrery::core
