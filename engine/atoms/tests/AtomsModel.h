// engine/atoms/tests/AtomsModel.h — the one model of this test binary, with the core and common-atoms modules
// and the domain's records and nodes installed: the core modules exist once per process, so every test here
// shares it. Registered on first use; lives until the process exits.
#pragma once

#include "engine/atoms/AtomRecords.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"

#include "orrery/core/Model.h"

namespace kst::common_atoms::tests {

inline orrery::core::Model& atomsModel()
{
    static const base::core::SmartPtr<orrery::core::Model> registered = [] {
        installAtomNodeFactories();
        base::core::SmartPtr<orrery::core::Model> made(new orrery::core::Model());
        core::registerKestrelCoreModule(*made);
        registerKestrelCommonAtomsModule(*made);
        return made;
    }();
    return *registered;
}

} // namespace kst::common_atoms::tests
