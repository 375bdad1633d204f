// engine/process/EngineConfiguration.h — the root of the engine-configuration document, which the front end keeps
// in the engine for the process's whole life: its setters publish the settings that engine code reads without the
// document (ProcessSettings.h), and it performs the front end's debugging operations.
#pragma once

#include "engine/model/engine_configuration/EngineConfigurationBase.h"
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"
#include "engine/process/EngineConfigurationRequestBuffer.h"
#include "engine/process/EngineDocumentClient.h"

#include "engine/model/preferences/AudioHostApi.h"
#include "engine/model/preferences/AudioPreferences.h"

#include "engine/io_device/IoDevice.h"

#include "base/core/Object.h"

#include <chrono>
#include <cstdint>
#include <optional>


namespace kst::engine_configuration {

class HardwareControl;

/// Every setter runs on the configuration's document thread. Each publishing setter stores a value that differs
/// and publishes the value whether or not it differed, so a repeated value from the front end reaches the
/// readers again.
///
/// The configuration also owns the audio side: the loaded host API and the held device. "active_document_service_id"
/// steers it: -1 keeps a device open, 0 closes it, any other id is the project to connect to on the open device.
/// Every change of the device reaches the front end as one of the configuration's operations. A switch away from
/// a connected project stops it at once and applies the new state only once its document has been deleted.
class EngineConfiguration : public EngineConfigurationBase,
                            public engine::IoDeviceErrorListener,
                            public preferences::AudioSystemHolder,
                            public kst::core::ProjectOwner {
public:
    using EngineConfigurationBase::EngineConfigurationBase;
    ~EngineConfiguration() override;

    /// The configuration whose login succeeded, or null. Thread-safe: yes.
    static EngineConfiguration* getInstance() noexcept;
    /// How long the simulated hangs of every device opened from now on stall; a device's own length (10 s)
    /// until set. Only tests shorten it, through the engine's environment at start-up. Thread-safe: yes.
    static void setSimulatedHangLength(std::chrono::milliseconds length) noexcept;

    /// The device format the engine runs: the rate rounded to whole hertz, a multiple of 44,100 or 48,000 Hz, and a
    /// block of 32 to 2,048 frames that splits into the engine's blocks. Returns the rounded rate; IOException
    /// "Unsupported sample rate: …" or "Unsupported block size: …" otherwise. Thread-safe: yes.
    static std::int32_t checkDeviceFormat(double sampleRate, std::int32_t blockSize);

    /// Once the document has been received: it becomes the process-wide configuration, its controller event
    /// rings the process's, and the active id is applied.
    void onLoginSucceeded();
    /// The front end has gone and the process is about to end: stops the project client (its engine detached
    /// first; the client itself goes on the "Object Manager" thread after the running action), then the engine's
    /// background threads. The audio device stays open. "Object Manager" thread.
    void shutdown();
    /// The configuration's work on every tick of its document thread, inside an action: the hardware-controller
    /// events, then the audio watchdog.
    void onTick();
    /// Reports every queued movement of a hardware control to the front end as the control's operation or, for
    /// an absolute control, as its "value"; events of unknown controllers, controls or kinds are dropped.
    void processHardwareControllerEvents();
    /// The ring that direct MIDI input mappings fill and the tick drains.
    HardwareControllerEventRing& getHardwareControllerEvents() noexcept
    {
        return mHardwareControllerEvents.getConfigurationRing();
    }
    /// The controller event rings, the process's from the login on: the running project's document node sets and
    /// clears its ring there, and the offline rendering blocks both rings.
    HardwareControllerEventRings& getHardwareControllerEventRings() noexcept { return mHardwareControllerEvents; }

    /// Stores the id and logs it; applies it unless a project client is logging in (its outcome looks at the id
    /// again) or an old project's document is still being deleted (its deletion applies it).
    void setActiveDocumentServiceId(std::int32_t value) override;
    /// -1 opens the audio device, 0 closes it, any other id connects to that project.
    void applyActiveDocumentServiceId();
    /// Opens the device, then the project connection of the active id; a connection that fails is logged.
    void connectToActiveProject();
    /// Stops the held project unless it is the active one; the state is applied again once its document has
    /// gone. The client goes when this lets go or, later, with its last action still queued (Client::stop); its
    /// engine goes with it, its object manager and document with the last action that holds the manager.
    void disconnectFromProject();
    /// The project client's login is over: a project no longer wanted is disconnected at once.
    void onProjectConnected(kst::core::EngineDocumentClient& client) override;
    /// Lets the client go and applies the active id again, which retries a project that is still wanted: after a
    /// delay that starts at LOGIN_RETRY_FIRST, doubles with each refusal up to LOGIN_RETRY_LONGEST and starts
    /// again after a login that succeeds, so that a front end refusing every login is not asked many times a
    /// second. A change of the active id meanwhile applies at once.
    void onProjectLoginRefused(kst::core::EngineDocumentClient& client) override;
    static constexpr std::chrono::milliseconds LOGIN_RETRY_FIRST{100};
    static constexpr std::chrono::milliseconds LOGIN_RETRY_LONGEST{2000};
    /// The held project client; null without one.
    kst::core::EngineDocumentClient* getProjectClient() const noexcept { return mProjectClient.get(); }

    /// Makes the selected host API the loaded one, unloading the one loaded before. IOException "Error loading
    /// audio system" when its load leaves it unloaded, or the load's own; the host API's "error_message" then
    /// carries the reason to the front end.
    void loadAudioSystem() override;
    bool holdsAudioDevice() const override { return mIoDevice != nullptr; }
    /// Loads the audio system when needed, then opens, starts and checks a device, reporting
    /// "engine_opened_audio_device". Nothing while a device is held. On failure: logged, reported as
    /// "engine_failed_to_open_audio_device" and rethrown; a device of a format the engine cannot run is stopped,
    /// closed and not held.
    void openAudioDevice();
    /// Stops, closes and releases a held device, reporting "engine_closed_audio_device", then loads a selection
    /// made meanwhile (a failure there is reported by the load and dropped).
    void closeAudioDevice();
    /// The held device; null without one.
    engine::IoDevice* getIoDevice() const noexcept { return mIoDevice.get(); }
    /// The loaded host API; null without one.
    preferences::AudioHostApi* getAudioHostApi() const noexcept { return mAudioHostApi.get(); }

    /// On the device's dummy audio thread: posts "audio_thread_died" to the document thread. Nothing once the
    /// document has no object manager.
    void onAudioThreadDied(const base::core::String& reason, bool shouldTryToReconnect) override;
    /// From the watchdog, on the document thread: reported at once.
    void onAudioThreadHungWhileProcessingAudio() override;
    void onAudioThreadNoLongerHungWhileProcessingAudio() override;

    void setRecordingCorrectionOffset(std::int32_t value) override;
    void setAlwaysPlayMetronomeDuringPreRoll(bool value) override;
    void setShouldCheckDocumentInvariants(bool value) override;
    /// Switches the base library's assertion checking.
    void setAreEngineAssertionsEnabled(bool value) override;
    void setShouldTraceInPluginHost(bool value) override;
    void setShouldDebugPluginHost(bool value) override;
    /// The plug-in manager receives it (its hosts' windows take the computer keyboard's notes or not).
    void setIsComputerKeyboardNoteInputEnabled(bool value) override;
    void setPlayPartialNotes(bool value) override;
    /// Switches the engine's simulated underruns.
    void setShouldSimulateUnderruns(bool value) override;
    /// Published in milliseconds.
    void setAudioDeviceNotRespondingTimeout(std::int32_t value) override;

    /// Ends the process with the report "Illegal state: simulate crash".
    [[noreturn]] void crashEngine() override;
    /// The engine has nothing to do when the front end's hardware changes.
    void connectedHardwareChanged() override {}
    /// The three simulations act on the open audio device; without one each writes one line to the log.
    void simulateAudioThreadDying() override;
    void simulateAudioThreadHang() override;
    void simulateAudioThreadHangWhileProcessingAudio() override;

private:
    /// The selected host API of the audio preferences, or null.
    preferences::AudioHostApi* getSelectedAudioHostApi() const;
    /// applyActiveDocumentServiceId without its IOException, which has been reported to the front end.
    void applyReportingFailures();
    void reportControlEvent(HardwareControl& control, const HardwareControllerEvent& event);
    /// The buffer of the configuration's client, made and registered on first use; null without a client.
    EngineConfigurationRequestBuffer* getRequestBuffer();
    /// Steps of openAudioDevice that may throw, after the load.
    void openAndCheckDevice();
    /// The tick's part: applies the active id once a refused login's delay has passed, unless a client or an old
    /// document has come meanwhile.
    void retryRefusedLoginWhenDue();

    // Held, though the preferences own it: a host API that the front end removes while it is loaded stays valid
    // until it is unloaded.
    base::core::SmartPtr<preferences::AudioHostApi> mAudioHostApi;
    base::core::SmartPtr<engine::IoDevice> mIoDevice;
    base::core::SmartPtr<EngineConfigurationRequestBuffer> mRequestBuffer;
    HardwareControllerEventRings mHardwareControllerEvents;
    base::core::SmartPtr<kst::core::EngineDocumentClient> mProjectClient;
    // The id of the project whose document is still being deleted; -1 when none is.
    std::int32_t mDisconnectingProjectId = -1;
    // The delay before the next retry of a refused login, and when a pending retry is due (none when unset).
    std::chrono::milliseconds mLoginRetryDelay = LOGIN_RETRY_FIRST;
    std::optional<std::chrono::steady_clock::time_point> mLoginRetryAt;

    friend class AfterOldDocumentDeletedRunnable;
};

/// Stored in a disconnected project's document, run right after the document has been deleted (on the thread
/// that deleted it): it hands the configuration's pending state to the configuration's document thread.
class AfterOldDocumentDeletedRunnable final : public base::core::Runnable {
public:
    explicit AfterOldDocumentDeletedRunnable(base::core::SmartPtr<EngineConfiguration> configuration)
        : mConfiguration(std::move(configuration))
    {
    }
    void run() override;

private:
    const base::core::SmartPtr<EngineConfiguration> mConfiguration;
};

} // namespace kst::engine_configuration
