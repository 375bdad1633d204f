// orrery/core/Expression.h — model expressions: immutable trees shared through SmartPtr, so they may be used
// from any thread. This header holds the root, the terms (the expressions that bind tighter than any operator
// and have a text form: literals and member accesses) and the literals; the types fold a literal operand of a
// conversion to text into a string literal at once.
#pragma once

#include "base/core/Object.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/String.h"
#include "base/core/Value.h"

#include <cstdint>

namespace base::core {
class OutputStream;
}

namespace orrery::core {

class EvaluationContext;
class ExpressionEvaluator;
class SemanticContext;
class Type;

class Expression : public base::core::Object {
public:
    /// The type of the expression's value.
    virtual base::core::SmartPtr<Type> getType() const = 0;
    /// The value that evaluator's operation for the expression's class computes in context; see
    /// EvaluationContext::evaluate, the way to evaluate an expression.
    virtual base::core::SmartPtr<base::core::Object> accept(ExpressionEvaluator& evaluator,
                                                            EvaluationContext& context) const = 0;

protected:
    Expression() = default;
    ~Expression() override = default;
};

class Term : public Expression {
public:
    /// How tightly the expression binds where it stands inside another; terms bind tightest.
    virtual int getPrecedence() const { return 14; }
    /// The expression checked against the names that context declares: the checked form may differ from this.
    virtual base::core::SmartPtr<Expression> check(SemanticContext& context) = 0;
    /// Writes the text form.
    virtual void write(base::core::OutputStream& output) const = 0;
    /// The text that write gives.
    base::core::String toString() const override;
};

class Literal : public Term {
public:
    /// A literal needs no checking: this literal.
    base::core::SmartPtr<Expression> check(SemanticContext& context) override;
};

class StringLiteral final : public Literal {
public:
    explicit StringLiteral(const base::core::String& text);
    ~StringLiteral() override;

    base::core::SmartPtr<Type> getType() const override;
    base::core::SmartPtr<base::core::Object> accept(ExpressionEvaluator& evaluator,
                                                    EvaluationContext& context) const override;
    base::core::Value<base::core::String>* getValue() const noexcept { return mValue.get(); }
    /// The text between two double quotes, as it stands: nothing inside is escaped.
    void write(base::core::OutputStream& output) const override;

private:
    const base::core::SmartPtr<base::core::Value<base::core::String>> mValue;
};

/// A number literal; its text is the boxed number's text.
class NumericLiteral : public Literal {
public:
    void write(base::core::OutputStream& output) const override;
    base::core::SmartPtr<base::core::Object> accept(ExpressionEvaluator& evaluator,
                                                    EvaluationContext& context) const override;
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
