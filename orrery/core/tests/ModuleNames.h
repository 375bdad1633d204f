// orrery/core/tests/ModuleNames.h — the names of a model's modules in the order they were added, a module's
// required modules and a model's member count, for tests of what a registration adds.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModuleDefinition.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orrery::core::testing {

inline std::vector<std::string> moduleNames(const Model& model)
{
    std::vector<std::string> names;
    for (const auto& module : model.getModules()) {
        names.push_back(module->getName().toUtf8());
    }
    return names;
}

inline std::vector<std::string> dependencyNames(const ModuleDefinition& module)
{
    std::vector<std::string> names;
    for (const auto& dependency : module.getDependencies()) {
        names.push_back(dependency->getName().toUtf8());
    }
    return names;
}

/// Every member of every class of the model, counted once per class that lists it.
inline std::size_t memberCount(const Model& model)
{
    std::size_t members = 0;
    for (const auto& module : model.getModules()) {
        for (const auto& classDefinition : module->getClasses()) {
            members += classDefinition->getMembers().size();
        }
    }
    return members;
}

} // namespace orrery::core::testing
