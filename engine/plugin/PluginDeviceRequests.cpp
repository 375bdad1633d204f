/*
 * Turns a device's requests into calls on its plug-in host's proxy and into messages to its node.
 * Most functions first look up the PluginDeviceHost and do without the call when there is none.
 * Requests that expect an answer pass a reply handler holding the requestId and a pair of the
 * small functions below, which later report the outcome to the device. The attach and detach
 * functions keep the node informed of the track around the device, and detaching also gives up the
 * plug-in instance when the device is deleted from the document.
 */
#include "engine/plugin/PluginDeviceOperations.h"

#include "engine/model/core/KestrelDocumentBase.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/PluginDeviceContents.h"
#include "engine/model/core/TrackBase.h"
#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceHost.h"
#include "engine/plugin/PluginDeviceReplies.h"
#include "engine/plugin/PluginHostProxyProvider.h"

#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginHostReply.h"

namespace kst::core {

namespace {

using Node = PluginDeviceContentsNode;

/// The path the reply carries: the request's own.
base::core::String presetPathOf(const base::core::SmartPtr<pluginhost::PluginHostReply>& reply)
{
    // The cast gives null for a reply of another type, and the path is then an empty string
    // instead of a failure.
    const auto* preset = dynamic_cast<const pluginhost::PresetReply*>(reply.get());
    return preset != nullptr ? preset->getPresetPath() : base::core::String();
}

// Reached through PluginDeviceAsyncReplyAction, so it may call the device directly. A load sent
// with requestId 7 comes back here as engineLoadedPreset(7, path), or as
// engineFailedToLoadPreset(7, message) through the function below.
void onPresetLoaded(PluginDeviceContents& device, std::int32_t requestId,
                    const base::core::SmartPtr<pluginhost::PluginHostReply>& reply)
{
    device.engineLoadedPreset(requestId, presetPathOf(reply));
}

void onPresetLoadFailed(PluginDeviceContents& device, std::int32_t requestId, const base::core::String& message)
{
    device.engineFailedToLoadPreset(requestId, message);
}

void onPluginStateSaved(PluginDeviceContents& device, std::int32_t requestId,
                        const base::core::SmartPtr<pluginhost::PluginHostReply>& reply)
{
    device.engineSavedPluginState(requestId, presetPathOf(reply));
}

void onPluginStateSaveFailed(PluginDeviceContents& device, std::int32_t requestId, const base::core::String& message)
{
    device.engineFailedToSavePluginState(requestId, message);
}

void onPingAnswered(PluginDeviceContents& device, std::int32_t requestId,
                    const base::core::SmartPtr<pluginhost::PluginHostReply>&)
{
    device.enginePingedPluginHost(requestId);
}

/// A failed ping is answered as a ping.
void onPingFailed(PluginDeviceContents& device, std::int32_t requestId, const base::core::String&)
{
    device.enginePingedPluginHost(requestId);
}

// A null track is a valid argument: the cast then yields null and the message carries a null node,
// which is how detaching tells the node that its track is gone.
void sendTrackNode(PluginDeviceContents& device, orrery::core::ModelObject* track)
{
    auto* trackObject = dynamic_cast<EngineObject*>(track);
    EngineObjectNode* trackNode = trackObject != nullptr ? trackObject->getNode() : nullptr;
    sendToNodeIfAny(device, Node::TRANSPORT_OWNER_MESSAGE,
                    [trackNode](engine::Arguments& arguments) { arguments.addEngineObject(trackNode); });
}

} // namespace

// Walks up from the device's owner and stops at the nearest track, so a device nested several
// levels deep gets the innermost one; null when no owner is a track. The result stays a
// ModelObject pointer, which the callers compare with an observer as it is.
orrery::core::ModelObject* enclosingTrackOf(const PluginDeviceContents& device)
{
    for (orrery::core::ModelObject* owner = device.getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (dynamic_cast<TrackBase*>(owner) != nullptr) {
            return owner;
        }
    }
    return nullptr;
}

void openPluginWindow(PluginDeviceContents& device, const PluginWindowPlacement& placement)
{
    PluginDeviceHost* host = PluginDeviceHost::withInstance(device);
    if (host == nullptr) {
        return;
    }
    // The request itself sends a size outside its bounds as unknown.
    host->hostProxy->openGui(device.getPluginInstanceId(), placement.parentWindowHandle, placement.windowTitle,
                             placement.isPositionKnown, placement.x, placement.y, placement.displayScalingFactor,
                             placement.isSizeKnown, placement.width, placement.height, placement.displayX,
                             placement.displayY, placement.displayWidth, placement.displayHeight);
    // Sent after the request to open the window, and not at all when the device has no host.
    sendToNodeIfAny(device, Node::KEEP_AWAKE_MESSAGE, [](engine::Arguments& arguments) { arguments.addBool(true); });
}

void sendWindowRequest(PluginDeviceContents& device, PluginWindowRequest request)
{
    PluginDeviceHost* host = PluginDeviceHost::withInstance(device);
    if (host == nullptr) {
        return;
    }
    const std::int32_t instanceId = device.getPluginInstanceId();
    // Each case returns and there is no default, so a value outside the enumeration sends nothing.
    switch (request) {
    case PluginWindowRequest::CLOSE: host->hostProxy->closeGui(instanceId); return;
    case PluginWindowRequest::SHOW: host->hostProxy->showGui(instanceId); return;
    case PluginWindowRequest::HIDE: host->hostProxy->hideGui(instanceId); return;
    }
}

void pingPluginHost(PluginDeviceContents& device, std::int32_t requestId)
{
    PluginDeviceHost* host = PluginDeviceHost::withInstance(device);
    if (host == nullptr) {
        // With no host to ask, the ping is answered at once, inside this call. The caller must
        // therefore be ready for enginePingedPluginHost before pingPluginHost returns.
        device.enginePingedPluginHost(requestId);
        return;
    }
    host->hostProxy->ping(new PluginDeviceContentsAsyncReplyHandler(device, requestId, &onPingAnswered, &onPingFailed));
}

void loadPluginPreset(PluginDeviceContents& device, std::int32_t requestId, const base::core::String& presetPath)
{
    if (PluginDeviceHost* host = PluginDeviceHost::withInstance(device)) {
        // The handler takes its own counted reference to the device, so the device object outlives
        // the wait for the reply even if it leaves the document meanwhile.
        host->hostProxy->loadPreset(
            device.getPluginInstanceId(), presetPath,
            new PluginDeviceContentsAsyncReplyHandler(device, requestId, &onPresetLoaded, &onPresetLoadFailed));
    }
}

void savePluginState(PluginDeviceContents& device, std::int32_t requestId, const base::core::String& presetFilename)
{
    if (PluginDeviceHost* host = PluginDeviceHost::withInstance(device)) {
        host->hostProxy->savePreset(device.getPluginInstanceId(), presetFilename,
                                    new PluginDeviceContentsAsyncReplyHandler(device, requestId, &onPluginStateSaved,
                                                                              &onPluginStateSaveFailed));
    }
}

void updatePluginTrackInfo(PluginDeviceContents& device, const base::core::String& title, std::int32_t colour,
                           std::int32_t index, const base::core::String& uuid)
{
    // The lambda captures the parameters by reference, so it must run before this function
    // returns; the same holds for the two functions that follow.
    PluginDeviceHost::sendIgnoringHostFailure(device, [&](pluginhost::PluginHostProxy& proxy, std::int32_t instanceId) {
        proxy.updateTrackInfo(instanceId, title, colour, index, uuid);
    });
}

void updatePluginHardwareChannelMapping(PluginDeviceContents& device, std::int32_t inputLeft,
                                        std::int32_t inputRight)
{
    PluginDeviceHost::sendIgnoringHostFailure(device, [&](pluginhost::PluginHostProxy& proxy, std::int32_t instanceId) {
        proxy.updateHardwareChannelMapping(instanceId, inputLeft, inputRight);
    });
}

void invokePluginDebugAction(PluginDeviceContents& device, const base::core::String& name)
{
    PluginDeviceHost::sendIgnoringHostFailure(device, [&](pluginhost::PluginHostProxy& proxy, std::int32_t instanceId) {
        proxy.invokeDebugAction(instanceId, name);
    });
}

// Reads the title from the device, so it has to be called after the new title is stored.
void pluginWindowTitleSet(PluginDeviceContents& device)
{
    if (PluginDeviceHost* host = PluginDeviceHost::withInstance(device)) {
        host->hostProxy->setWindowTitle(device.getPluginInstanceId(), device.getPluginWindowTitle());
    }
}

// Has to be called before the new index is stored, because it compares against the old one. With 3
// selected, setting 3 sends nothing, while setting 5 sends setCurrentProgram with 5; called
// afterwards, the two would be equal and the host would never hear of the change.
void selectedProgramIndexAboutToBeSet(PluginDeviceContents& device, std::int32_t index)
{
    PluginDeviceHost* host = PluginDeviceHost::withInstance(device);
    if (host != nullptr && index != device.getSelectedProgramIndex()) {
        host->hostProxy->setCurrentProgram(device.getPluginInstanceId(), index);
    }
}

// Reads the destination back from the device, so the new one must already be stored.
void midiNoteDestinationSet(PluginDeviceContents& device)
{
    EngineObjectNode* destination = EngineObject::nodeOf(device.getMidiNoteDestination());
    sendToNodeIfAny(device, Node::NOTE_DESTINATION_MESSAGE,
                    [destination](engine::Arguments& arguments) { arguments.addEngineObject(destination); });
}

void pluginDeviceAttached(PluginDeviceContents& device, orrery::core::ModelObject* observer)
{
    orrery::core::ModelObject* track = enclosingTrackOf(device);
    // Observers other than the nearest enclosing track are ignored, so attaching below several
    // nested owners does not send the track's node once for each of them.
    if (track == observer) {
        sendTrackNode(device, track);
    }
}

// Handles two separate events. Deletion seen by the document ends the plug-in instance; leaving
// the enclosing track just clears the track at the node. A detach with deleted false keeps the
// instance and its id.
void pluginDeviceDetached(PluginDeviceContents& device, orrery::core::ModelObject* observer, bool deleted)
{
    if (deleted && dynamic_cast<KestrelDocumentBase*>(observer) != nullptr) {
        // The handler is let go first, so batches arriving from here on no longer reach the
        // device. It is looked up with find, apart from the instance lookup below, and so does not
        // depend on that one succeeding.
        if (PluginDeviceHost* host = PluginDeviceHost::find(device)) {
            host->releaseNotificationsHandler();
        }
        if (PluginDeviceHost* loaded = PluginDeviceHost::withInstance(device)) {
            // The id is needed for this call, so it is reset to NO_INSTANCE only afterwards.
            loaded->hostProxy->detachPluginInstance(device.getPluginInstanceId());
            device.setPluginInstanceId(PluginDeviceContents::NO_INSTANCE);
        }
        // Replies and batches already posted still hold the device; this mark makes
        // PluginDeviceAction::execute drop them.
        device.markRemovedFromDocument();
    }
    // Works only while the device's owner links are still in place, since the track is found by
    // walking up them.
    if (enclosingTrackOf(device) == observer) {
        sendTrackNode(device, nullptr);
    }
}

} // namespace kst::core
