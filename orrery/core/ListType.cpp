/*
 * Names and compares list types by delegating to the element type, so nested lists recurse one
 * level per call. The element type must not be null.
 */
#include "orrery/core/ListType.h"

namespace orrery::core {

namespace {

const base::core::String LIST_NAME("list");

} // namespace

base::core::String ListType::toString() const
{
    base::core::StringBuilder name;
    name.append(LIST_NAME);
    name.append(U'<');
    name.append(mElementType->toString());
    name.append(U'>');
    return name.toString();
}

// Assignability follows the elements, whereas equals demands equal ones; a target that is not a
// list answers false.
bool ListType::isAssignableTo(const Type& target) const
{
    const auto* list = dynamic_cast<const ListType*>(&target);
    return list && mElementType->isAssignableTo(*list->mElementType);
}

bool ListType::equals(const Type& other) const
{
    const auto* list = dynamic_cast<const ListType*>(&other);
    return list && mElementType->equals(*list->mElementType);
}

} // namespace orrery::core
