// orrery/core/MemberSlot.h — how generated code reaches a class or member definition without a lookup by name
// or id. A module keeps its classes in registration order and a class keeps its members in a fixed order (the
// core members, then each class's own from the top of the tree down), so a class and a member each have a slot
// that the generator knows; a member has the same slot in its declaring class and in every subclass.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModuleDefinition.h"

#include "base/core/Assert.h"

#include <cstddef>

namespace orrery::core {

/// The class in slot of module; name is the class's wire name, which the slot must hold.
inline ClassDefinition& classInSlot(const ModuleDefinition& module, std::size_t slot, const char* name)
{
    BASE_ASSERT(slot < module.getClasses().size() && module.getClasses()[slot]->getName().toUtf8() == name,
                "A generated class was looked up in a module that does not hold it");
    return *module.getClasses()[slot];
}

/// The base of a generated member facade: Definition is the member's definition family.
template <typename Definition, std::size_t Slot>
struct MemberSlot {
    static constexpr std::size_t MEMBER_SLOT = Slot;

    /// The member's definition in classDefinition, which must be its declaring class or a subclass.
    static Definition& in(const ClassDefinition& classDefinition)
    {
        BASE_ASSERT(Slot < classDefinition.getMembers().size(), "A generated member was looked up in a class "
                                                                "that does not have it");
        return static_cast<Definition&>(*classDefinition.getMembers()[Slot]);
    }
};

} // namespace orrery::core
