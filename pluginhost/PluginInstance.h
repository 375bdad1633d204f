// pluginhost/PluginInstance.h — the host-side object of one loaded plug-in instance. The plug-in standards'
// subclasses implement the calls into the plug-in; this base holds the instance's identity, parameter
// descriptions, IO state and the flags that the host's requests and the audio context share with it.
//
// Threads: requests, idle calls and notification flushes run on the host's main thread; the audio context calls
// startProcessing, process and stopProcessing on an audio thread and marks itself as the audio caller meanwhile.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pluginhost {

class NotAutomatableParameterValues;
class Plugin;
class PluginAudioBus;
class PluginAudioContext;
class PluginHost;
class PluginHostNotification;
class PluginHostProxyHandler;
class PluginIOState;
class PluginNativeAudioContext;
class PluginParameterInfo;
class PluginWindow;
struct PluginEditorEvent;
struct PluginEditorSize;

class PluginInstance : public base::core::Object {
public:
    /// processing state
    static constexpr std::int32_t INITIAL = 0;
    static constexpr std::int32_t NOT_PROCESSING = 1;
    static constexpr std::int32_t PROCESSING = 2;
    static constexpr std::int32_t CLOSED = 3;

    PluginInstance(PluginHost* host, std::int32_t instanceId, Plugin* plugin);
    ~PluginInstance() override;

    virtual bool isOpen() = 0;
    virtual void activate() = 0;
    virtual std::vector<std::int32_t> getDeviceTypes() = 0;
    virtual bool hasNoteInput() = 0;
    virtual bool hasNoteOutput() = 0;
    virtual bool receivesSysex() = 0;
    virtual bool supportsMpe() = 0;
    virtual bool supportsNoteExpressions() { return false; }
    virtual bool supportsViewDpiScaling() = 0;
    virtual void setAudioInputBusActiveState(std::int32_t busIndex, bool active) = 0;
    virtual base::core::String getProductName() = 0;
    virtual base::core::String getVendorName() = 0;
    virtual base::core::String getUniqueIdString() = 0;
    virtual base::core::String getCategory() = 0;
    virtual base::core::String getVersionString() = 0;
    /// In frames.
    virtual std::int32_t getLatency() = 0;
    /// The plug-in standard's part of the state's audio context, or none.
    virtual base::core::SmartPtr<PluginNativeAudioContext> createNativeAudioContext(PluginIOState& ioState) = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void startProcessing() = 0;
    virtual void stopProcessing() = 0;
    virtual std::int32_t getProgramCount() = 0;
    virtual base::core::String getProgramName(std::int32_t program) = 0;
    virtual std::int32_t getCurrentProgram() = 0;
    virtual void changeProgramFromAudioThread(std::int32_t program, std::int32_t sampleOffset) = 0;
    virtual void setCurrentProgram(std::int32_t program) = 0;
    /// The plug-in's text of the parameter's current value.
    virtual base::core::String getParameterDisplay(PluginParameterInfo& parameter) = 0;
    virtual base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo& parameter,
                                                                       double value) = 0;
    virtual double getParameterNormalizedValue(PluginParameterInfo& parameter) = 0;
    virtual double computeParameterNormalizedValueFromText(PluginParameterInfo& parameter,
                                                           const base::core::String& text) = 0;
    virtual std::int32_t process(std::int32_t frameCount, bool firstFlag, bool secondFlag) = 0;
    /// The name of a MIDI key on a channel (0..15, 0..127); empty when the plug-in names none.
    virtual base::core::String getKeyNames(std::int32_t channel, std::int32_t key) = 0;
    virtual bool hasEditor() = 0;
    virtual bool canResizeEditor() = 0;
    virtual bool constrainEditorSizeQuery(std::int32_t& width, std::int32_t& height) = 0;
    virtual void setWindowTitle(const base::core::String& title);
    virtual void setChannelContextInfo(const base::core::String&, std::int32_t, std::int32_t,
                                       const base::core::String&)
    {
    }
    virtual void updateHardwareChannelMapping(std::int32_t, std::int32_t) {}
    virtual void closeEditor() = 0;
    virtual void mouseWheel(const PluginEditorEvent& event) = 0;
    virtual void keyDown(const PluginEditorEvent& event) = 0;
    virtual void keyUp(const PluginEditorEvent& event) = 0;
    virtual void setEditorFocus(bool focus) = 0;
    virtual void constrainEditorSize(PluginEditorSize& size) = 0;
    virtual void idle();
    virtual void reservedHook() {}
    virtual std::int32_t reservedQuery() { return 0; }
    virtual void loadPreset(const base::core::String& path) = 0;
    virtual void savePreset(const base::core::String& path) = 0;
    virtual void parameterValueChangedByPlugin(std::int32_t pluginIndex, std::uint32_t id, double value);
    virtual void beginParameterEdit(std::int32_t pluginIndex, std::uint32_t id);
    virtual void endParameterEdit(std::int32_t pluginIndex, std::uint32_t id);
    virtual void invokeDebugAction(const base::core::String& name);
    virtual bool reservedFlagQuery() = 0;
    virtual base::core::SmartPtr<NotAutomatableParameterValues> collectNotAutomatableParameterValues();
    virtual void getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) = 0;
    virtual void getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) = 0;
    virtual void readParameterList() = 0;
    virtual void readParameterInfo(PluginParameterInfo& parameter) = 0;
    virtual void restartProcessing() {}
    virtual void createEditorView() {}
    virtual void reservedEditorHook() {}
    virtual bool getPluginSize(PluginEditorSize& size) = 0;
    virtual void attachEditor() = 0;
    virtual bool resizePlugin(std::int32_t width, std::int32_t height) = 0;
    virtual std::int32_t reservedEditorQuery() { return 0; }
    virtual void setEditorSize(std::int32_t, std::int32_t) {}

    std::int32_t getInstanceId() const noexcept { return mInstanceId; }
    PluginHost* getHost() const noexcept { return mHost; }
    const std::vector<base::core::SmartPtr<PluginParameterInfo>>& getParameterList() const noexcept
    {
        return mParameterList;
    }
    const base::core::SmartPtr<PluginIOState>& getIOState() const noexcept { return mIOState; }

    bool isHostOperationInProgress() const noexcept { return mHostOperationInProgress; }
    void setHostOperationInProgress(bool inProgress) noexcept { mHostOperationInProgress = inProgress; }

    std::int32_t getProcessingState() const noexcept { return mProcessingState.load(std::memory_order_relaxed); }
    void setProcessingState(std::int32_t state) noexcept { mProcessingState.store(state, std::memory_order_relaxed); }

    /// The thread inside an audio call, or none; the plug-in standards' code reads it to recognise audio-thread
    /// calls from the plug-in.
    std::thread::id getAudioCaller() const noexcept { return mAudioCaller.load(std::memory_order_relaxed); }
    void setAudioCaller(std::thread::id caller) noexcept { mAudioCaller.store(caller, std::memory_order_relaxed); }

    // Debug flags, set on the main thread and taken by the next audio call.
    bool isSimulatingAudioCrash() const noexcept { return mSimulateAudioCrash.load(std::memory_order_relaxed); }
    void setSimulateAudioCrash(bool simulate) noexcept
    {
        mSimulateAudioCrash.store(simulate, std::memory_order_relaxed);
    }
    /// Clears the audio-hang flag; true when it was set.
    bool takeSimulatedAudioHang() noexcept { return mSimulateAudioHang.exchange(false, std::memory_order_relaxed); }
    void setSimulateAudioHang(bool simulate) noexcept { mSimulateAudioHang.store(simulate, std::memory_order_relaxed); }

protected:
    PluginAudioContext* mCurrentAudioContext = nullptr;
    PluginNativeAudioContext* mNativeAudioContext = nullptr;
    bool mHostOperationInProgress = false;
    PluginHost* mHost;
    std::int32_t mInstanceId;
    PluginHostProxyHandler* mNotificationSink = nullptr;
    bool mRestartRequested = false;
    bool mBeingDestroyed = false;
    bool mWindowHidden = false;
    std::unique_ptr<PluginWindow> mWindow;
    // Written by the audio context on its audio thread, read on the main thread.
    std::atomic<std::int32_t> mProcessingState{INITIAL};
    base::core::SmartPtr<Plugin> mPlugin;
    std::vector<base::core::SmartPtr<PluginParameterInfo>> mParameterList;
    std::unordered_map<std::uint32_t, PluginParameterInfo*> mParametersById;
    std::vector<PluginParameterInfo*> mParametersByIndex;
    base::core::SmartPtr<PluginIOState> mIOState;
    // Pending state changes: the plug-in's callbacks set them on whatever thread the plug-in calls from.
    std::atomic<bool> mLatencyChanged{false};
    std::atomic<bool> mIOBusesChanged{false};
    std::atomic<bool> mIOBusNamesChanged{false};
    std::atomic<bool> mParameterListChanged{false};
    std::atomic<bool> mParameterValuesChanged{false};
    bool mLatencyCheckQuirk = false;
    std::int32_t mNoOpRestartCount = 0;
    std::atomic<bool> mIOChangesIgnored{false};
    bool mNestedBeginReported = false;
    bool mEndWithoutBeginReported = false;
    std::int64_t mFirstNoOpRestartTime = 0;
    std::atomic<std::thread::id> mAudioCaller{};
    std::atomic<bool> mSimulateAudioCrash{false};
    std::atomic<bool> mSimulateAudioHang{false};
    bool mProcessingStateChanges = false;
    bool mLoadingPreset = false;
    bool mPresetEditReported = false;
    bool mHostResizingWindow = false;
    bool mWindowOpening = false;
    bool mReverseParameters = false;
    std::int32_t mDeletedFirstParameters = 0;
    std::vector<base::core::String> mEarlyMisbehavingReasons;
    bool mReady = false;
    bool mIgnorePluginEditBeginEnd = false;
    bool mOffThreadEditQuirk = false;
    std::vector<base::core::SmartPtr<PluginHostNotification>> mPendingNotifications;
    std::mutex mReasonLock;
    std::vector<base::core::String> mLateMisbehavingReasons;
    base::core::String mProductName;
    base::core::String mVendorName;
};

} // namespace pluginhost
