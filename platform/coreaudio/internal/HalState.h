// platform/coreaudio/internal/HalState.h — the simulated HAL's process-wide state: objects, listeners, the
// notifier thread, scripted failures and the output units' logs. DO NOT INCLUDE THIS FILE outside
// platform/coreaudio. Every member is used under the state's one mutex unless it says otherwise.
#pragma once

#include "platform/coreaudio/CoreAudio.h"
#include "platform/coreaudio/SimulatedCoreAudio.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::coreaudio_internal {

constexpr int INPUT = 0;
constexpr int OUTPUT = 1;
/// The HAL plug-in's object id.
constexpr AudioObjectID PLUGIN_ID = 2;

enum class Confirm { DELAY, NEVER, RATE_ONLY, TWICE, WILDCARD };

struct Device {
    AudioObjectID id = 0;
    AudioClassID classId = kAudioDeviceClassID;
    std::optional<std::string> uid;
    std::optional<std::string> name;
    std::optional<std::string> manufacturer;
    bool alive = true;
    bool hidden = false;
    bool listed = true;
    std::vector<std::uint32_t> streams[2];
    std::vector<AudioStreamID> streamIds[2];
    std::optional<std::vector<std::string>> elementNames[2];
    std::optional<std::vector<std::string>> channelNames[2];
    double sampleRate = 48000.0;
    std::optional<std::vector<AudioValueRange>> sampleRates;
    std::uint32_t bufferSize = 512;
    AudioValueRange bufferSizeRange{512.0, 512.0};
    bool bufferSizeSettable = false;
    std::uint32_t latency[2] = {0, 0};
    std::uint32_t safetyOffset[2] = {0, 0};
    std::uint32_t streamLatency[2] = {0, 0};
    double rateScalar = 1.0;
    Confirm confirm = Confirm::DELAY;
    int confirmDelayMs = 0;
    std::vector<std::string> subDevices;
};

struct Stream {
    AudioObjectID device = 0;
    std::uint32_t latency = 0;
};

/// A parsed description, before it replaces the state.
struct Description {
    bool renderThread = true;
    std::string defaultInput;
    std::string defaultOutput;
    std::vector<Device> devices;
};

/// base::core::IOException with the reason when text is not a description (or, for parseDevice, a device).
Description parseDescription(const std::string& text);
/// A description file's text: a regular file of at most LARGEST_DESCRIPTION bytes, else base::core::IOException
/// with the reason, so that a device node or a pipe named by mistake is never read for ever.
std::string readDescriptionFile(const char* path);
/// Far above any description a test writes (a few kilobytes).
constexpr std::size_t LARGEST_DESCRIPTION = 16 * 1024 * 1024;
Device parseDevice(const std::string& text);

class HalState {
public:
    using Lock = std::unique_lock<std::mutex>;

    /// The state, made at the first call with the description that DEVICES_VARIABLE names.
    static HalState& get();

    Lock lock() { return Lock(mMutex); }

    // All below: under the lock.

    void replace(Description description);
    std::optional<OSStatus> takeFailure(SimulatedCoreAudio::Call call, const AudioObjectPropertyAddress& address);
    void addFailure(const SimulatedCoreAudio::Failure& failure) { mFailures.push_back(failure); }

    Device* findDevice(AudioObjectID id);
    Device* findDeviceByUid(const std::string& uid);
    const Stream* findStream(AudioObjectID id) const;
    std::vector<AudioObjectID> listedDevices() const;
    AudioObjectID listedDeviceWithUid(const std::string& uid) const;
    AudioObjectID defaultDevice(int direction) const;
    OSStatus answerStreamConfiguration(const Device& device, int direction, std::uint32_t* ioSize, void* data) const;
    /// A new listed device with the id and stream objects it needs; 'dev#' listeners told.
    AudioObjectID addDevice(Device device);
    AudioObjectID createAggregate(const std::string& name, const std::string& uid);
    bool destroyAggregate(AudioObjectID id);
    std::vector<std::string> aggregateUids() const;

    bool isSettable(AudioObjectID objectId, const AudioObjectPropertyAddress& address);
    OSStatus write(AudioObjectID objectId, const AudioObjectPropertyAddress& address, std::uint32_t size,
                   const void* data);
    int nullRunLoopWrites() const { return mNullRunLoopWrites; }

    OSStatus addListener(AudioObjectID objectId, const AudioObjectPropertyAddress& address,
                         AudioObjectPropertyListenerProc proc, void* clientData);
    /// Waits, unlocking, until a running call of the listener has returned (unless on the notifier thread).
    OSStatus removeListener(Lock& lock, AudioObjectID objectId, const AudioObjectPropertyAddress& address,
                            AudioObjectPropertyListenerProc proc, void* clientData);
    std::size_t listenerCount(AudioObjectID objectId) const;
    /// Queues the addresses of the object for its listeners, due after delay.
    void notify(AudioObjectID objectId, const std::vector<AudioObjectPropertyAddress>& addresses,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void waitForNotifications(Lock& lock);

    bool renderThreadEnabled() const { return mRenderThread; }

    // The output units' shared script and logs.
    std::vector<SimulatedCoreAudio::UnitWrite> unitWrites;
    std::vector<float> inputSignal;
    std::deque<std::uint32_t> frameCounts;
    std::vector<float> capturedOutput;
    std::uint64_t renderCycles = 0;
    /// The unit that started last and has not stopped; null when none.
    AudioUnit startedUnit = nullptr;

private:
    struct Listener {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        AudioObjectPropertyListenerProc proc;
        void* clientData;
    };
    struct Notification {
        std::chrono::steady_clock::time_point due;
        AudioObjectID object;
        std::vector<AudioObjectPropertyAddress> addresses;
    };

    HalState();
    void runNotifier();
    /// The body of the command-file thread; never returns.
    static void followCommands(std::string path);
    void deliver(Lock& lock, const Notification& notification);
    AudioObjectID newId() { return mNextId++; }
    OSStatus writeDevice(Device& device, const AudioObjectPropertyAddress& address, std::uint32_t size,
                         const void* data);
    /// Tells the device's listeners of a requested change the way the device confirms changes.
    void confirm(const Device& device, AudioObjectPropertySelector selector);

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::map<AudioObjectID, Device> mDevices;
    std::map<AudioObjectID, Stream> mStreams;
    std::vector<AudioObjectID> mListOrder;
    std::vector<AudioObjectID> mAggregates;
    std::string mDefaultUid[2];
    bool mRenderThread = true;
    AudioObjectID mNextId = 100;
    std::vector<SimulatedCoreAudio::Failure> mFailures;
    std::vector<Listener> mListeners;
    std::deque<Notification> mNotifications;
    /// The listener the notifier is calling, and whether it is calling one.
    std::optional<Listener> mDelivering;
    int mNullRunLoopWrites = 0;
    std::thread::id mNotifierId;
};

} // namespace platform::coreaudio_internal
