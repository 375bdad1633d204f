// orrery/core/tests/ScriptedEvaluator.h — an expression evaluator whose every operation hands the expression, the
// name of the operation that accept chose and the context to one script, which the test writes.
#pragma once

#include "orrery/core/EvaluationContext.h"
#include "orrery/core/Expression.h"
#include "orrery/core/ExpressionEvaluator.h"
#include "orrery/core/MemberAccess.h"

#include <functional>
#include <string>

namespace orrery::core::tests {

// Each overload passes its own operation name next to the expression, so a test can check which
// overload was chosen and not just which object arrived. The script's result is returned
// unchanged.
class ScriptedEvaluator final : public ExpressionEvaluator {
public:
    using Script = std::function<base::core::SmartPtr<base::core::Object>(
        const Expression& expression, const std::string& operation, EvaluationContext& context)>;

    // Takes the script by value and moves it in. An empty function is accepted here but throws
    // std::bad_function_call at the first evaluation.
    explicit ScriptedEvaluator(Script script) : mScript(std::move(script)) {}

// Generates one overload per expression class; without the macro the bodies would differ only in
// parameter type and name. The context goes through by reference, so the script can change it.
#define ORRERY_SCRIPTED_OPERATION(Class, name)                                                                     \
    base::core::SmartPtr<base::core::Object> evaluate(const Class& expression, EvaluationContext& context) override \
    {                                                                                                              \
        return mScript(expression, name, context);                                                                 \
    }
    // The override keyword makes the compiler reject an entry whose class has no matching evaluate
    // in the base. The names are what scripts compare with, so renaming one breaks the tests that
    // expect it.
    ORRERY_SCRIPTED_OPERATION(StringLiteral, "string literal")
    ORRERY_SCRIPTED_OPERATION(SetValueExpression, "set value")
    ORRERY_SCRIPTED_OPERATION(GetValueExpression, "get value")
    ORRERY_SCRIPTED_OPERATION(Int32ToStringExpression, "int32 to string")
    ORRERY_SCRIPTED_OPERATION(BoolToStringExpression, "bool to string")
    ORRERY_SCRIPTED_OPERATION(DoubleToStringExpression, "double to string")
    ORRERY_SCRIPTED_OPERATION(RoundDoubleToInt32Expression, "round double to int32")
    ORRERY_SCRIPTED_OPERATION(FloatToDoubleExpression, "float to double")
    ORRERY_SCRIPTED_OPERATION(Int64ToStringExpression, "int64 to string")
    ORRERY_SCRIPTED_OPERATION(FloatToStringExpression, "float to string")
    ORRERY_SCRIPTED_OPERATION(Int32ToDoubleExpression, "int32 to double")
    ORRERY_SCRIPTED_OPERATION(Int32ToFloatExpression, "int32 to float")
    ORRERY_SCRIPTED_OPERATION(Int32ToInt64Expression, "int32 to int64")
    ORRERY_SCRIPTED_OPERATION(NumericLiteral, "number literal")
#undef ORRERY_SCRIPTED_OPERATION

private:
    // Shared by all operations, so state captured by the script carries over from one evaluation
    // to the next.
    Script mScript;
};

} // namespace orrery::core::tests
