// engine/plugin/PluginDeviceOperations.h — what a plug-in device does for the front end's requests and setters,
// for its node's answers and when it enters, leaves or goes from the document: the functions behind the overrides
// of PluginDeviceContentsRecord. Requests that need an instance do nothing without one.
//
// Document thread only.
#pragma once

#include "base/core/String.h"

#include <cstdint>

namespace engine {
class Arguments;
}

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class PluginDeviceContents;

/// "ask_engine_to_load_plugin"'s values.
struct PluginLoadRequest {
    std::int32_t requestId;
    base::core::String pluginLocation;
    bool is64Bit;
    bool isDpiAware;
    base::core::String initialPluginState;
    base::core::String sandboxGroupName;
    bool canHostInEngineProcess;
};

/// "ask_engine_to_open_plugin_window"'s values.
struct PluginWindowPlacement {
    std::int64_t parentWindowHandle;
    base::core::String windowTitle;
    bool isPositionKnown;
    std::int32_t x;
    std::int32_t y;
    bool isSizeKnown;
    std::int32_t width;
    std::int32_t height;
    double displayScalingFactor;
    std::int32_t displayX;
    std::int32_t displayY;
    std::int32_t displayWidth;
    std::int32_t displayHeight;
};

enum class PluginWindowRequest { CLOSE, SHOW, HIDE };

/// Takes a host from the provider the request's settings choose and creates the instance there; an instance
/// loaded or loading is let go of first, as an unload does, without an answer to the front end.
void loadPlugin(PluginDeviceContents& device, const PluginLoadRequest& request);
/// Asks the node to stop the plug-in; the unload goes to the host when the node has.
void unloadPlugin(PluginDeviceContents& device, std::int32_t requestId);
/// A size outside 10..16000 on either side is sent as unknown.
void openPluginWindow(PluginDeviceContents& device, const PluginWindowPlacement& placement);
void sendWindowRequest(PluginDeviceContents& device, PluginWindowRequest request);
/// Answered at once without an instance, else when the host answers or fails to.
void pingPluginHost(PluginDeviceContents& device, std::int32_t requestId);
void loadPluginPreset(PluginDeviceContents& device, std::int32_t requestId, const base::core::String& presetPath);
void savePluginState(PluginDeviceContents& device, std::int32_t requestId, const base::core::String& presetFilename);
// The host may be gone already: a send that fails is dropped.
void updatePluginTrackInfo(PluginDeviceContents& device, const base::core::String& title, std::int32_t colour,
                           std::int32_t index, const base::core::String& uuid);
void updatePluginHardwareChannelMapping(PluginDeviceContents& device, std::int32_t inputLeft,
                                        std::int32_t inputRight);
void invokePluginDebugAction(PluginDeviceContents& device, const base::core::String& name);
/// The restart handshake's last step: the held-back IO state is applied, unless the device is being unloaded.
void restartProcessingAfterParametersUpdated(PluginDeviceContents& device);

/// After the title was stored: sent to the instance whether it changed or not.
void pluginWindowTitleSet(PluginDeviceContents& device);
/// Before the index is stored: sent to the instance when it differs from the stored one.
void selectedProgramIndexAboutToBeSet(PluginDeviceContents& device, std::int32_t index);
/// After the destination was stored: its node (made when missing) goes to the device's node.
void midiNoteDestinationSet(PluginDeviceContents& device);

/// The node's answers (ready to restart, unloaded, values applied); false for an id that is not one of them.
bool handlePluginNodeMessage(PluginDeviceContents& device, std::uint32_t messageId, engine::Arguments* arguments);
/// The nearest owner that is a track, whose transport flags the device's node follows; null without one.
orrery::core::ModelObject* enclosingTrackOf(const PluginDeviceContents& device);
/// The enclosing track's node goes to the device's node when the track is the observer that took it in.
void pluginDeviceAttached(PluginDeviceContents& device, orrery::core::ModelObject* observer);
/// Leaving the document for good detaches the instance: nothing it sends reaches the device any more.
void pluginDeviceDetached(PluginDeviceContents& device, orrery::core::ModelObject* observer, bool deleted);
/// The device goes: its instance is destroyed and its host let go of.
void releasePluginInstance(PluginDeviceContents& device);

} // namespace kst::core
