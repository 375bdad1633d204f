// orrery/core/EvaluationContext.h — what an expression sees while it is evaluated for one object: the object,
// the local variables declared here, the semantic context that declares their names for checking, and the
// evaluator that computes values. A context is made for one evaluation and used by one thread (the object
// manager's).
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <map>

namespace orrery::core {

class Expression;
class ExpressionEvaluator;
class LocalVariable;
class ModelObject;
class SemanticContext;
class Type;

class EvaluationContext final : public base::core::Object {
public:
    /// Takes a reference to object; outerContext (may be null) is not counted and must outlive this context. The
    /// semantic context is made for the object's class, inside the outer context's semantic context.
    explicit EvaluationContext(ModelObject& object, EvaluationContext* outerContext = nullptr);
    ~EvaluationContext() override;

    SemanticContext& getSemanticContext() const noexcept { return *mSemanticContext; }
    EvaluationContext* getOuterContext() const noexcept { return mOuterContext; }
    /// The object the expressions are evaluated for.
    ModelObject& getModelObject() const noexcept { return *mObject; }

    /// Enters variable under its name, in place of an earlier one of that name.
    void addVariable(LocalVariable& variable);
    /// Enters a new variable and declares its name and type in the semantic context.
    void declareVariable(const base::core::String& name, const base::core::SmartPtr<Type>& type,
                         base::core::Object* value);
    /// The variable of that name in this context, or null.
    LocalVariable* getVariable(const base::core::String& name) const;

    /// Null until set: a context can then evaluate nothing. evaluator is not counted and must outlive the
    /// context.
    void setEvaluator(ExpressionEvaluator* evaluator) noexcept { mEvaluator = evaluator; }
    ExpressionEvaluator* getEvaluator() const noexcept { return mEvaluator; }
    /// The value of expression (a BoolObject for a boolean expression), computed by the evaluator. Without
    /// an evaluator, or when the value cannot be computed, throws ExpressionEvaluationException; any other
    /// exception of the evaluator is an illegal state, which ends the process.
    base::core::SmartPtr<base::core::Object> evaluate(const Expression& expression);
    /// Expression text is never parsed: this reports the assertion "Not implemented" and answers null.
    base::core::SmartPtr<base::core::Object> evaluate(const base::core::String& text);

private:
    EvaluationContext* const mOuterContext;
    const base::core::SmartPtr<ModelObject> mObject;
    std::map<base::core::String, base::core::SmartPtr<LocalVariable>> mVariables;
    ExpressionEvaluator* mEvaluator = nullptr;
    const base::core::SmartPtr<SemanticContext> mSemanticContext;
};

} // namespace orrery::core
