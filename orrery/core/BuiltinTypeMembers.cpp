/*
 * Keeps the return type and the growing parameter list of a built-in operation, and derives both
 * its function type and its printed signature from them on request. Nothing derived is cached, so
 * parameters may be added after either was asked for.
 */
#include "orrery/core/BuiltinTypeMembers.h"

#include "orrery/core/FunctionType.h"

namespace orrery::core {

BuiltinParameterDefinition::BuiltinParameterDefinition(const base::core::String& name,
                                                       const base::core::SmartPtr<Type>& type)
    : ParameterDefinition(name), mType(type)
{
}

BuiltinParameterDefinition::~BuiltinParameterDefinition() = default;

BuiltinTypeOperationDefinition::BuiltinTypeOperationDefinition(const base::core::String& name,
                                                               const base::core::SmartPtr<Type>& returnType)
    : BuiltinTypeMemberDefinition(name), mReturnType(returnType)
{
}

BuiltinTypeOperationDefinition::~BuiltinTypeOperationDefinition() = default;

base::core::SmartPtr<Type> BuiltinTypeOperationDefinition::getType() const
{
    // The order of the parameters is kept, and a parameter without a type passes its null on. The
    // result is a snapshot: a later addParameter does not alter function types already handed out.
    std::vector<base::core::SmartPtr<Type>> parameterTypes;
    parameterTypes.reserve(mParameters.size());
    for (const auto& parameter : mParameters) {
        parameterTypes.push_back(parameter->getType());
    }
    return new FunctionType(std::move(parameterTypes), mReturnType);
}

void BuiltinTypeOperationDefinition::addParameter(const base::core::String& name,
                                                  const base::core::SmartPtr<Type>& type)
{
    mParameters.emplace_back(new BuiltinParameterDefinition(name, type));
}

base::core::String BuiltinTypeOperationDefinition::toString() const
{
    base::core::StringBuilder signature;
    // The return type is used without a null test, so an operation needs one, VoidType if nothing
    // is returned; only parameter types may be null. Parameters a (int32) and b (no type) print as
    // "(int32 a, null b)".
    signature.append(mReturnType->toString());
    signature.append(U' ');
    signature.append(getName());
    signature.append(U'(');
    for (std::size_t index = 0; index < mParameters.size(); ++index) {
        if (index > 0) {
            signature.append(", ");
        }
        const base::core::SmartPtr<Type> type = mParameters[index]->getType();
        signature.append(type ? type->toString() : base::core::String("null"));
        signature.append(U' ');
        signature.append(mParameters[index]->getName());
    }
    signature.append(U')');
    return signature.toString();
}

} // namespace orrery::core
