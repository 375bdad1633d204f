// engine/plugin/PluginDeviceNotificationListener.h — what a plug-in device does with a batch of notifications
// from its instance: parameter moves and edit gestures reach its atoms and the front end, window events,
// modifications, misbehaviour and caps lock go on to the front end, bus renames redefine its buses, a restart
// request starts the restart handshake, a play request starts the document's transport, and the values of
// parameters the plug-in does not publish go to the device's node in one batch.
//
// Document thread only, inside the action that carries the batch.
#pragma once

namespace pluginhost {
class PluginNotifications;
}

namespace kst::core {

class PluginDeviceContents;

/// Applies batch to device in batch order, then hands the device's pending not-automatable values to its node.
void applyPluginNotifications(PluginDeviceContents& device, const pluginhost::PluginNotifications& batch);

} // namespace kst::core
