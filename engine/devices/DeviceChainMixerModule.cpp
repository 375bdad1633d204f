#include "engine/devices/DeviceChainMixerModule.h"

#include "engine/devices/DeviceChainMixerModuleNode.h"

#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/TrackBase.h"

#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ObjectManager.h"

#include <memory>

namespace kst::core {

namespace {

/// After the action, so that the track's strip made in the same action is bound too; a manager that shuts down
/// drops it with its references. Without a manager (and so outside any action) at once, when runNow says so.
void bindAfterAction(DeviceChainMixerModule* mixer, orrery::core::ModelObject* track, bool runNow)
{
    auto bind = std::make_shared<BindToTrackRunnable>(mixer, track);
    if (orrery::core::ObjectManager* manager = orrery::core::ObjectManager::getObjectManager(mixer)) {
        manager->runAtEndOfCurrentAction([bind] { bind->run(); });
    } else if (runNow) {
        bind->run();
    }
}

} // namespace

EngineObjectNode* DeviceChainMixerModule::instantiateNode()
{
    auto* node = new DeviceChainMixerModuleNode(*this);
    mNodePreFader = getPreFaderAudioOutputSource();
    mNodePostFader = getPostFaderAudioOutputSource();
    mNodePostFaderDelayed = getPostFaderAudioOutputSourceWithCompensationDelay();
    node->adoptSourceNodes(dynamic_cast<EngineObject*>(mNodePreFader.get()),
                           dynamic_cast<EngineObject*>(mNodePostFader.get()),
                           dynamic_cast<EngineObject*>(mNodePostFaderDelayed.get()));
    // The node is not this object's yet: without a manager there is nothing to bind now.
    bindAfterAction(this, findEnclosingTrack(), false);
    return node;
}

void DeviceChainMixerModule::attachedToObserver(orrery::core::ModelObject* observer)
{
    DeviceChainMixerModuleBase::attachedToObserver(observer);
    if (getNode() != nullptr && dynamic_cast<TrackBase*>(observer) != nullptr) {
        bindAfterAction(this, observer, true);
    }
}

void DeviceChainMixerModule::detachedFromObserver(orrery::core::ModelObject* observer, bool deleted)
{
    DeviceChainMixerModuleBase::detachedFromObserver(observer, deleted);
    // While released nodes are deleted, the node may go with its holder's: a record queued now could reach it
    // after that.
    if (dynamic_cast<TrackBase*>(observer) == nullptr || NodeManager::isDeletingReleasedNodes()) {
        return;
    }
    sendToNodeIfAny(*this, DeviceChainMixerModuleNode::TRACK_MUTE_MESSAGE,
                    [](engine::Arguments& arguments) { arguments.addEngineObject(nullptr); });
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
    // A strip that left the track since (moved on within the action) must not follow that track's mute.
    if (strip == nullptr || track == nullptr || track->getNode() == nullptr || trackStrip == nullptr ||
        mMixer->findEnclosingTrack() != track) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addEngineObject(trackStrip);
    EngineObject::sendMessageToNode(strip, DeviceChainMixerModuleNode::TRACK_MUTE_MESSAGE, arguments);
}

} // namespace kst::core
