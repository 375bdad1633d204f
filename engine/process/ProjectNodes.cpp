#include "engine/process/ProjectNodes.h"

#include "engine/process/DocumentStateNode.h"
#include "engine/process/PerUserEngineSettingsNode.h"

#include "engine/track/TrackRecords.h"

#include "engine/model/core/DocumentState.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/PerUserEngineSettings.h"

namespace kst::core {

namespace {

EngineObjectNode* perUserEngineSettingsNode(EngineObject& settings)
{
    return new PerUserEngineSettingsNode(static_cast<PerUserEngineSettings&>(settings));
}

/// The timelines' node exists from the moment the state's does; a state without timelines keeps none.
EngineObjectNode* documentStateNode(EngineObject& object)
{
    auto& state = static_cast<DocumentState&>(object);
    auto* timelines = dynamic_cast<EngineObject*>(state.getSharedOnsetTimelines());
    return new DocumentStateNode(&state, timelines != nullptr ? timelines->createNode<EngineObjectNode>() : nullptr);
}

} // namespace

void installProjectNodes()
{
    installTrackRecords();
    installNodeFactories({
        {"kestrel_core.per_user_engine_settings", perUserEngineSettingsNode},
        {"kestrel_core.document_state", documentStateNode},
    });
}

} // namespace kst::core
