// engine/model/core/ListItemRefusal.h — the refusal of an item that a list whose node mirrors it cannot take (one
// it holds already, one past the node's room), thrown before anything is stored, so that model and node stay
// alike. Document thread only.
#pragma once

#include "orrery/core/ModelObject.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/RelationshipDefinition.h"

#include "base/core/String.h"

namespace kst::core {

/// The report of item refused by member, naming both and why.
inline base::core::String listItemRefusal(const orrery::core::RelationshipDefinition& member,
                                          const orrery::core::ModelObject& item, const char* why)
{
    return base::core::String("Invalid item for relationship ") + member.getName() + " in class " +
           member.getQualifiedClassName() + ":\n" + item.toString() + " " + why;
}

/// Throws orrery::core::PropertyException with listItemRefusal's report.
[[noreturn]] inline void refuseListItem(orrery::core::RelationshipDefinition& member,
                                        const orrery::core::ModelObject& item, const char* why)
{
    throw orrery::core::PropertyException(listItemRefusal(member, item, why), member);
}

} // namespace kst::core
