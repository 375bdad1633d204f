/*
 * Describes an operation's signature from its parameter list and guards calls against it.
 * addParameter fills the list while the schema is built, and the type, the count check and the
 * indexed access all read it. getMember binds the definition to one object, whose handle calls
 * back into invoke.
 */
#include "orrery/core/OperationDefinition.h"

#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/FunctionType.h"
#include "orrery/core/Operation.h"
#include "orrery/core/OperationArgumentException.h"
#include "orrery/core/ParameterDefinition.h"
#include "orrery/core/internal/Lookup.h"

#include "base/core/Assert.h"
#include "base/core/String.h"

#include <string>

namespace orrery::core {

OperationDefinition::~OperationDefinition() = default;

base::core::SmartPtr<Type> OperationDefinition::getType() const
{
    // Built afresh on each call, in declaration order, so the position of a type matches the
    // position of its argument.
    std::vector<base::core::SmartPtr<Type>> parameterTypes;
    parameterTypes.reserve(mParameters.size());
    for (const auto& parameter : mParameters) {
        parameterTypes.push_back(parameter->getType());
    }
    return new FunctionType(std::move(parameterTypes), getReturnType());
}

base::core::SmartPtr<Member> OperationDefinition::getMember(ModelObject& object)
{
    return new Operation(object, *this);
}

base::core::SmartPtr<Type> OperationDefinition::getReturnType() const
{
    return VoidType::INSTANCE;
}

// Compares only the number, not the kinds of the arguments. For two parameters and a count of 3
// the message ends in "takes 2 arguments, not 3".
void OperationDefinition::checkArgumentCount(std::size_t count) const
{
    if (count == mParameters.size()) {
        return;
    }
    base::core::StringBuilder message;
    message.append("Operation ");
    message.append(getQualifiedName());
    message.append(" takes ");
    message.append(std::to_string(mParameters.size()).c_str());
    message.append(" arguments, not ");
    message.append(std::to_string(count).c_str());
    throw OperationArgumentException(message.toString());
}

ParameterDefinition* OperationDefinition::getParameter(std::size_t index) const
{
    BASE_ASSERT(index < mParameters.size(), "Parameter index out of range");
    return mParameters[index].get();
}

void OperationDefinition::addParameter(ParameterDefinition* parameter)
{
    // The list takes its reference first, so the parameter gets its link back only once this
    // operation holds it. The link is a plain pointer, which avoids a cycle of references.
    mParameters.emplace_back(parameter);
    parameter->setOperation(this);
}

base::core::String OperationDefinition::getQualifiedName() const
{
    return internal::qualify(getQualifiedClassName(), getName());
}

} // namespace orrery::core
