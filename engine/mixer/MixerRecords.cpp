/*
 * Pairs two model type names with functions that build the engine node for a track strip or a
 * send. Each function downcasts its object unchecked, so a name must stay paired with the maker
 * for its own model class.
 */
#include "engine/mixer/MixerRecords.h"

#include "engine/mixer/SendModuleNode.h"
#include "engine/mixer/TrackMixerModuleNode.h"

#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/SendModule.h"
#include "engine/model/core/TrackMixerModule.h"

namespace kst::core {

namespace {

EngineObjectNode* trackMixerNode(EngineObject& object)
{
    return new TrackMixerModuleNode(static_cast<TrackMixerModule&>(object));
}

EngineObjectNode* sendNode(EngineObject& object)
{
    return new SendModuleNode(static_cast<SendModule&>(object));
}

} // namespace

void installMixerNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.track_mixer_module", trackMixerNode},
        {"kestrel_core.send_module", sendNode},
    });
}

} // namespace kst::core
