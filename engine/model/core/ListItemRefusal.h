// engine/model/core/ListItemRefusal.h — the refusal of an item that a list whose node mirrors it cannot take (one
// it holds already, one past the node's room), thrown before anything is stored, so that model and node stay
// alike. Document thread only.
#pragma once

#include "orrery/core/ModelObject.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/RelationshipDefinition.h"

#include "base/core/String.h"

namespace kst::core {

/// Throws orrery::core::PropertyException naming member, item and why.
[[noreturn]] inline void refuseListItem(orrery::core::RelationshipDefinition& member,
                                        const orrery::core::ModelObject& item, const char* why)
{
    throw orrery::core::PropertyException(base::core::String("Invalid item for relationship ") + member.getName() +
                                              " in class " + member.getQualifiedClassName() + ":\n" +
                                              item.toString() + " " + why,
                                          member);
}

} // namespace kst::core
