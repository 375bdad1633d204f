/*
 * Registers the factories that build the nodes recordings need, the file name provider's here and
 * the track recorder's through its own installer.
 */
#include "engine/recording/RecordingNodes.h"

#include "engine/recording/TrackRecorderNode.h"

#include "engine/model/core/EngineRecordedFileNameProviderBase.h"
#include "engine/model/core/NodeFactories.h"

namespace kst::core {

namespace {

EngineObjectNode* newFileNameProviderNode(EngineObject& object)
{
    // The factory is installed for this class alone.
    auto& provider = static_cast<EngineRecordedFileNameProviderBase&>(object);
    return new EngineRecordedFileNameProviderNode(&provider, provider.getBaseName(), provider.getRecordingNumber());
}

} // namespace

void installRecordingNodeFactories()
{
    // The factory's cast is unchecked, so this name must stay paired with the provider's class.
    installNodeFactories({
        {"kestrel_core.engine_recorded_file_name_provider", newFileNameProviderNode},
    });
    installTrackRecorderNodeFactory();
}

} // namespace kst::core
