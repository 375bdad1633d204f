// engine/atoms/tests/AtomsTestModel.h — the model the common atoms' tests share: the core and common-atoms modules
// with this domain's records and nodes installed, registered once per test binary, and new objects of its classes.
#pragma once

#include "engine/atoms/AtomRecords.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

namespace kst::common_atoms::test {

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

/// A new object of the class ("module.class"), its properties at their defaults.
template <typename T = orrery::core::ModelObject>
base::core::SmartPtr<T> newObject(const char* qualifiedName)
{
    base::core::SmartPtr<orrery::core::ModelObject> object(
        atomsModel().getClass(base::core::String(qualifiedName))->newInstance());
    object->initializeProperties();
    return base::core::SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

} // namespace kst::common_atoms::test
