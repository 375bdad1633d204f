// engine/process/tests/ConfigurationModel.h — a model with the engine-configuration modules registered and the
// process's records installed. The modules exist once per process, so each test makes its own model and releases
// it when it ends, which ends the modules too.
#pragma once

#include "engine/model/engine_configuration/KestrelEngineConfigurationModule.h"
#include "engine/process/ProcessRecords.h"

#include "orrery/core/Model.h"

namespace kst::engine_configuration::testing {

inline base::core::SmartPtr<orrery::core::Model> newConfigurationModel()
{
    installProcessRecords();
    base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    registerKestrelEngineConfigurationModule(*model);
    return model;
}

} // namespace kst::engine_configuration::testing
