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
#include <cstddef>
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

    /// Stores the plug-in's product and vendor names and sets the vendors' quirk flags.
    void readProductAndVendorNames();
    const base::core::String& getProductNameText() const noexcept { return mProductName; }
    const base::core::String& getVendorNameText() const noexcept { return mVendorName; }

    /// Writes "<vendor> <product> is misbehaving: <reason>" on the error stream and, once per once-flag (unless
    /// forced, which only writes again), tells the engine: at once from the main thread of a ready instance,
    /// at markReady for one not ready, at the next idle from other threads. Any thread.
    void reportMisbehaving(std::atomic<bool>* onceFlag, const base::core::String& reason, bool force);
    /// Queues a notification for the engine, after those that pending state changes cause, and schedules a flush
    /// at the end of the running host action; dropped before the instance is ready or has a sink. Main thread.
    void sendNotification(base::core::SmartPtr<PluginHostNotification> notification);
    /// Hands the queued notifications to the sink as one batch. Main thread.
    void flushNotifications();
    /// Turns pending state changes into notifications, or into a request to restart processing. Main thread.
    void processStateChanges();
    /// The host's side of a restart: restarts processing, takes a new IO state, throttles restarts that change
    /// nothing; parametersChanged tells whether the parameter list or values had changed. Main thread.
    void readyToRestartProcessing(bool& parametersChanged);
    void reloadParameterList();
    /// Appends a parameter that the plug-in described, at the next list position.
    void addParameterInfo(base::core::SmartPtr<PluginParameterInfo> info);
    /// After the plug-in is open: takes the first parameter list and IO state, and the notification sink.
    void finishInitialization(PluginHostProxyHandler* sink);
    /// After the creation reply: notifications flow, and reasons reported meanwhile on the main thread are sent.
    void markReady();

    // What the plug-in reports, from any thread; calls from other threads are posted to the main thread.
    void pluginBeginEditParameter(std::int32_t pluginIndex, std::uint32_t id);
    void pluginChangedNormalizedValue(std::int32_t pluginIndex, std::uint32_t id, double value);
    void pluginEndEditParameter(std::int32_t pluginIndex, std::uint32_t id);
    void requestTransportPlay();
    void modified();

    /// Opens the editor window, unless one is open: its size from the request (a resizable editor) or the
    /// plug-in, its place from the request or centred on the screen rectangle. Main thread.
    void openEditor(std::int64_t parentWindow, const base::core::String& title, bool hasPosition, std::int32_t x,
                    std::int32_t y, bool hasSize, std::int32_t width, std::int32_t height, std::int32_t screenX,
                    std::int32_t screenY, std::int32_t screenWidth, std::int32_t screenHeight);

    /// 8-bit text from a plug-in: UTF-8, else Latin-1, else empty.
    static base::core::String decodePluginText(const char* bytes, std::size_t length);

    std::int32_t getInstanceId() const noexcept { return mInstanceId; }
    PluginHost* getHost() const noexcept { return mHost; }
    Plugin* getPlugin() const noexcept { return mPlugin.get(); }
    const std::vector<base::core::SmartPtr<PluginParameterInfo>>& getParameterList() const noexcept
    {
        return mParameterList;
    }
    /// The parameter at the plug-in's own index, or null.
    PluginParameterInfo* findParameterByIndex(std::int32_t pluginIndex) const noexcept;
    PluginParameterInfo* findParameterById(std::uint32_t id) const noexcept;
    const base::core::SmartPtr<PluginIOState>& getIOState() const noexcept { return mIOState; }
    /// The audio context of the IO state last taken, for the audio side (the host process's workers too), which
    /// must not read the state while the main thread replaces it; null before the first and while a restart takes
    /// a new one. The state it belongs to lives until the one after it is taken, so a command that read it just
    /// before finishes on live memory. Any thread.
    PluginAudioContext* getCurrentAudioContext() const noexcept
    {
        return mCurrentAudioContext.load(std::memory_order_acquire);
    }
    PluginWindow* getWindow() const noexcept { return mWindow.get(); }
    /// Whether an editor window is open; read by the audio side of a block too, which must not read `mWindow`
    /// while the main thread opens or closes it.
    bool isEditorOpen() const noexcept { return mEditorOpen.load(std::memory_order_relaxed); }
    bool isReady() const noexcept { return mReady; }
    bool isRestartRequested() const noexcept { return mRestartRequested; }
    bool isProcessingStateChanges() const noexcept { return mProcessingStateChanges; }
    PluginHostProxyHandler* getNotificationSink() const noexcept { return mNotificationSink; }

    /// Read by the audio side of a block too.
    bool isHostOperationInProgress() const noexcept { return mHostOperationInProgress.load(std::memory_order_relaxed); }
    void setHostOperationInProgress(bool inProgress) noexcept
    {
        mHostOperationInProgress.store(inProgress, std::memory_order_relaxed);
    }
    bool isLoadingPreset() const noexcept { return mLoadingPreset.load(std::memory_order_relaxed); }
    void setLoadingPreset(bool loading) noexcept { mLoadingPreset.store(loading, std::memory_order_relaxed); }
    /// Read by plug-in threads too.
    bool isBeingDestroyed() const noexcept { return mBeingDestroyed.load(std::memory_order_acquire); }
    /// A reference to this instance for a plug-in thread, or null once its destruction began or its last
    /// reference went: a reference taken then would revive it, and what holds it would run on freed memory.
    base::core::SmartPtr<PluginInstance> retainUnlessReleased() noexcept;
    void setBeingDestroyed() noexcept { mBeingDestroyed.store(true, std::memory_order_release); }
    bool isWindowHidden() const noexcept { return mWindowHidden; }
    void setWindowHidden(bool hidden) noexcept { mWindowHidden = hidden; }
    bool isWindowOpening() const noexcept { return mWindowOpening; }
    /// Set while the host itself resizes the editor's window.
    bool isHostResizingWindow() const noexcept { return mHostResizingWindow; }
    void setHostResizingWindow(bool resizing) noexcept { mHostResizingWindow = resizing; }
    void setWindowOpening(bool opening) noexcept { mWindowOpening = opening; }
    bool areIOChangesIgnored() const noexcept { return mIOChangesIgnored.load(std::memory_order_relaxed); }
    bool hasLatencyCheckQuirk() const noexcept { return mLatencyCheckQuirk; }
    /// The latency of the IO state last taken, kept beside the state for plug-in threads (the latency-check
    /// quirk), which must not read the state while the main thread replaces it. Meaningful once
    /// `hasReportedLatency`.
    std::int64_t getReportedLatency() const noexcept { return mReportedLatency.load(std::memory_order_acquire); }
    bool hasReportedLatency() const noexcept { return getReportedLatency() != NO_REPORTED_LATENCY; }
    bool hasOffThreadEditQuirk() const noexcept { return mOffThreadEditQuirk; }

    // The pending state changes, which the plug-in standards' callbacks set from any thread.
    void markLatencyChanged() noexcept { mLatencyChanged.store(true, std::memory_order_relaxed); }
    void markIOBusesChanged() noexcept { mIOBusesChanged.store(true, std::memory_order_relaxed); }
    void markIOBusNamesChanged() noexcept { mIOBusNamesChanged.store(true, std::memory_order_relaxed); }
    void markParameterListChanged() noexcept { mParameterListChanged.store(true, std::memory_order_relaxed); }
    void markParameterValuesChanged() noexcept { mParameterValuesChanged.store(true, std::memory_order_relaxed); }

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
    std::atomic<PluginAudioContext*> mCurrentAudioContext{nullptr};
    PluginNativeAudioContext* mNativeAudioContext = nullptr;
    std::atomic<bool> mHostOperationInProgress{false};
    PluginHost* mHost;
    std::int32_t mInstanceId;
    PluginHostProxyHandler* mNotificationSink = nullptr;
    bool mRestartRequested = false;
    std::atomic<bool> mBeingDestroyed{false};
    bool mWindowHidden = false;
    /// Main thread only: the audio side reads `mEditorOpen`, which `openEditor` and `dropWindow` keep beside it.
    std::unique_ptr<PluginWindow> mWindow;
    std::atomic<bool> mEditorOpen{false};
    // Written by the audio context on its audio thread, read on the main thread.
    std::atomic<std::int32_t> mProcessingState{INITIAL};
    base::core::SmartPtr<Plugin> mPlugin;
    std::vector<base::core::SmartPtr<PluginParameterInfo>> mParameterList;
    std::unordered_map<std::uint32_t, PluginParameterInfo*> mParametersById;
    std::vector<PluginParameterInfo*> mParametersByIndex;
    /// Main thread only; plug-in threads read `mReportedLatency`, its latency, and the audio side
    /// `mCurrentAudioContext`, its context, both kept beside it by `takeIOState`.
    base::core::SmartPtr<PluginIOState> mIOState;
    /// The state `mIOState` replaced, kept for a worker still inside a command through its context.
    base::core::SmartPtr<PluginIOState> mPreviousIOState;
    static constexpr std::int64_t NO_REPORTED_LATENCY = INT64_MIN;
    std::atomic<std::int64_t> mReportedLatency{NO_REPORTED_LATENCY};
    // Pending state changes: the plug-in's callbacks set them on whatever thread the plug-in calls from.
    std::atomic<bool> mLatencyChanged{false};
    std::atomic<bool> mIOBusesChanged{false};
    std::atomic<bool> mIOBusNamesChanged{false};
    std::atomic<bool> mParameterListChanged{false};
    std::atomic<bool> mParameterValuesChanged{false};
    bool mLatencyCheckQuirk = false;
    std::int32_t mNoOpRestartCount = 0;
    std::atomic<bool> mIOChangesIgnored{false};
    std::atomic<bool> mNestedBeginReported{false};
    std::atomic<bool> mEndWithoutBeginReported{false};
    std::int64_t mFirstNoOpRestartTime = 0;
    std::atomic<std::thread::id> mAudioCaller{};
    std::atomic<bool> mSimulateAudioCrash{false};
    std::atomic<bool> mSimulateAudioHang{false};
    bool mProcessingStateChanges = false;
    std::atomic<bool> mLoadingPreset{false};
    std::atomic<bool> mPresetEditReported{false};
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
    /// Every standard but VST 2 finds parameters by id too.
    bool mMapsParametersById = true;

    /// Closes the window, if any, and forgets that it was hidden. Main thread.
    void dropWindow() noexcept;

private:
    bool hasPendingStateChanges() const noexcept;
    void removePendingParameterUpdates();
    void reportBusRenames();
    /// Takes a new IO state and the contexts it carries.
    void takeIOState();
    /// Runs the call now on the main thread, or posts it there holding the instance, skipped once it is closed;
    /// from another thread nothing is posted once the instance's destruction began or its last reference went.
    template <typename Call>
    void onMainThread(Call&& call);
};

} // namespace pluginhost
