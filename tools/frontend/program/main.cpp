// orrery-frontend — plays the front end for an engine under test (FrontEndProgram.h), with the document modules
// of the engine registered so that their documents can be served and what the engine sends printed.

#include "tools/frontend/FrontEndProgram.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/engine_configuration/KestrelEngineConfigurationModule.h"
#include "engine/process/ProcessRecords.h"
#include "engine/sampling/SamplingRecords.h"

int main(int argc, char** argv)
{
    // The configuration document's root and tuning are the engine process's records: without them their classes
    // answer abstract and the document could not be read.
    kst::engine_configuration::installProcessRecords();
    // So are the sampling domain's (the project's engine wavetables among them).
    kst::core::installSamplingRecords();
    return frontend::runFrontEndProgram(
        argc, argv,
        {&kst::core::registerKestrelCoreModule, &kst::engine_configuration::registerKestrelEngineConfigurationModule,
         &kst::common_atoms::registerKestrelCommonAtomsModule});
}
