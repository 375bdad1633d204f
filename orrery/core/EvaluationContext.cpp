#include "orrery/core/EvaluationContext.h"

#include "orrery/core/LocalVariable.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/SemanticContext.h"
#include "orrery/core/internal/Lookup.h"

namespace orrery::core {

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
    return internal::findIn(mVariables, name).get();
}

} // namespace orrery::core
