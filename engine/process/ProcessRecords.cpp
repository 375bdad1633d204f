/*
 * Binds the concrete configuration and settings classes to their records, then calls the
 * installers of the host APIs, the project's nodes and the plug-in domain, so that one start-up
 * call covers them.
 */
#include "engine/process/ProcessRecords.h"

#include "engine/audio_hosts/HostApiRecords.h"
#include "engine/plugin/PluginDomain.h"

#include "engine/process/EngineConfiguration.h"
#include "engine/process/ProjectNodes.h"
#include "engine/process/ZelsolaSettings.h"

namespace kst::engine_configuration {

void installProcessRecords()
{
    EngineConfigurationClass::installRecord<EngineConfiguration>();
    ZelsolaSettingsClass::installRecord<ZelsolaSettings>();
    kst::preferences::installHostApiRecords();
    kst::core::installProjectNodes();
    kst::core::installPluginDomain();
}

} // namespace kst::engine_configuration
