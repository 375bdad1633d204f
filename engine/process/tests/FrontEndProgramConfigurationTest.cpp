// The scripted front-end program registers the engine-configuration modules and installs the process's records:
// it reads an engine-configuration document, serves it to an engine and prints what the engine sends.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/ZelsolaSettings.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "tools/frontend/tests/ProgramServing.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;

TEST(FrontEndProgramConfigurationTest, ServesAnEngineConfigurationDocument)
{
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    const SmartPtr<EngineConfiguration> document(
        dynamic_cast<EngineConfiguration*>(model->getClass(EngineConfigurationClass::ID)->newInstance()));
    document->initializeProperties();
    const SmartPtr<orrery::core::ModelObject> tuning(model->getClass(ZelsolaSettingsClass::ID)->newInstance());
    tuning->initializeProperties();
    document->setZelsolaSettings(tuning.get());
    holdPreferences(*model, *document);
    document->setAudioDeviceNotRespondingTimeout(750);
    frontend::tests::expectProgramServes(ENGINE_PROCESS_FRONTEND_PROGRAM, *document,
                                         "orrery/kestrel_engine_configuration.engine_configuration",
                                         "engine_configuration");
}

} // namespace
} // namespace kst::engine_configuration::testing
