/*
 * Runs the engine's side of the front end's configuration: it opens and closes the audio device,
 * joins and leaves the active project, publishes settings to the rest of the process and turns
 * hardware controller events into model changes. The active document id decides what is served,
 * and mIoDevice, mProjectClient, mDisconnectingProjectId and mLoginRetryAt record how far that has
 * got. Changing the id while a project is connected goes through disconnectFromProject, then the
 * deletion of the old document, then AfterOldDocumentDeletedRunnable, which applies the id that is
 * current by then. Work that has to be polled (controller events, login retries, the device's
 * timeout check) hangs on onTick.
 */
#include "pluginhost/PluginHost.h"
#include "engine/process/EngineConfiguration.h"

#include "engine/process/EngineConfigurationClient.h"
#include "engine/process/EngineConfigurationRequestBuffer.h"
#include "engine/process/KestrelEngine.h"

#include "engine/plugin/PluginManager.h"
#include "engine/recording/WriterThread.h"

#include "engine/model/engine_configuration/AbsoluteHardwareControl.h"
#include "engine/model/engine_configuration/HardwareButtonBase.h"
#include "engine/model/engine_configuration/HardwareController.h"
#include "engine/model/engine_configuration/RelativeHardwareControl.h"

#include "orrery/client/Client.h"

#include "engine/graph/Engine.h"
#include "engine/media/MediaQueue.h"
#include "engine/model/preferences/AudioHostApi.h"
#include "engine/model/preferences/AudioPreferences.h"
#include "engine/model/preferences/PreferencesBase.h"
#include "engine/node/ProcessSettings.h"
#include "engine/node/ProcessSharedMemory.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/KestrelDocument.h"

#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/EventDrivenThread.h"
#include "orrery/core/GeneratedAttributes.h"
#include "orrery/core/ObjectManager.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/Runnable.h"
#include "base/core/System.h"
#include "base/core/Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace kst::engine_configuration {

namespace {

using kst::core::ProcessSettings;

void logNoDevice(const char* operation)
{
    base::core::System::getOutputStream()->println(base::core::String(operation) +
                                                   ": no audio device is open, nothing to simulate");
}

// Two ids that name no project: -1 keeps the device open without one, 0 closes the device. Any
// other value is taken as the id of a project to connect to.
constexpr std::int32_t SERVE_NO_PROJECT = -1;
constexpr std::int32_t CLOSE_AUDIO_DEVICE = 0;
constexpr std::int32_t MIN_BLOCK_SIZE = 32;
constexpr std::int32_t MAX_BLOCK_SIZE = 2048;

void logLine(const base::core::String& text)
{
    base::core::System::getOutputStream()->println(text);
}

void logError(const base::core::String& text)
{
    base::core::System::getErrorStream()->println(text);
}

/// Recorded for the front end, which holds the same text: the protocol sends only a text that differs from it.
void reportErrorMessage(preferences::AudioHostApi& api, const base::core::String& text)
{
    orrery::core::changeTyped<preferences::AudioHostApiClass::ErrorMessageAttributeDefinition>(api, text);
}

// Written on the document thread, read by any thread; release and acquire pair the pointer with the object.
std::atomic<EngineConfiguration*> instance{nullptr};
// ms; -1 keeps each device's own length. Set at start-up, before any device exists; relaxed, it orders nothing.
std::atomic<std::int64_t> simulatedHangMs{-1};

} // namespace

EngineConfiguration::~EngineConfiguration()
{
    // A failed exchange writes the value it found into its first argument, so that argument is a
    // local. The pointer is cleared only while it still names this object: a configuration that
    // logged in later stays registered when an earlier one is deleted.
    EngineConfiguration* self = this;
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

EngineConfiguration* EngineConfiguration::getInstance() noexcept
{
    return instance.load(std::memory_order_acquire);   // pairs with the store in onLoginSucceeded
}

// Takes effect when openAndCheckDevice next makes a device; one that is already open keeps its
// length. Zero counts as a length, a negative value leaves the device's own.
void EngineConfiguration::setSimulatedHangLength(std::chrono::milliseconds length) noexcept
{
    simulatedHangMs.store(length.count(), std::memory_order_relaxed);
}

// Hands each setter the value it already holds, for the sake of what the setter does outside the
// object. The active id is applied last because that may open the device, which has to find the
// settings in place.
void EngineConfiguration::onLoginSucceeded()
{
    instance.store(this, std::memory_order_release);   // pairs with the load in getInstance
    // Events reach this object through the rings made current here;
    // processHardwareControllerEvents drains their configuration ring on the tick.
    HardwareControllerEventRings::setCurrent(&mHardwareControllerEvents);
    // Each setter publishes its value whether or not it differs; the watchdog of the device opened below reads
    // the last one.
    setRecordingCorrectionOffset(getRecordingCorrectionOffset());
    setShouldCheckDocumentInvariants(getShouldCheckDocumentInvariants());
    setAreEngineAssertionsEnabled(getAreEngineAssertionsEnabled());
    setAlwaysPlayMetronomeDuringPreRoll(getAlwaysPlayMetronomeDuringPreRoll());
    setPlayPartialNotes(getPlayPartialNotes());
    setShouldTraceInPluginHost(getShouldTraceInPluginHost());
    setShouldDebugPluginHost(getShouldDebugPluginHost());
    setShouldSimulateUnderruns(getShouldSimulateUnderruns());
    setIsComputerKeyboardNoteInputEnabled(getIsComputerKeyboardNoteInputEnabled());
    setAudioDeviceNotRespondingTimeout(getAudioDeviceNotRespondingTimeout());
    applyReportingFailures();
}

// Applies the active id for callers that have nobody to pass a failure to. An IOException gets
// this far when the device cannot be opened for serving no project; connecting to a project and
// closing the device catch theirs themselves. Other exception types pass through.
void EngineConfiguration::applyReportingFailures()
{
    try {
        applyActiveDocumentServiceId();
    } catch (const base::core::IOException&) {
        // Logged and reported to the front end where it was thrown; the login and the edit stand.
    }
}

// Empties the ring on every tick and looks up each event's controller and control in the model as
// it is now. An event whose controller or control is no longer there is dropped without a message,
// since the model may have changed after the event was written.
void EngineConfiguration::processHardwareControllerEvents()
{
    HardwareControllerEvent event{};
    while (mHardwareControllerEvents.getConfigurationRing().read(event)) {
        HardwareController* controller = nullptr;
        for (std::size_t index = 0; index < getHardwareControllersCount() && controller == nullptr; ++index) {
            auto* candidate = dynamic_cast<HardwareController*>(getHardwareControllersAt(index));
            if (candidate != nullptr && candidate->getObjectId() == event.controllerId) {
                controller = candidate;
            }
        }
        if (controller == nullptr) {
            continue;
        }
        HardwareControl* control = nullptr;
        // The top byte of the control id tells its two forms apart. With a zero top byte the low
        // 32 bits are an index into the controller's own controls: 0x0000000000000005 is the
        // control at index 5, if there are more than five. With any other top byte, as in
        // 0x0100000000000005, the whole id is compared with those of the manually mapped controls.
        if ((static_cast<std::uint64_t>(event.controlId) >> 56) == 0) {
            const auto index = static_cast<std::uint32_t>(event.controlId);
            if (index < controller->getHardwareControlsCount()) {
                control = dynamic_cast<HardwareControl*>(controller->getHardwareControlsAt(index));
            }
        } else {
            for (std::size_t index = 0; index < controller->getManuallyMappedHardwareControlsCount(); ++index) {
                auto* candidate = dynamic_cast<HardwareControl*>(controller->getManuallyMappedHardwareControlsAt(index));
                if (candidate != nullptr && candidate->getControlId() == event.controlId) {
                    control = candidate;
                    break;
                }
            }
        }
        if (control != nullptr) {
            reportControlEvent(*control, event);
        }
    }
}

// Touches apply to every control, while the other kinds need a matching control type. A cast that
// gives null therefore means that the event does not fit the control, and it is ignored; only a
// kind unknown to the switch is logged.
void EngineConfiguration::reportControlEvent(HardwareControl& control, const HardwareControllerEvent& event)
{
    auto* button = dynamic_cast<HardwareButtonBase*>(&control);
    auto* absolute = dynamic_cast<AbsoluteHardwareControl*>(&control);
    auto* relative = dynamic_cast<RelativeHardwareControl*>(&control);
    switch (event.kind) {
    case HardwareControllerEvent::BEGIN_TOUCH:
        control.beginTouchFromEngine(event.timeNs);
        break;
    case HardwareControllerEvent::END_TOUCH:
        control.endTouchFromEngine(event.timeNs);
        break;
    case HardwareControllerEvent::BUTTON_PRESSED:
        if (button != nullptr) {
            button->pressedFromEngine(event.value, event.timeNs);
        }
        break;
    case HardwareControllerEvent::BUTTON_RELEASED:
        if (button != nullptr) {
            button->releasedFromEngine(event.value, event.timeNs);
        }
        break;
    case HardwareControllerEvent::ABSOLUTE_VALUE:
        if (absolute != nullptr) {
            orrery::core::changeTyped<AbsoluteHardwareControlClass::ValueAttributeDefinition>(*absolute, event.value);
        }
        break;
    case HardwareControllerEvent::RELATIVE_ADJUSTMENT:
        // An adjustment is a step and not a state, so it goes into the request buffer instead of
        // being set as an attribute like an absolute value. A step of zero would change nothing
        // and is left out, as is any step while no client serves this object.
        if (relative != nullptr && event.value != 0.0) {
            if (EngineConfigurationRequestBuffer* buffer = getRequestBuffer()) {
                buffer->add(*relative, event.value);
            }
        }
        break;
    default:
        logError(base::core::String("Dropping a hardware controller event of unknown kind ") +
                 base::core::String::valueOf(event.kind));
        break;
    }
}

// Made on first use because it needs the client that serves this object. Without a client the
// result is null and nothing is remembered, so a later call tries again; once made, the same
// buffer is returned each time.
EngineConfigurationRequestBuffer* EngineConfiguration::getRequestBuffer()
{
    if (!mRequestBuffer) {
        orrery::client::Client* const client = orrery::client::Client::getClientOfObject(*this);
        if (client == nullptr) {
            return nullptr;
        }
        mRequestBuffer = new EngineConfigurationRequestBuffer(client);
        client->addCustomBuffer(mRequestBuffer.get());
    }
    return mRequestBuffer.get();
}

void EngineConfiguration::onTick()
{
    processHardwareControllerEvents();
    retryRefusedLoginWhenDue();
    // Tested after the retry above, which may itself have opened the device. The timeout is loaded
    // anew on each tick, so a changed setting counts without reopening the device.
    if (mIoDevice) {
        mIoDevice->checkAudioTimeout(
            kst::core::ProcessSettings::audioDeviceNotRespondingTimeoutMs.load(std::memory_order_relaxed),
            base::core::wasDebuggerAttachedAtStart());
    }
}

// What happens now depends on how far the current project has got. A connected one is left, unless
// the id is still its own. One that is still logging in is not touched: onProjectConnected or
// onProjectLoginRefused looks at the id later. While an old document is being deleted the id is
// only stored. So with project 5 connected, setting 7 and then 9 before document 5 is gone leads
// straight to 9, and 7 is never contacted.
void EngineConfiguration::setActiveDocumentServiceId(std::int32_t value)
{
    EngineConfigurationBase::setActiveDocumentServiceId(value);
    logLine(base::core::String("Set active project to ") + base::core::String::valueOf(value));
    if (mProjectClient) {
        if (mProjectClient->getEngine() != nullptr) {
            disconnectFromProject();
        }
    } else if (mDisconnectingProjectId == -1) {
        mLoginRetryAt.reset();   // the front end's choice is applied now, a pending retry with it
        applyReportingFailures();
    }
}

void EngineConfiguration::applyActiveDocumentServiceId()
{
    switch (getActiveDocumentServiceId()) {
    case SERVE_NO_PROJECT:
        openAudioDevice();
        break;
    case CLOSE_AUDIO_DEVICE:
        closeAudioDevice();
        break;
    default:
        connectToActiveProject();
        break;
    }
}

// Walks from the preferences to the audio preferences to the selected api. A link that is missing
// or of another type gives null, which loadAudioSystem treats as no audio system being selected.
preferences::AudioHostApi* EngineConfiguration::getSelectedAudioHostApi() const
{
    const auto* settings = dynamic_cast<const preferences::PreferencesBase*>(getPreferences());
    const auto* audio =
        settings ? dynamic_cast<const preferences::AudioPreferences*>(settings->getAudioPreferences()) : nullptr;
    return audio ? dynamic_cast<preferences::AudioHostApi*>(audio->getSelectedAudioHostApi()) : nullptr;
}

// Brings mAudioHostApi in line with the selection, unloading the old api before the new one is
// loaded. Both callers come here with no device open, so no api is unloaded under a device in use;
// keep it so when adding a caller.
void EngineConfiguration::loadAudioSystem()
{
    preferences::AudioHostApi* const selected = getSelectedAudioHostApi();
    if (selected == mAudioHostApi.get()) {
        return;
    }
    if (mAudioHostApi) {
        mAudioHostApi->unloadApi();
        mAudioHostApi = nullptr;
    }
    if (selected == nullptr) {
        return;
    }
    logLine("Loading audio system ...");
    try {
        selected->loadApi();
        if (!selected->isLoaded()) {
            throw base::core::IOException("Error loading audio system");
        }
        // Clears the text that an earlier failed attempt left in front of the user.
        reportErrorMessage(*selected, base::core::String::EMPTY);
        selected->scanDevices();
    } catch (const base::core::IOException& error) {
        logError(base::core::String("Error loading audio system ") + selected->getName());
        reportErrorMessage(*selected, error.getMessage());
        throw;
    }
    // Set only once loading and scanning have both succeeded. After a failure it stays null,
    // differs from the selection, and the next call tries again.
    mAudioHostApi = selected;
}

std::int32_t EngineConfiguration::checkDeviceFormat(double sampleRate, std::int32_t blockSize)
{
    // Rounded in 64 bits: a rate no int32 holds is refused with its digits, not wrapped into a multiple.
    const double rounded = std::round(sampleRate);
    // A rate above the int32 range is replaced by 1, a multiple of neither base rate, so the test
    // below refuses it. 4410000000 is 100000 times 44100 and would otherwise pass; it is refused,
    // and the message still shows its own digits. An ordinary 95999.8 is rounded to 96000, twice
    // 48000, and accepted.
    const std::int64_t rate = rounded <= 2147483647.0 ? static_cast<std::int64_t>(rounded) : 1;
    if (rate % 44100 != 0 && rate % 48000 != 0) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.0f", rounded);
        throw base::core::IOException(base::core::String("Unsupported sample rate: ") + digits +
                                      " must be a multiple of 44100Hz or 48000Hz");
    }
    // Both bounds are themselves allowed, so 32 and 2048 pass the range test and 31 and 2049 do
    // not. A size within the range is still refused when findInternalBufferSize answers 0 for it.
    if (blockSize < MIN_BLOCK_SIZE || blockSize > MAX_BLOCK_SIZE ||
        engine::IoDevice::findInternalBufferSize(blockSize) == 0) {
        throw base::core::IOException(base::core::String("Unsupported block size: ") +
                                      base::core::String::valueOf(blockSize) + " is not in the range " +
                                      base::core::String::valueOf(MIN_BLOCK_SIZE) + " to " +
                                      base::core::String::valueOf(MAX_BLOCK_SIZE));
    }
    return static_cast<std::int32_t>(rate);
}

// Does nothing when a device is already open, so callers may ask for one freely. A failure is
// logged and sent to the front end here before it is thrown on; a caller that catches it need not
// report it again.
void EngineConfiguration::openAudioDevice()
{
    if (mIoDevice) {
        return;
    }
    try {
        loadAudioSystem();
        openAndCheckDevice();
    } catch (const base::core::IOException& error) {
        logError(base::core::String("Error opening audio io device: ") + error.getMessage());
        engineFailedToOpenAudioDevice(error.getMessage());
        throw;
    }
}

// Works on a local device and stores it in mIoDevice only after it has been started. Whichever
// step throws, mIoDevice stays null and the next openAudioDevice begins afresh.
void EngineConfiguration::openAndCheckDevice()
{
    if (!mAudioHostApi) {
        throw base::core::IOException("No audio system selected");
    }
    logLine(base::core::String("Opening audio device using ") + mAudioHostApi->getName() + " driver model ...");
    const base::core::SmartPtr<engine::IoDevice> device = mAudioHostApi->createIoDevice();
    if (!device) {
        throw base::core::IOException("Couldn't open audio device");
    }
    // Set before the device is opened, so that an error raised from then on has somewhere to go.
    device->setErrorListener(this);
    if (const std::int64_t hangMs = simulatedHangMs.load(std::memory_order_relaxed); hangMs >= 0) {
        device->setSimulatedHang(std::chrono::milliseconds(hangMs));
    }
    device->openDevice();
    const double sampleRate = device->getSampleRate();
    const std::int32_t block = device->getBufferSize();
    std::int32_t rate = 0;
    try {
        rate = checkDeviceFormat(sampleRate, block);
    } catch (const base::core::IOException&) {
        // Checked before the device first calls back, and let go at once: started, a block or rate the engine
        // cannot run may spin or stall the device's clock; held, a later project would connect on it.
        device->closeDevice();
        device->setErrorListener(nullptr);
        throw;
    }
    // The length of one block in seconds: 480 frames at 48000 Hz give 0.01. It is stored before
    // processing starts, so that the device's first callback already finds the value for this
    // device.
    base::core::Thread::realtimePeriod.store(block / std::trunc(sampleRate));
    device->startProcessing();
    mIoDevice = device;
    engineOpenedAudioDevice(rate, block);
}

void EngineConfiguration::closeAudioDevice()
{
    // Processing stops before the device closes, and the listener is taken away before the
    // reference is dropped. The front end is told only when a device was really open, so closing
    // twice sends one message.
    if (mIoDevice) {
        logLine("Closing audio device ...");
        mIoDevice->stopProcessing();
        mIoDevice->closeDevice();
        mIoDevice->setErrorListener(nullptr);
        mIoDevice = nullptr;
        engineClosedAudioDevice();
    }
    // The selected audio system is loaded and scanned even though no device is to be opened. A
    // failure needs no handling here: loadAudioSystem has logged it and stored its text in the
    // api.
    try {
        loadAudioSystem();
    } catch (const base::core::IOException&) {
    }
}

// Queues the message as an action of the object manager instead of sending it from the calling
// thread. The captured pointer keeps the configuration alive until the action has run, and the
// reason is captured as a copy. Without a manager the event is dropped.
void EngineConfiguration::onAudioThreadDied(const base::core::String& reason, bool shouldTryToReconnect)
{
    orrery::core::ObjectManager* const manager = orrery::core::ObjectManager::getObjectManager(this);
    if (manager == nullptr) {
        return;
    }
    const base::core::SmartPtr<EngineConfiguration> self(this);
    manager->asyncExec([self, reason, shouldTryToReconnect] { self->audioThreadDied(reason, shouldTryToReconnect); });
}

void EngineConfiguration::onAudioThreadHungWhileProcessingAudio()
{
    audioThreadHungWhileProcessingAudio();
}

void EngineConfiguration::onAudioThreadNoLongerHungWhileProcessingAudio()
{
    audioThreadNoLongerHungWhileProcessingAudio();
}

// The device comes first because the project client is given mIoDevice when it is made. If the
// device cannot be opened no retry is scheduled; the next change of the active id tries again.
void EngineConfiguration::connectToActiveProject()
{
    try {
        openAudioDevice();
    } catch (const base::core::IOException&) {
        return;   // reported by openAudioDevice
    }
    const std::int32_t id = getActiveDocumentServiceId();
    logLine(base::core::String("Connecting to active project ") + base::core::String::valueOf(id) + "...");
    auto* client = dynamic_cast<EngineConfigurationClient*>(orrery::client::Client::getClientOfObject(*this));
    orrery::core::ObjectManager* manager = orrery::core::ObjectManager::getObjectManager(this);
    if (client == nullptr || manager == nullptr) {
        return;   // a configuration that no front end serves has no project connection
    }
    try {
        base::core::SmartPtr<kst::core::EngineDocumentClient> project = kst::core::EngineDocumentClient::connectToProject(
            client, client->getHost(), client->getPort(), base::core::SmartPtr<orrery::core::Model>(&client->getModel()),
            id, client->getObjectManagerThread(), mIoDevice, this, manager);
        // Stored before the start, because onProjectConnected and onProjectLoginRefused recognise
        // their client by comparing it with mProjectClient.
        mProjectClient = project;
        project->start();
    } catch (const base::core::IOException& exception) {
        logError(base::core::String("Error creating client for active project ") + base::core::String::valueOf(id) +
                 ": " + exception.getMessage());
    }
}

// Needs a client that already has an engine, since the engine is used below without a test. When
// the active id is the connected project's own nothing happens, so switching from 5 to 7 and back
// to 5 during the login keeps the connection.
void EngineConfiguration::disconnectFromProject()
{
    const std::int32_t oldId = mProjectClient->getDocumentId();
    if (oldId == getActiveDocumentServiceId()) {
        return;
    }
    logLine(base::core::String("Disconnecting from project ") + base::core::String::valueOf(oldId) + "...");
    // From here until AfterOldDocumentDeletedRunnable sets it back to -1, a new active id is
    // stored but not acted on, which keeps the next project from starting while the old one's
    // objects still exist.
    mDisconnectingProjectId = oldId;
    // The local reference keeps the client alive to the end of this method, although the member is
    // already empty for anything called in between.
    const base::core::SmartPtr<kst::core::EngineDocumentClient> old = std::move(mProjectClient);
    mProjectClient = nullptr;
    kst::core::KestrelEngine* engine = old->getEngine();
    // Installed before the client is stopped, so that the document cannot be deleted without the
    // runnable that lets the next project in.
    if (kst::core::KestrelDocument* document = engine->getDocument()) {
        document->setAfterDeletionRunnable(
            std::make_unique<AfterOldDocumentDeletedRunnable>(base::core::SmartPtr<EngineConfiguration>(this)));
    }
    // The audio thread lets go of the project before its objects start to go.
    engine->detach();
    // Every record is released while the memory is still open; nothing writes them any more.
    kst::core::releaseSharedMemoryRecords(engine->getDocument());
    kst::core::setSharedMemoryClient(nullptr);
    old->stop();
    logLine("Stopped project client");
}

void EngineConfiguration::onProjectConnected(kst::core::EngineDocumentClient& client)
{
    logLine(base::core::String("Connected to project ") + base::core::String::valueOf(client.getDocumentId()));
    // A login that succeeds ends the series of growing delays, so the next refusal starts again
    // from the shortest.
    mLoginRetryDelay = LOGIN_RETRY_FIRST;
    // The active id may have changed during the login, when setActiveDocumentServiceId could do
    // nothing about it. disconnectFromProject compares the two ids and returns at once if they
    // still agree.
    if (mProjectClient.get() == &client) {
        disconnectFromProject();
    }
}

void EngineConfiguration::onProjectLoginRefused(kst::core::EngineDocumentClient& client)
{
    logError(base::core::String("Login refused for project ") + base::core::String::valueOf(client.getDocumentId()));
    if (mProjectClient.get() == &client) {
        mProjectClient->stop();
        mProjectClient = nullptr;
    }
    const std::int32_t id = getActiveDocumentServiceId();
    // The active id may no longer be the refused one. Serving no project and closing the device
    // need no login, so they are applied at once; a project id has to wait for the retry below.
    if (mProjectClient || mDisconnectingProjectId != -1 || id == SERVE_NO_PROJECT || id == CLOSE_AUDIO_DEVICE) {
        applyReportingFailures();
        return;
    }
    // Retried at once, a project whose front end refuses every login would be asked again as fast as it answers.
    logLine(base::core::String("Retrying project ") + base::core::String::valueOf(id) + " in " +
            base::core::String::valueOf(static_cast<std::int32_t>(mLoginRetryDelay.count())) + " ms");
    mLoginRetryAt = std::chrono::steady_clock::now() + mLoginRetryDelay;
    // Doubled after use, so the log above shows the delay that really applies: a first delay d
    // gives waits of d, 2d, 4d and so on up to LOGIN_RETRY_LONGEST. A new choice by the front end
    // cancels the pending retry but leaves the delay as it has grown.
    mLoginRetryDelay = std::min(mLoginRetryDelay * 2, LOGIN_RETRY_LONGEST);
}

void EngineConfiguration::retryRefusedLoginWhenDue()
{
    if (!mLoginRetryAt || std::chrono::steady_clock::now() < *mLoginRetryAt) {
        return;
    }
    // Cleared before the id is applied, so that each refusal causes one retry and a new refusal
    // can set its own time.
    mLoginRetryAt.reset();
    if (!mProjectClient && mDisconnectingProjectId == -1) {
        applyReportingFailures();
    }
}

void AfterOldDocumentDeletedRunnable::run()
{
    logLine("Project disconnecting from has been deleted");
    orrery::core::ObjectManager* manager = orrery::core::ObjectManager::getObjectManager(mConfiguration.get());
    if (manager == nullptr) {
        return;
    }
    // The next project is started by a queued action and not inside this call. The action holds
    // its own reference to the configuration, and it reads the active id when it runs, so the
    // latest choice wins.
    manager->asyncExec([configuration = mConfiguration] {
        logLine(base::core::String("Disconnected from project ") +
                base::core::String::valueOf(configuration->mDisconnectingProjectId));
        configuration->mDisconnectingProjectId = -1;
        configuration->applyReportingFailures();
    });
}

// Lets go of the project first, then has the writer finish, and stops the media queue last. A
// client that is still logging in has no engine to detach but is stopped all the same.
void EngineConfiguration::shutdown()
{
    if (mProjectClient) {
        // Taken out of the member before the stop, so that a late callback from this client no
        // longer matches mProjectClient.
        const base::core::SmartPtr<kst::core::EngineDocumentClient> client = std::move(mProjectClient);
        mProjectClient = nullptr;
        if (kst::core::KestrelEngine* engine = client->getEngine()) {
            // The audio thread lets go of the project before its objects start to go.
            engine->detach();
        }
        client->stop();
        // The front end's going may be one of this client's own actions (its connection broke), which still uses
        // the client once this returns: the client, and with it the project's engine and nodes, goes on the
        // "Object Manager" thread once the running action has ended. Should the thread go first, it deletes the
        // runnable when none of its actions can run any more.
        client->getObjectManagerThread().post(new base::core::LambdaRunnable([client] {}));
    }
    // What the writer was given is written before the process ends.
    kst::core::WriterThread::getInstance().shutdown();
    engine::MediaQueue::getInstance().setRunning(false);
}

// The setters from here on share one pattern: the base class keeps the attribute, then the value
// is passed to the place where the engine reads it. A new setting also needs its line in
// onLoginSucceeded, or its initial value is not passed on at login.
void EngineConfiguration::setRecordingCorrectionOffset(std::int32_t value)
{
    EngineConfigurationBase::setRecordingCorrectionOffset(value);
    kst::core::publishSetting(ProcessSettings::recordingCorrectionOffset, value);
}

void EngineConfiguration::setAlwaysPlayMetronomeDuringPreRoll(bool value)
{
    EngineConfigurationBase::setAlwaysPlayMetronomeDuringPreRoll(value);
    kst::core::publishSetting(ProcessSettings::alwaysPlayMetronomeDuringPreRoll, value);
}

void EngineConfiguration::setShouldCheckDocumentInvariants(bool value)
{
    EngineConfigurationBase::setShouldCheckDocumentInvariants(value);
    kst::core::publishSetting(ProcessSettings::shouldCheckDocumentInvariants, value);
}

void EngineConfiguration::setAreEngineAssertionsEnabled(bool value)
{
    EngineConfigurationBase::setAreEngineAssertionsEnabled(value);
    base::core::assertionsEnabled.store(value, std::memory_order_relaxed);
}

void EngineConfiguration::setShouldTraceInPluginHost(bool value)
{
    EngineConfigurationBase::setShouldTraceInPluginHost(value);
    kst::core::publishSetting(ProcessSettings::shouldTraceInPluginHost, value);
    // A plug-in host that already exists is told directly as well; without one, publishing the
    // setting is all there is to do.
    if (pluginhost::PluginHost* host = pluginhost::PluginHost::get()) {
        host->setTracing(value);
    }
}

void EngineConfiguration::setIsComputerKeyboardNoteInputEnabled(bool value)
{
    EngineConfigurationBase::setIsComputerKeyboardNoteInputEnabled(value);
    kst::core::PluginManager::getInstance().setIsComputerKeyboardNoteInputEnabled(value);
}

void EngineConfiguration::setShouldDebugPluginHost(bool value)
{
    EngineConfigurationBase::setShouldDebugPluginHost(value);
    kst::core::publishSetting(ProcessSettings::shouldDebugPluginHost, value);
}

void EngineConfiguration::setPlayPartialNotes(bool value)
{
    EngineConfigurationBase::setPlayPartialNotes(value);
    kst::core::publishSetting(ProcessSettings::playPartialNotes, value);
}

void EngineConfiguration::setShouldSimulateUnderruns(bool value)
{
    EngineConfigurationBase::setShouldSimulateUnderruns(value);
    // A static switch: it applies to the engine class as a whole, not to one project's engine.
    engine::Engine::setSimulatingUnderruns(value);
}

void EngineConfiguration::setAudioDeviceNotRespondingTimeout(std::int32_t value)
{
    // The attribute's range (500..20000 ms) was checked before: the 16-bit field keeps the value whole.
    EngineConfigurationBase::setAudioDeviceNotRespondingTimeout(value);
    kst::core::publishSetting(ProcessSettings::audioDeviceNotRespondingTimeoutMs, value);
}

void EngineConfiguration::crashEngine()
{
    base::core::System::simulateCrash();
}

void EngineConfiguration::simulateAudioThreadDying()
{
    // The simulations act on an open device. Without one the request is logged and dropped, so
    // that a test can see why nothing happened.
    if (!mIoDevice) {
        logNoDevice("simulate_audio_thread_dying");
        return;
    }
    mIoDevice->audioThreadDied("Simulated audio thread dying", false, engine::IoDevice::CLOSE_NORMALLY);
}

void EngineConfiguration::simulateAudioThreadHang()
{
    if (!mIoDevice) {
        logNoDevice("simulate_audio_thread_hang");
        return;
    }
    // A different call from the simulateHangOnce used by the next method; exchanging the two would
    // exercise the other kind of hang.
    mIoDevice->simulateDeviceHangOnce();
}

void EngineConfiguration::simulateAudioThreadHangWhileProcessingAudio()
{
    if (!mIoDevice) {
        logNoDevice("simulate_audio_thread_hang_while_processing_audio");
        return;
    }
    mIoDevice->simulateHangOnce();
}

} // namespace kst::engine_configuration
