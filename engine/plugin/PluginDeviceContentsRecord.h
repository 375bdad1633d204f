// engine/plugin/PluginDeviceContentsRecord.h — the engine behaviour that the VST 2 and VST 3 contents of a
// plug-in device share, as a thin layer over each generated leaf base: every override hands on to the plug-in
// domain's functions (PluginDeviceOperations.h), so the behaviour is compiled once, not per leaf.
//
// Document thread only, like every document object.
#pragma once

#include "engine/plugin/PluginDeviceOperations.h"

#include <cstdint>

namespace kst::core {

// Puts plug-in behaviour between a generated leaf base and the shared plug-in functions, passing
// itself as the device in each call. Requests to the engine go straight to those functions without
// reaching the base, while property setters, observer hooks and deletion also run the base
// version, in an order that matters to what the plug-in function sees. Node messages are offered
// to the plug-in function first and reach the base only when it declines them. The plug-in
// instance is let go on one of two deletion paths, depending on whether the base allows deletion
// at once.
template <typename GeneratedBase>
class PluginDeviceContentsRecord : public GeneratedBase {
public:
    using GeneratedBase::GeneratedBase;

    void askEngineToLoadPlugin(std::int32_t requestId, const base::core::String& pluginLocation, bool is64Bit,
                               bool isDpiAware, const base::core::String& initialPluginState,
                               const base::core::String& sandboxGroupName, bool canHostInEngineProcess) override
    {
        // The braces fill one request value by position, so the two neighbouring flags or the
        // strings could change places without a compiler error; keep this order in step with the
        // request's fields.
        loadPlugin(*this, {requestId, pluginLocation, is64Bit, isDpiAware, initialPluginState, sandboxGroupName,
                           canHostInEngineProcess});
    }
    void askEngineToUnloadPlugin(std::int32_t requestId) override { unloadPlugin(*this, requestId); }
    void askEngineToOpenPluginWindow(std::int64_t parentWindowHandle, const base::core::String& windowTitle,
                                     bool isPositionKnown, std::int32_t x, std::int32_t y, bool isSizeKnown,
                                     std::int32_t width, std::int32_t height, double displayScalingFactor,
                                     std::int32_t displayX, std::int32_t displayY, std::int32_t displayWidth,
                                     std::int32_t displayHeight) override
    {
        // Position, size and display bounds are all plain integers matched by position here, with
        // each known flag ahead of the pair it qualifies.
        openPluginWindow(*this, {parentWindowHandle, windowTitle, isPositionKnown, x, y, isSizeKnown, width, height,
                                 displayScalingFactor, displayX, displayY, displayWidth, displayHeight});
    }
    void askEngineToClosePluginWindow() override { sendWindowRequest(*this, PluginWindowRequest::CLOSE); }
    void askEngineToShowPluginWindow() override { sendWindowRequest(*this, PluginWindowRequest::SHOW); }
    void askEngineToHidePluginWindow() override { sendWindowRequest(*this, PluginWindowRequest::HIDE); }
    void askEngineToPingPluginHost(std::int32_t requestId) override { pingPluginHost(*this, requestId); }
    void askEngineToLoadPluginPreset(std::int32_t requestId, const base::core::String& presetPath) override
    {
        loadPluginPreset(*this, requestId, presetPath);
    }
    void askEngineToSavePluginState(std::int32_t requestId, const base::core::String& presetFilename) override
    {
        savePluginState(*this, requestId, presetFilename);
    }
    void askEngineToUpdateTrackInfo(const base::core::String& trackTitle, std::int32_t trackColor,
                                    std::int32_t trackIndex, const base::core::String& trackUuid) override
    {
        updatePluginTrackInfo(*this, trackTitle, trackColor, trackIndex, trackUuid);
    }
    void askEngineToUpdateHardwareChannelMapping(std::int32_t inputLeft, std::int32_t inputRight) override
    {
        updatePluginHardwareChannelMapping(*this, inputLeft, inputRight);
    }
    void askEngineToInvokeDebugAction(const base::core::String& name) override
    {
        invokePluginDebugAction(*this, name);
    }
    void askEngineToRestartProcessingAfterParametersUpdated() override { restartProcessingAfterParametersUpdated(*this); }

    void setPluginWindowTitle(const base::core::String& value) override
    {
        GeneratedBase::setPluginWindowTitle(value);
        // Runs after the base setter, so the function can read the new title from the device; it
        // gets no value of its own.
        pluginWindowTitleSet(*this);
    }
    void setSelectedProgramIndex(std::int32_t value) override
    {
        // Must come before the base setter: the new index is passed along because the device has
        // not been given it yet, and the previous one can still be read there.
        selectedProgramIndexAboutToBeSet(*this, value);
        GeneratedBase::setSelectedProgramIndex(value);
    }
    void setMidiNoteDestination(orrery::core::ModelObject* value) override
    {
        GeneratedBase::setMidiNoteDestination(value);
        midiNoteDestinationSet(*this);
    }

    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        // False means the message was not taken, and only then does the base see it, so no message
        // is handled twice.
        if (!handlePluginNodeMessage(*this, messageId, arguments)) {
            GeneratedBase::handleNodeMessage(messageId, arguments);
        }
    }
    void attachedToObserver(orrery::core::ModelObject* observer) override
    {
        GeneratedBase::attachedToObserver(observer);
        pluginDeviceAttached(*this, observer);
    }
    void detachedFromObserver(orrery::core::ModelObject* observer, bool deleted) override
    {
        GeneratedBase::detachedFromObserver(observer, deleted);
        pluginDeviceDetached(*this, observer, deleted);
    }
    /// The instance goes only once the audio thread let go of the node that plays it.
    void deleteAfterNodeRelease() override
    {
        // Comes before the base call, which may end this object's life; nothing here may touch the
        // device after it.
        releasePluginInstance(*this);
        GeneratedBase::deleteAfterNodeRelease();
    }

protected:
    bool prepareForDeletion() override
    {
        // The base decides. On false the instance stays, since a node may still be playing it, and
        // deleteAfterNodeRelease lets it go later.
        const bool deleteNow = GeneratedBase::prepareForDeletion();
        if (deleteNow) {
            releasePluginInstance(*this);
        }
        return deleteNow;
    }
};

} // namespace kst::core
