// engine/process/tests/CoreAudioTestFixture.h — the CoreAudio host API and its devices over the simulated HAL,
// without a front end: the host API and device objects record the operations they ask of the front end, and an
// object manager keeps the posted actions until the test runs them on its own thread.
#pragma once

#include "engine/audio_io/CoreAudioUtilities.h"
#include "engine/audio_hosts/CoreAudioHostApi.h"
#include "engine/model/preferences/AudioIoDevice.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "orrery/core/ObjectManager.h"
#include "orrery/core/ObjectManagerAction.h"

#include "platform/coreaudio/SimulatedCoreAudio.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kst::engine_configuration::testing {

namespace prefs = kst::preferences;
using Sim = platform::SimulatedCoreAudio;

/// A line per front-end operation, "name(argument, ...)".
using CallLog = std::vector<std::string>;

inline std::string stateName(const prefs::SelectableAudioDeviceState* state)
{
    return state != nullptr ? state->getName().toUtf8() : "null";
}

class RecordingHostApi final : public prefs::CoreAudioHostApi {
public:
    RecordingHostApi(orrery::core::ClassDefinition& definition, CallLog& log)
        : prefs::CoreAudioHostApi(definition), mLog(log)
    {
    }
    void beginAddingSelectableDevicesFromEngine() override { mLog.push_back("begin"); }
    void addSelectableInputDeviceFromEngine(const base::core::String& name, const base::core::String& id,
                                            const prefs::SelectableAudioDeviceState* state, const base::core::String&,
                                            const base::core::String&, const base::core::String& vendor) override
    {
        mLog.push_back("input(" + name.toUtf8() + ", " + id.toUtf8() + ", " + stateName(state) + ", " +
                       vendor.toUtf8() + ")");
    }
    void addSelectableOutputDeviceFromEngine(const base::core::String& name, const base::core::String& id,
                                             const prefs::SelectableAudioDeviceState* state, const base::core::String&,
                                             const base::core::String&, const base::core::String& vendor) override
    {
        mLog.push_back("output(" + name.toUtf8() + ", " + id.toUtf8() + ", " + stateName(state) + ", " +
                       vendor.toUtf8() + ")");
    }
    void finishAddingSelectableDevicesFromEngine() override { mLog.push_back("finish"); }
    void updateDeviceState(const base::core::String& id, const prefs::SelectableAudioDeviceState* state) override
    {
        mLog.push_back("update_device_state(" + id.toUtf8() + ", " + stateName(state) + ")");
    }

private:
    CallLog& mLog;
};

class RecordingDevice final : public prefs::AudioIoDevice {
public:
    RecordingDevice(orrery::core::ClassDefinition& definition, CallLog& log)
        : prefs::AudioIoDevice(definition), mLog(log)
    {
    }
    void setBlockSizeRange(std::int32_t preferred, std::int32_t min, std::int32_t max, std::int32_t granularity,
                           bool powerOfTwo) override
    {
        mLog.push_back("set_block_size_range(" + std::to_string(preferred) + ", " + std::to_string(min) + ", " +
                       std::to_string(max) + ", " + std::to_string(granularity) + ", " +
                       (powerOfTwo ? "true" : "false") + ")");
    }
    void setSupportedBlockSizes(std::int32_t preferred, const std::vector<std::int32_t>& sizes) override
    {
        std::string line = "set_supported_block_sizes(" + std::to_string(preferred);
        for (const std::int32_t size : sizes) {
            line += ", " + std::to_string(size);
        }
        mLog.push_back(line + ")");
    }
    void setSupportedSampleRates(const std::vector<double>& rates) override
    {
        std::string line = "set_supported_sample_rates(";
        for (std::size_t index = 0; index < rates.size(); ++index) {
            line += (index ? ", " : "") + std::to_string(static_cast<int>(rates[index]));
        }
        mLog.push_back(line + ")");
    }

private:
    CallLog& mLog;
};

/// Keeps queued actions until runQueued, which runs them on the calling thread.
class ManualObjectManager final : public orrery::core::ObjectManager {
public:
    void queueAction(orrery::core::ObjectManagerAction* action) override
    {
        const std::lock_guard lock(mMutex);
        mQueued.emplace_back(action);
    }
    bool isOnManagerThread() const override { return true; }
    void processEvents() override {}
    void discardQueued()
    {
        const std::lock_guard lock(mMutex);
        mQueued.clear();
    }
    /// Runs what was queued, also what those actions queue; answers how many ran.
    int runQueued()
    {
        int count = 0;
        for (;;) {
            std::unique_ptr<orrery::core::ObjectManagerAction> action;
            {
                const std::lock_guard lock(mMutex);
                if (mQueued.empty()) {
                    return count;
                }
                action = std::move(mQueued.front());
                mQueued.pop_front();
            }
            action->setObjectManager(this);
            executeAction(*action);
            ++count;
        }
    }

private:
    std::mutex mMutex;
    std::deque<std::unique_ptr<orrery::core::ObjectManagerAction>> mQueued;
};

/// The manager of a session that goes while a HAL notification is delivered: its event loop has ended, so it
/// deletes each action at once, as an ended loop does; at the first action after goOnNextAction the session lets
/// go of its own references (letGo), so that the action's are the last. Beside its root it holds what the
/// session's document would (an open device).
class EndedSessionManager final : public orrery::core::ObjectManager {
public:
    void queueAction(orrery::core::ObjectManagerAction* action) override
    {
        action->setObjectManager(this);
        std::atomic<int>* const discarded = mDiscarded;
        if (const std::function<void()> letGo = std::exchange(mLetGo, nullptr)) {
            letGo();
        }
        delete action;   // may take this manager with it
        if (discarded != nullptr) {
            discarded->fetch_add(1);
        }
    }
    bool isOnManagerThread() const override { return true; }
    void processEvents() override {}

    void own(base::core::Object* object) { mOwned.emplace_back(object); }
    /// Counts the actions into discarded from now on; letGo runs once, on the HAL's notification thread.
    void goOnNextAction(std::atomic<int>& discarded, std::function<void()> letGo)
    {
        mDiscarded = &discarded;
        mLetGo = std::move(letGo);
    }

private:
    std::atomic<int>* mDiscarded = nullptr;
    std::function<void()> mLetGo;
    std::vector<base::core::SmartPtr<base::core::Object>> mOwned;
};

/// The message of the IOException that call throws; empty when none.
inline std::string ioFailure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const base::core::IOException& exception) {
        return exception.getMessage().toUtf8();
    }
    return "";
}

class CoreAudioFixture : public ::testing::Test {
protected:
    explicit CoreAudioFixture(const std::string& description)
    {
        Sim::load(description);
        prefs::CoreAudioUtilities::setPatientWait(std::chrono::seconds(5));
        prefs::CoreAudioUtilities::setSettleTime(std::chrono::milliseconds(0));
        mHostApi->initializeProperties();
        mManager->setRootObject(mHostApi.get());
    }
    ~CoreAudioFixture() override
    {
        if (mHostApi->isLoaded()) {
            mHostApi->unloadApi();
        }
        mManager->runQueued();
        mManager->shutdownNow();
        prefs::CoreAudioUtilities::setPatientWait(std::chrono::seconds(10));
        prefs::CoreAudioUtilities::setSettleTime(std::chrono::milliseconds(500));
        Sim::reset();
    }

    /// A new device with the identifier in the host API's configured output (or input) list.
    RecordingDevice& configure(const std::string& identifier, bool isInput = false)
    {
        const base::core::SmartPtr<RecordingDevice> device(
            new RecordingDevice(*mModel->getClass(prefs::AudioIoDeviceClass::ID), mLog));
        device->initializeProperties();
        device->setIdentifier(base::core::String(identifier.c_str()));
        if (isInput) {
            mHostApi->insertIntoConfiguredAudioInputDevices(device.get(), mHostApi->getConfiguredAudioInputDevicesCount());
        } else {
            mHostApi->insertIntoConfiguredAudioOutputDevices(device.get(),
                                                             mHostApi->getConfiguredAudioOutputDevicesCount());
        }
        return *device;
    }

    /// Loads the host API, its output and its own notifications dropped.
    void load()
    {
        ::testing::internal::CaptureStdout();
        mHostApi->loadApi();
        ignoreNotifications();
        ::testing::internal::GetCapturedStdout();
    }

    /// Delivers the HAL's notifications and drops what they posted (the load's own device-list change).
    void ignoreNotifications()
    {
        Sim::waitForNotifications();
        mManager->discardQueued();
    }

    /// Delivers the HAL's notifications, then runs the actions they posted.
    int settle()
    {
        Sim::waitForNotifications();
        return mManager->runQueued();
    }

    /// A host API of its own, loaded, the root of a session's manager; the two references are the session's.
    struct GoingSession {
        base::core::SmartPtr<RecordingHostApi> hostApi;
        base::core::SmartPtr<EndedSessionManager> manager;
    };
    GoingSession loadGoingSession()
    {
        GoingSession session{new RecordingHostApi(*mModel->getClass(prefs::CoreAudioHostApiClass::ID), mLog),
                             new EndedSessionManager()};
        session.hostApi->initializeProperties();
        session.manager->setRootObject(session.hostApi.get());
        session.hostApi->loadApi();
        return session;
    }

    CallLog mLog;
    const base::core::SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const base::core::SmartPtr<RecordingHostApi> mHostApi{
        new RecordingHostApi(*mModel->getClass(prefs::CoreAudioHostApiClass::ID), mLog)};
    const base::core::SmartPtr<ManualObjectManager> mManager{new ManualObjectManager()};
};

} // namespace kst::engine_configuration::testing
