// orrery/core/tests/ModuleNames.h — the names of a model's modules in the order they were added, for tests of
// what a registration adds.
#pragma once

#include "orrery/core/Model.h"
#include "orrery/core/ModuleDefinition.h"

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

} // namespace orrery::core::testing
