/*
 * Indexes the classes and enumerations of registered modules and answers lookups from those
 * indexes. addModule() does the filling, beginning with the core module in the constructor; the
 * lookups then read the maps without changing them. Plain lookups give null for an unknown key,
 * while the one by ClassIdentifier throws.
 */
#include "orrery/core/Model.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/UnknownClassException.h"
#include "orrery/core/internal/Lookup.h"

#include <atomic>

namespace orrery::core {

using internal::findIn;

namespace {

/// The last revision given to any model, so that a revision names one state of one model.
std::atomic<std::uint64_t> lastRevision{0};

/// Enters each definition of a module under its qualified name and id; the maps keep the one entered last.
template <typename T, typename ByName, typename ById>
void enterAll(const ModuleDefinition& module, const std::vector<base::core::SmartPtr<T>>& definitions,
              std::vector<T*>& list, ByName& byQualifiedName, ById& byId)
{
    // If two modules named geo each define a class point, the map entry geo.point ends at the
    // second, and the list holds both.
    for (const auto& definition : definitions) {
        byQualifiedName[internal::qualify(module.getName(), definition->getName())] = definition.get();
        list.push_back(definition.get());
        // Id 0 means no id. Leaving it out keeps unrelated definitions from sharing one entry and
        // makes a lookup of 0 find nothing.
        if (definition->getId() != 0) {
            byId[definition->getId()] = definition.get();
        }
    }
}

} // namespace

// The member takes its reference to the core module first, so the raw pointer passed to
// addModule() is already owned.
Model::Model() : mCoreModule(new CoreModuleDefinition())
{
    addModule(mCoreModule.get());
}

Model::~Model() = default;

void Model::addModule(ModuleDefinition* module)
{
    // The counter is shared by all models: a first model takes 1 for its core module, a second
    // model takes 2, and the next module added to the first moves that one to 3.
    mRevision = ++lastRevision;
    module->setModel(this);
    mModulesByName[module->getName()] = module;
    mModules.emplace_back(module);
    enterAll(*module, module->getClasses(), mClasses, mClassesByQualifiedName, mClassesById);
    enterAll(*module, module->getEnums(), mEnums, mEnumsByQualifiedName, mEnumsById);
}

ModuleDefinition* Model::getModule(const base::core::String& name) const
{
    return findIn(mModulesByName, name);
}

ClassDefinition* Model::getClass(const base::core::String& qualifiedName) const
{
    return findIn(mClassesByQualifiedName, qualifiedName);
}

ClassDefinition* Model::getClass(std::int32_t id) const
{
    return findIn(mClassesById, id);
}

ClassDefinition* Model::getClass(const io::ClassIdentifier& identifier) const
{
    // An unknown non-zero id throws even if the name would have been found; there is no fallback
    // from id to name.
    if (identifier.id != 0) {
        if (ClassDefinition* found = getClass(identifier.id)) {
            return found;
        }
        throw UnknownClassIDException(identifier.id);
    }
    if (ClassDefinition* found = getClass(identifier.name)) {
        return found;
    }
    throw UnknownClassNameException(identifier.name);
}

EnumDefinition* Model::getEnum(const base::core::String& qualifiedName) const
{
    return findIn(mEnumsByQualifiedName, qualifiedName);
}

EnumDefinition* Model::getEnum(std::int32_t id) const
{
    return findIn(mEnumsById, id);
}

Definition* Model::getDefinition(const base::core::String& qualifiedName) const
{
    // A class hides an enumeration of the same qualified name.
    if (ClassDefinition* classDefinition = getClass(qualifiedName)) {
        return classDefinition;
    }
    return getEnum(qualifiedName);
}

} // namespace orrery::core
