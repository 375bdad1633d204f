/*
 * Holds the variables and the evaluator for evaluating expressions against one object. Names live
 * in two places: the variable map here supplies values, the semantic context supplies types, and
 * declareVariable fills both. Evaluation goes through the expression's accept, which calls back
 * into the evaluator installed beforehand with setEvaluator.
 */
#include "orrery/core/EvaluationContext.h"

#include "orrery/core/Expression.h"
#include "orrery/core/ExpressionException.h"
#include "orrery/core/LocalVariable.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/SemanticContext.h"
#include "orrery/core/internal/Lookup.h"

#include "base/core/Assert.h"

namespace orrery::core {

// The semantic contexts nest in the same way as the evaluation contexts: the new one gets the
// outer one's as its parent, or null at the outermost level.
EvaluationContext::EvaluationContext(ModelObject& object, EvaluationContext* outerContext)
    : mOuterContext(outerContext),
      mObject(&object),
      mSemanticContext(new SemanticContext(object.getClassDefinition(),
                                           outerContext ? &outerContext->getSemanticContext() : nullptr))
{
}

EvaluationContext::~EvaluationContext() = default;

void EvaluationContext::addVariable(LocalVariable& variable)
{
    // insert_or_assign replaces an earlier variable of that name, where a plain insert would keep
    // the old one. The semantic context is not told; declareVariable does that.
    mVariables.insert_or_assign(variable.getName(), &variable);
}

void EvaluationContext::declareVariable(const base::core::String& name, const base::core::SmartPtr<Type>& type,
                                        base::core::Object* value)
{
    const base::core::SmartPtr<LocalVariable> variable(new LocalVariable(name, type, value));
    addVariable(*variable);
    mSemanticContext->declare(name, type);
}

LocalVariable* EvaluationContext::getVariable(const base::core::String& name) const
{
    // Looks in this context's map alone; a caller that wants outer variables must follow
    // getOuterContext itself. The map keeps the reference, so the pointer may dangle once the name
    // is entered again.
    return internal::findIn(mVariables, name).get();
}

base::core::SmartPtr<base::core::Object> EvaluationContext::evaluate(const Expression& expression)
{
    if (!mEvaluator) {
        throw ExpressionEvaluationException(base::core::String("No expression evaluator is installed"));
    }
    try {
        return expression.accept(*mEvaluator, *this);
    } catch (const ExpressionEvaluationException&) {
        // Passed on unchanged to the caller; this handler has to stand before the general one,
        // which ends the process.
        throw;
    } catch (const base::core::Exception& exception) {
        // An evaluator reports a value it cannot compute as ExpressionEvaluationException; anything else is
        // its own fault. Reports name the site as they always have, so that they stay comparable across versions.
        base::core::reportAbort(base::core::String("Illegal state: ") + exception.getMessage(),
                                "orrery/lib/cpp/core/src/main/cpp/EvaluationContext", 87);
    }
}

base::core::SmartPtr<base::core::Object> EvaluationContext::evaluate(const base::core::String&)
{
    BASE_ASSERT(false, "Not implemented");
    return nullptr;
}

} // namespace orrery::core
