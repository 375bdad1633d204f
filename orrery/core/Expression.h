// orrery/core/Expression.h — model expressions: immutable trees shared through SmartPtr, so they may be used
// from any thread. This header holds the root and the literals; the types fold a literal operand of a
// conversion to text into a string literal at once.
#pragma once

#include "base/core/Object.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/String.h"
#include "base/core/Value.h"

#include <cstdint>

namespace orrery::core {

class Type;

class Expression : public base::core::Object {
public:
    /// The type of the expression's value.
    virtual base::core::SmartPtr<Type> getType() const = 0;

protected:
    Expression() = default;
    ~Expression() override = default;
};

class Literal : public Expression {};

class StringLiteral final : public Literal {
public:
    explicit StringLiteral(const base::core::String& text);
    ~StringLiteral() override;

    base::core::SmartPtr<Type> getType() const override;
    base::core::Value<base::core::String>* getValue() const noexcept { return mValue.get(); }

private:
    const base::core::SmartPtr<base::core::Value<base::core::String>> mValue;
};

/// A number literal; its text is the boxed number's text.
class NumericLiteral : public Literal {
public:
    base::core::String toString() const override { return mValue->toString(); }
    base::core::Number* getValue() const noexcept { return mValue.get(); }

protected:
    explicit NumericLiteral(base::core::Number* value) : mValue(value) {}

private:
    const base::core::SmartPtr<base::core::Number> mValue;
};

class Int32Literal final : public NumericLiteral {
public:
    explicit Int32Literal(std::int32_t value) : NumericLiteral(new base::core::Int32(value)) {}
    base::core::SmartPtr<Type> getType() const override;
};

class Int64Literal final : public NumericLiteral {
public:
    explicit Int64Literal(std::int64_t value) : NumericLiteral(new base::core::Int64(value)) {}
    base::core::SmartPtr<Type> getType() const override;
};

class FloatLiteral final : public NumericLiteral {
public:
    explicit FloatLiteral(float value) : NumericLiteral(new base::core::Float(value)) {}
    base::core::SmartPtr<Type> getType() const override;
};

class DoubleLiteral final : public NumericLiteral {
public:
    explicit DoubleLiteral(double value) : NumericLiteral(new base::core::Double(value)) {}
    base::core::SmartPtr<Type> getType() const override;
};

} // namespace orrery::core
