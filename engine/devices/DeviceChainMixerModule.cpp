#include "engine/devices/DeviceChainMixerModule.h"

#include "engine/devices/DeviceChainMixerModuleNode.h"

#include "engine/model/core/TrackBase.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ObjectManager.h"

#include <memory>

namespace kst::core {

EngineObjectNode* DeviceChainMixerModule::instantiateNode()
{
    auto* node = new DeviceChainMixerModuleNode(*this);
    mNodePreFader = getPreFaderAudioOutputSource();
    mNodePostFader = getPostFaderAudioOutputSource();
    mNodePostFaderDelayed = getPostFaderAudioOutputSourceWithCompensationDelay();
    node->adoptSourceNodes(dynamic_cast<EngineObject*>(mNodePreFader.get()),
                           dynamic_cast<EngineObject*>(mNodePostFader.get()),
                           dynamic_cast<EngineObject*>(mNodePostFaderDelayed.get()));
    if (orrery::core::ObjectManager* manager = orrery::core::ObjectManager::getObjectManager(this)) {
        // After the action, so that the track's strip made in the same action is bound too; a manager that shuts
        // down drops it with its references.
        auto bind = std::make_shared<BindToTrackRunnable>(this, findEnclosingTrack());
        manager->runAtEndOfCurrentAction([bind] { bind->run(); });
    }
    return node;
}

orrery::core::ModelObject* DeviceChainMixerModule::findEnclosingTrack() const
{
    for (orrery::core::ModelObject* owner = getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (dynamic_cast<TrackBase*>(owner) != nullptr) {
            return owner;
        }
    }
    return nullptr;
}

BindToTrackRunnable::BindToTrackRunnable(DeviceChainMixerModule* mixer, orrery::core::ModelObject* track)
    : mMixer(mixer), mTrack(track)
{
}

void BindToTrackRunnable::run()
{
    auto* track = dynamic_cast<TrackBase*>(mTrack.get());
    EngineObjectNode* strip = mMixer != nullptr ? mMixer->getNode() : nullptr;
    EngineObjectNode* trackStrip = track != nullptr ? EngineObject::nodeOf(track->getMixer()) : nullptr;
    if (strip == nullptr || track == nullptr || track->getNode() == nullptr || trackStrip == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addEngineObject(trackStrip);
    EngineObject::sendMessageToNode(strip, DeviceChainMixerModuleNode::TRACK_MUTE_MESSAGE, arguments);
}

} // namespace kst::core
