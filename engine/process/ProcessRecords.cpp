#include "engine/process/ProcessRecords.h"

#include "engine/audio_io/hosts/HostApiRecords.h"

#include "engine/process/EngineConfiguration.h"
#include "engine/process/ZelsolaSettings.h"

namespace kst::engine_configuration {

void installProcessRecords()
{
    EngineConfigurationClass::installRecord<EngineConfiguration>();
    ZelsolaSettingsClass::installRecord<ZelsolaSettings>();
    kst::preferences::installHostApiRecords();
}

} // namespace kst::engine_configuration
