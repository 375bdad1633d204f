#include "engine/process/ProcessRecords.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/audio_io/hosts/HostApiRecords.h"
#include "engine/midi/mappings/HardwareMappingRecords.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/notes/NoteNodes.h"
#include "engine/recording/RecordingNodes.h"
#include "engine/routing/RoutingNodes.h"
#include "engine/transport/TransportNodes.h"

#include "engine/process/EngineConfiguration.h"
#include "engine/process/KestrelDocumentNode.h"
#include "engine/process/ZelsolaSettings.h"

namespace kst::engine_configuration {

void installProcessRecords()
{
    EngineConfigurationClass::installRecord<EngineConfiguration>();
    ZelsolaSettingsClass::installRecord<ZelsolaSettings>();
    kst::preferences::installHostApiRecords();
}

} // namespace kst::engine_configuration

namespace kst::core {

void installProjectRecords()
{
    installNodeFactory("kestrel_core.kestrel_document", [](EngineObject& object) -> EngineObjectNode* {
        return new KestrelDocumentNode(dynamic_cast<KestrelDocument&>(object));
    });
    installHardwareMappingRecords();
    installAnalysisNodeFactories();
    installNoteNodeFactories();
    installRecordingNodeFactories();
    installRoutingNodeFactories();
    installTransportNodeFactories();
}

} // namespace kst::core
