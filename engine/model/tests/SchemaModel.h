// engine/model/tests/SchemaModel.h — one model with every module of the document schema registered, shared by
// the tests that only read the schema.
#pragma once

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"

#include "orrery/core/Model.h"

namespace kst::model_test {

/// Registered on first use; lives until the process exits.
inline orrery::core::Model& schemaModel()
{
    static const base::core::SmartPtr<orrery::core::Model> model = [] {
        base::core::SmartPtr<orrery::core::Model> registered(new orrery::core::Model());
        kst::preferences::KestrelPreferencesModule::registerIn(*registered);
        kst::common_atoms::KestrelCommonAtomsModule::registerIn(*registered);
        return registered;
    }();
    return *model;
}

} // namespace kst::model_test
