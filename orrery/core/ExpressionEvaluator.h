// orrery/core/ExpressionEvaluator.h — the computation behind model expressions: one operation per concrete
// expression class, chosen by the expression's accept. The framework builds expressions but computes none
// itself; code that does implements this interface and installs it in the model
// (Model::setExpressionEvaluator), from where the class invariant checks take it.
#pragma once

#include "base/core/Object.h"

namespace orrery::core {

class BoolToStringExpression;
class DoubleToStringExpression;
class EvaluationContext;
class FloatToDoubleExpression;
class FloatToStringExpression;
class GetValueExpression;
class Int32ToDoubleExpression;
class Int32ToFloatExpression;
class Int32ToInt64Expression;
class Int32ToStringExpression;
class Int64ToStringExpression;
class NumericLiteral;
class RoundDoubleToInt32Expression;
class SetValueExpression;
class StringLiteral;

class ExpressionEvaluator {
public:
    virtual ~ExpressionEvaluator() = default;

    // Each answers the value of the expression for the object and variables of context (a BoolObject for a
    // boolean expression). A value that cannot be computed throws ExpressionEvaluationException; any other
    // exception is a fault of the evaluator and ends the process (EvaluationContext::evaluate).
    virtual base::core::SmartPtr<base::core::Object> evaluate(const StringLiteral& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const SetValueExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const GetValueExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const Int32ToStringExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const BoolToStringExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const DoubleToStringExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const RoundDoubleToInt32Expression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const FloatToDoubleExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const Int64ToStringExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const FloatToStringExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const Int32ToDoubleExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const Int32ToFloatExpression& expression,
                                                              EvaluationContext& context) = 0;
    virtual base::core::SmartPtr<base::core::Object> evaluate(const Int32ToInt64Expression& expression,
                                                              EvaluationContext& context) = 0;
    /// Number literals of every width: the value is the literal's boxed number.
    virtual base::core::SmartPtr<base::core::Object> evaluate(const NumericLiteral& expression,
                                                              EvaluationContext& context) = 0;
};

} // namespace orrery::core
