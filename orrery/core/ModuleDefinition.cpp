/*
 * Files a module's classes and enumerations under name and id, and turns written names into
 * definitions. Adding a definition enters it in the lookup maps and in the counted list that keeps
 * it alive, then sets its module. Resolving a simple name tries the module's own maps before its
 * dependencies, while a name with a dot goes to the model.
 */
#include "orrery/core/ModuleDefinition.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/internal/Lookup.h"

#include <algorithm>

namespace orrery::core {

using internal::findIn;

namespace {

/// Enters a definition in its module's maps and list; the maps keep the definition entered last.
template <typename T, typename ByName, typename ById>
void enter(T* definition, std::vector<base::core::SmartPtr<T>>& list, ByName& byName, ById& byId)
{
    byName[definition->getName()] = definition;
    // Several definitions may have id 0, and in the map each would replace the one before it.
    if (definition->getId() != 0) {
        byId[definition->getId()] = definition;
    }
    list.emplace_back(definition);
}

} // namespace

ModuleDefinition::ModuleDefinition(const base::core::String& name) : Definition(name) {}

ModuleDefinition::~ModuleDefinition() = default;

void ModuleDefinition::addDependency(ModuleDefinition* module)
{
    mDependencies.emplace_back(module);
}

void ModuleDefinition::addClass(ClassDefinition* classDefinition)
{
    enter(classDefinition, mClasses, mClassesByName, mClassesById);
    classDefinition->setModule(this);
}

ClassDefinition* ModuleDefinition::getClass(const base::core::String& name) const
{
    return findIn(mClassesByName, name);
}

ClassDefinition* ModuleDefinition::getClass(std::int32_t id) const
{
    return findIn(mClassesById, id);
}

void ModuleDefinition::addEnum(EnumDefinition* enumDefinition)
{
    enter(enumDefinition, mEnums, mEnumsByName, mEnumsById);
    enumDefinition->setModule(this);
}

EnumDefinition* ModuleDefinition::getEnum(const base::core::String& name) const
{
    return findIn(mEnumsByName, name);
}

EnumDefinition* ModuleDefinition::getEnum(std::int32_t id) const
{
    return findIn(mEnumsById, id);
}

Definition* ModuleDefinition::findDefinition(const base::core::String& name) const
{
    if (ClassDefinition* classDefinition = getClass(name)) {
        return classDefinition;
    }
    return getEnum(name);
}

Definition* ModuleDefinition::resolveDefinition(const base::core::String& name) const
{
    // A name such as shapes.Circle skips this module's own maps, even when it names one of its own
    // classes, so it resolves only once the module is in a model.
    if (std::find(name.begin(), name.end(), U'.') != name.end()) {
        if (!mModel) {
            return nullptr;
        }
        return mModel->getDefinition(name);
    }
    if (Definition* own = findDefinition(name)) {
        return own;
    }
    std::vector<Definition*> found;
    collectFromDependencies(name, found);
    // Two dependencies that each define Circle give two entries, and the name then resolves to
    // null rather than to whichever came first.
    return found.size() == 1 ? found.front() : nullptr;
}

// Keeps no record of visited modules, so the dependencies must form no cycle: a name that no
// module on the cycle has would recurse without end.
void ModuleDefinition::collectFromDependencies(const base::core::String& name, std::vector<Definition*>& found) const
{
    for (const auto& dependency : mDependencies) {
        if (Definition* definition = dependency->findDefinition(name)) {
            found.push_back(definition);
        } else {
            dependency->collectFromDependencies(name, found);
        }
    }
}

} // namespace orrery::core
