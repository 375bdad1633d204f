/*
 * Describes an operation by its parameter and return types, prints that signature and compares it
 * with other types; a type that is not a function never matches.
 */
#include "orrery/core/FunctionType.h"

#include <algorithm>

namespace orrery::core {

// returnType must not be null: the other methods dereference it unchecked, while parameter entries
// may be null.
FunctionType::FunctionType(std::vector<base::core::SmartPtr<Type>> parameterTypes,
                           const base::core::SmartPtr<Type>& returnType)
    : mParameterTypes(std::move(parameterTypes)), mReturnType(returnType)
{
}

FunctionType::~FunctionType() = default;

// Parameters A and null with return type R give "(A, null) => R"; no parameters give "() => R".
base::core::String FunctionType::toString() const
{
    base::core::StringBuilder name;
    name.append(U'(');
    for (std::size_t index = 0; index < mParameterTypes.size(); ++index) {
        if (index > 0) {
            name.append(", ");
        }
        // A parameter of an enumeration has no type object.
        name.append(mParameterTypes[index] ? mParameterTypes[index]->toString() : base::core::String("null"));
    }
    name.append(") => ");
    name.append(mReturnType->toString());
    return name.toString();
}

bool FunctionType::isAssignableTo(const Type& target) const
{
    const auto* function = dynamic_cast<const FunctionType*>(&target);
    // The sizes must match before std::equal below, which takes no end for the target's list and
    // would read past a shorter one.
    if (!function || function->mParameterTypes.size() != mParameterTypes.size() ||
        !mReturnType->isAssignableTo(*function->mReturnType)) {
        return false;
    }
    // Parameters go the other way: whatever the target accepts, this function must accept too.
    return std::equal(mParameterTypes.begin(), mParameterTypes.end(), function->mParameterTypes.begin(),
                      [](const auto& own, const auto& targets) {
                          // A null entry on either side makes the answer false.
                          return own && targets && targets->isAssignableTo(*own);
                      });
}

bool FunctionType::equals(const Type& other) const
{
    const auto* function = dynamic_cast<const FunctionType*>(&other);
    return function && function->mParameterTypes == mParameterTypes && mReturnType->equals(*function->mReturnType);
}

} // namespace orrery::core
