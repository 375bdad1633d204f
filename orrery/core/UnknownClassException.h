// orrery/core/UnknownClassException.h — a class named by an input or an expression that the model does not
// know. Readers skip objects of unknown class ids; an unknown class name is a semantic error instead, so the two
// share no base beyond Exception.
#pragma once

#include "orrery/core/ExpressionException.h"
#include "orrery/core/SerializationException.h"

#include <cstdint>

namespace orrery::core {

class UnknownClassException : public io::SerializationException {
public:
    using SerializationException::SerializationException;
    UnknownClassException* clone() const override { return new UnknownClassException(*this, CloneTag{}); }

protected:
    UnknownClassException(const UnknownClassException& other, CloneTag tag) : SerializationException(other, tag) {}
};

class UnknownClassIDException final : public UnknownClassException {
public:
    /// "Unknown class id: " and the id in decimal.
    explicit UnknownClassIDException(std::int32_t classId);
    UnknownClassIDException* clone() const override { return new UnknownClassIDException(*this, CloneTag{}); }
    std::int32_t getClassId() const noexcept { return mClassId; }

private:
    UnknownClassIDException(const UnknownClassIDException& other, CloneTag tag)
        : UnknownClassException(other, tag), mClassId(other.mClassId)
    {
    }

    const std::int32_t mClassId;
};

class UnknownClassNameException final : public ExpressionSemanticException {
public:
    /// "Unknown class name: " and the name.
    explicit UnknownClassNameException(const base::core::String& className);
    UnknownClassNameException* clone() const override { return new UnknownClassNameException(*this, CloneTag{}); }
    const base::core::String& getClassName() const noexcept { return mClassName; }

private:
    UnknownClassNameException(const UnknownClassNameException& other, CloneTag tag)
        : ExpressionSemanticException(other, tag), mClassName(other.mClassName)
    {
    }

    const base::core::String mClassName;
};

} // namespace orrery::core
