/*
 * Registers the functions that make the engine's nodes for model objects: first by calling each
 * domain's own installer, then through a table for three project classes. A factory receives a
 * plain EngineObject, casts it to its model class and returns a new node around it. The name in
 * the table decides which factory an object reaches, so name and cast have to agree.
 */
#include "engine/process/ProjectNodes.h"

#include "engine/process/DocumentStateNode.h"
#include "engine/process/KestrelDocumentNode.h"
#include "engine/process/PerUserEngineSettingsNode.h"
#include "engine/process/RenderQueue.h"
#include "engine/process/TestRender.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/atoms/AtomRecords.h"
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/control/IntegerValueAtomNodes.h"
#include "engine/devices/DeviceRecords.h"
#include "engine/midi_mappings/HardwareMappingRecords.h"
#include "engine/mixer/MixerRecords.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/notes/NoteNodes.h"
#include "engine/plugin/PluginRecords.h"
#include "engine/recording/RecordingNodes.h"
#include "engine/recording/RecordingRecords.h"
#include "engine/routing/RoutingNodes.h"
#include "engine/routing/RoutingRecords.h"
#include "engine/sampling/SamplingRecords.h"
#include "engine/sequencer/TimelineNodes.h"
#include "engine/track/TrackRecords.h"
#include "engine/transport/TransportNodes.h"

#include "engine/model/core/DocumentState.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/PerUserEngineSettings.h"

namespace kst::core {

namespace {

// The cast is unchecked, here and in the two factories below: each relies on being called only for
// objects of the class it is registered under.
EngineObjectNode* perUserEngineSettingsNode(EngineObject& settings)
{
    return new PerUserEngineSettingsNode(static_cast<PerUserEngineSettings&>(settings));
}

/// The timelines' node exists from the moment the state's does; a state without timelines, or whose timelines'
/// class makes no node yet, keeps none.
EngineObjectNode* documentStateNode(EngineObject& object)
{
    auto& state = static_cast<DocumentState&>(object);
    // The timelines' node is resolved before the constructor runs, so the state's node starts out
    // with it or with null.
    return new DocumentStateNode(&state, EngineObject::nodeOf(state.getSharedOnsetTimelines()));
}

EngineObjectNode* documentNode(EngineObject& document)
{
    return new KestrelDocumentNode(static_cast<KestrelDocument&>(document));
}

} // namespace

void installProjectNodes()
{
    // Node factories and records are separate installers; recording and routing have both, so each
    // of them takes two calls here.
    installTrackNodeFactories();
    installHardwareMappingRecords();
    installRecordingRecords();
    installAnalysisNodeFactories();
    installSamplingNodeFactories();
    installNoteNodeFactories();
    installRecordingNodeFactories();
    installRoutingNodeFactories();
    installRoutingRecords();
    installTransportNodeFactories();
    installSequencerNodeFactories();
    common_atoms::installAtomNodeFactories();
    installDeviceNodeFactories();
    installModulationNodeFactories();
    installDiscreteValueNodeFactories();
    installDecimalValueNodeFactories();
    installMixerNodeFactories();
    installPluginRecords();
    installRenderQueue();
    installTestRender();
    // A new project class with a node of its own needs an entry here, under its model class's full
    // name; pairing a name with the wrong function would compile, since all factories share one
    // signature.
    installNodeFactories({
        {"kestrel_core.kestrel_document", documentNode},
        {"kestrel_core.per_user_engine_settings", perUserEngineSettingsNode},
        {"kestrel_core.document_state", documentStateNode},
    });
}

} // namespace kst::core
