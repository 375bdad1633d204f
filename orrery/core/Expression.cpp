/*
 * Gives literals their text form, their type and their way into an evaluator. accept passes the
 * literal to the evaluator's overload for its static class, so the evaluator computes values
 * without casting the expression first. toString is built once in Term on top of write, so a term
 * class supplies write and gets matching text.
 */
#include "orrery/core/Expression.h"

#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/ExpressionEvaluator.h"

#include "base/core/StringOutputStream.h"

namespace orrery::core {

base::core::String Term::toString() const
{
    base::core::StringOutputStream text;
    write(text);
    return text.toString();
}

// Shares this literal instead of copying it, which is sound because expressions are immutable; the
// context is not consulted.
base::core::SmartPtr<Expression> Literal::check(SemanticContext&)
{
    return this;
}

StringLiteral::StringLiteral(const base::core::String& text) : mValue(new base::core::Value<base::core::String>(text))
{
}

StringLiteral::~StringLiteral() = default;

base::core::SmartPtr<Type> StringLiteral::getType() const
{
    return StringType::INSTANCE;
}

base::core::SmartPtr<base::core::Object> StringLiteral::accept(ExpressionEvaluator& evaluator,
                                                              EvaluationContext& context) const
{
    return evaluator.evaluate(*this, context);
}

void StringLiteral::write(base::core::OutputStream& output) const
{
    // The quotes are added here and are not part of the value: the text off is written as "off".
    output.printChar(U'"');
    output.print(mValue->get());
    output.printChar(U'"');
}

void NumericLiteral::write(base::core::OutputStream& output) const
{
    output.print(mValue->toString());
}

// Shared by the int32, int64, float and double literals, so the evaluator receives a
// NumericLiteral for all four; getType or the boxed number tells them apart.
base::core::SmartPtr<base::core::Object> NumericLiteral::accept(ExpressionEvaluator& evaluator,
                                                               EvaluationContext& context) const
{
    return evaluator.evaluate(*this, context);
}

base::core::SmartPtr<Type> Int32Literal::getType() const
{
    return Int32Type::INSTANCE;
}

base::core::SmartPtr<Type> Int64Literal::getType() const
{
    return Int64Type::INSTANCE;
}

base::core::SmartPtr<Type> FloatLiteral::getType() const
{
    return FloatType::INSTANCE;
}

base::core::SmartPtr<Type> DoubleLiteral::getType() const
{
    return DoubleType::INSTANCE;
}

} // namespace orrery::core
