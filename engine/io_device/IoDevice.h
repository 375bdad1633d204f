// engine/io_device/IoDevice.h — the base of every audio device. The subclass owns the hardware or the clock and calls
// beginCallback once per device buffer on its audio thread; the base turns that call into one real-time render
// of the attached engine, with a smoothed block time and a plausible output time. A spin lock guards the engine
// link, the block clock and the render itself, so attaching or detaching an engine waits for the running render.
// When the device's audio thread dies, the base replaces it with its own "Dummy Audio Thread", which keeps calling
// the engine at the device's pace so that the graph keeps running and the error reaches the front end, for as
// long as anyone else holds the device.
// Shared with the audio thread.
#pragma once

#include "engine/io_device/DeviceEngine.h"
#include "engine/dsp/SpinLock.h"

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace engine {

class AudioBuffer;
struct Context;

/// Told, from the dummy audio thread, that a device's audio thread died, and, from the audio watchdog on the
/// document thread, that the audio thread hangs inside the engine's render or no longer does.
class IoDeviceErrorListener {
public:
    virtual void onAudioThreadDied(const base::core::String& reason, bool flag) = 0;
    virtual void onAudioThreadHungWhileProcessingAudio() = 0;
    virtual void onAudioThreadNoLongerHungWhileProcessingAudio() = 0;

protected:
    ~IoDeviceErrorListener() = default;
};

class IoDevice : public base::core::Object {
public:
    /// How the device is to be closed after its audio thread died.
    enum CloseMode : std::int32_t {
        CLOSE_NORMALLY = 1,
        /// The audio watchdog found the device unresponsive.
        CLOSE_UNRESPONSIVE = 2,
    };

    /// The kinds of device that the in-process plug-in host is told about.
    enum DeviceType : std::int32_t {
        /// A device of no kind the plug-in host knows (the test devices).
        UNKNOWN_DEVICE = 0,
        DUMMY_DEVICE = 1,
        CORE_AUDIO_DEVICE = 2,
        JACK_DEVICE = 8,
    };

    /// Internal blocks hold this many frames at least and at most.
    static constexpr std::int32_t MIN_INTERNAL_BLOCK_SIZE = 32;
    static constexpr std::int32_t MAX_INTERNAL_BLOCK_SIZE = 1024;
    /// A device buffer is split into at most this many internal blocks.
    static constexpr std::int32_t MAX_BLOCKS_PER_BUFFER = 15;
    /// A block clock further than this from the host time restarts from the host time.
    static constexpr std::int64_t RESYNC_THRESHOLD_NS = 50000000;

    /// The internal block size for a device buffer size: the quotient of the first k = 1 … 15 that divides the
    /// buffer size into blocks of 32 to 1024 frames; 0 when no k does.
    static std::int32_t findInternalBufferSize(std::int32_t bufferSize) noexcept;
    /// The same; IOException "Could not find a suitable internal buffer size for buffer size: " and the size
    /// when there is none.
    static std::int32_t getInternalBufferSize(std::int32_t bufferSize);

    ~IoDevice() override;

    // The device itself, implemented by the subclasses.

    /// The device calls back in real time with a usable host clock.
    virtual bool isRealtime() const = 0;
    /// What the in-process plug-in host is told of the device: its kind, identifier and name. Here: an unknown
    /// device with empty texts. Document thread.
    virtual DeviceType getDeviceType() const { return UNKNOWN_DEVICE; }
    virtual base::core::String getDeviceIdentifier() const { return base::core::String(); }
    virtual base::core::String getDeviceName() const { return base::core::String(); }
    /// Frames, one buffer included.
    virtual std::int32_t getInputLatency() const = 0;
    virtual std::int32_t getOutputLatency() const = 0;
    /// Frames by which input channel channel reaches the engine late, and whether the buffer size still adds to
    /// them. Here: the device's input latency, already holding its buffer, for every channel; devices that know
    /// their channels apart answer per channel. The caller checks channel against the input count.
    virtual std::int32_t getInputChannelLatency(std::int32_t channel) const
    {
        static_cast<void>(channel);
        return getInputLatency();
    }
    virtual bool isBufferSizeAddedToInputLatency(std::int32_t channel) const
    {
        static_cast<void>(channel);
        return false;
    }
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void doStartProcessing() = 0;
    virtual void doStopProcessing() = 0;
    virtual std::int32_t getInputChannelCount() const = 0;
    virtual std::int32_t getOutputChannelCount() const = 0;
    virtual double getSampleRate() const = 0;
    /// Frames per device buffer.
    virtual std::int32_t getBufferSize() const = 0;
    /// Copy between the device's channels and a buffer: buffer channel i to or from device channel
    /// channelMap[i], for channelCount channels and frames frames, starting frameOffset frames into the
    /// device buffer. Device channels at or beyond the device's count are ignored. Audio thread only.
    virtual void readInputs(AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                            std::uint32_t frames, std::uint32_t frameOffset) = 0;
    virtual void writeOutputs(const AudioBuffer& buffer, const std::int32_t* channelMap,
                              std::uint32_t channelCount, std::uint32_t frames, std::uint32_t frameOffset) = 0;
    /// Makes the current device buffer play silence, for a callback in which the engine does not render (or
    /// rendered on a thread that has since died). Nothing to do here. Audio thread only.
    virtual void silenceOutputs();
    /// Stops and closes the device after its audio thread died or hung, without waiting for that thread, which
    /// may never return; it ends on its own. Here: close(). Document thread.
    virtual void stopProcessingAndClose();

    // Lifecycle, driven by the engine configuration.

    /// Opens the device unless it is open, reading its rate and buffer size, without starting it: its format
    /// can be checked before it ever calls back. IOException when the device reports a sample rate below 1 Hz or
    /// a buffer size below 1 frame (the device is closed again).
    void openDevice();
    /// Opens the device unless it is open (openDevice), marks it processing and, unless its audio thread already
    /// died, starts it.
    void startProcessing();
    /// Clears the processing mark, stops the device unless its audio thread died, and joins the dummy audio
    /// thread when there is one.
    void stopProcessing();

    /// Closes an open device after stopProcessing: normally, or, after its audio thread died, without waiting for
    /// that thread (stopProcessingAndClose).
    void closeDevice();

    /// Links the engine under the lock, detaching a previous one. The engine must stay alive until detached.
    void attachEngine(DeviceEngine& engine);
    /// Unlinks the engine under the lock when it is the attached one; returns after a running render.
    void detachEngine(DeviceEngine& engine);

    /// Runs work under the engine-slot lock, which every render holds: the graph the device renders is this
    /// caller's until work returns, whether or not a thread still calls back. work must be brief and not throw.
    template <typename Work>
    void runBetweenRenders(Work&& work) noexcept
    {
        lock();
        work();
        unlock();
    }

    /// Non-owning; the listener must outlive the device's processing.
    void setErrorListener(IoDeviceErrorListener* listener) noexcept { mErrorListener = listener; }
    IoDeviceErrorListener* getErrorListener() const noexcept { return mErrorListener; }
    /// The next callback first stalls the audio thread, inside its processing step, for the simulated hang.
    void simulateHangOnce() noexcept { mSimulateHangOnce.store(true, std::memory_order_relaxed); }
    /// The device's own loop stalls once, before its next callback, for the simulated hang, as a device whose
    /// thread stops calling back would. Devices without a loop of their own ignore it. Thread-safe: yes.
    void simulateDeviceHangOnce() noexcept { mSimulateDeviceHangOnce.store(true, std::memory_order_relaxed); }
    /// How long a simulated hang stalls; 10 s unless a test shortens it. Thread-safe: yes.
    void setSimulatedHang(std::chrono::microseconds duration) noexcept
    {
        mSimulatedHangUs.store(duration.count(), std::memory_order_relaxed);
    }
    std::chrono::microseconds getSimulatedHang() const noexcept
    {
        return std::chrono::microseconds(mSimulatedHangUs.load(std::memory_order_relaxed));
    }

    // The audio thread.

    /// Renders one device buffer: frames frames that will be heard at outputTimeNs host time (0: unknown).
    /// Returns whether an engine was attached and rendered. Realtime-safe: yes (spins on the lock only).
    bool beginCallback(std::uint32_t frames, std::int64_t outputTimeNs);
    /// Reports that the device's audio thread cannot go on. Only the first report of a device that is open and
    /// processing counts: it is logged, the dummy audio thread takes over and tells the error listener.
    /// Thread-safe: yes.
    void audioThreadDied(const base::core::String& reason, bool flag, CloseMode mode);

    /// The project's context of the block being rendered, before the project reads the device's inputs; a device
    /// whose input reads need it keeps the pointer for the block. Nothing here. Audio thread only.
    virtual void setBlockContext(const Context*) {}

    bool hasAudioThreadDied() const noexcept { return mDied.load(std::memory_order_acquire); }
    /// The arguments of the report that counted; read them only after hasAudioThreadDied() answered true.
    const base::core::String& getDeathReason() const noexcept { return mDeathReason; }
    bool getDeathFlag() const noexcept { return mDeathFlag; }
    CloseMode getCloseMode() const noexcept { return mCloseMode; }
    bool isOpen() const noexcept { return mOpen; }
    /// True while the audio thread is inside beginCallback's processing step, an engine attached or not.
    bool isInsideEngineProcessCall() const noexcept { return mInsideEngineProcessCall.load(std::memory_order_relaxed); }
    bool isProcessing() const noexcept { return mProcessing.load(std::memory_order_acquire); }
    /// Host-clock ms at which the latest callback began, or processing started; the watchdog reads it without a
    /// lock.
    std::int64_t getCallbackStartMs() const noexcept { return mCallbackStartMs.load(std::memory_order_relaxed); }
    /// The device's host clock in ms, which stamps the callbacks.
    std::int64_t getHostTimeMs() const;

    // The audio watchdog, on the document thread.

    /// One look at the device: a device that stops calling back for more than half of timeoutMs is logged, and
    /// after timeoutMs either reported as hung inside the engine's render (to the attached engine, then to the
    /// error listener unless the engine dealt with it) or declared dead as "Device is no longer responding".
    /// Does nothing for a device that is not realtime, not open or not processing, whose audio thread died, or
    /// while paused (a debugger attached, the system asleep). A timeout below 1 ms acts as 1 ms.
    void checkAudioTimeout(std::int32_t timeoutMs, bool paused);
    /// Reported as hung inside the engine's render and not yet recovered.
    bool isHungWhileProcessing() const noexcept { return mHung; }

    /// Set while the operating system sleeps: the watchdog then waits. Thread-safe: yes.
    static void setSystemAsleep(bool asleep) noexcept;
    static bool isSystemAsleep() noexcept;
    /// The smoothed host time of the latest realtime callback. Audio thread only, and only while no dummy audio
    /// thread calls back.
    std::int64_t getBlockTimeNs() const noexcept { return mBlockTimeNs; }

protected:
    /// Reset and resync pending, close mode CLOSE_NORMALLY, no engine.
    IoDevice() = default;

    /// The device's own loop takes the request of simulateDeviceHangOnce: true once per request.
    bool takeDeviceHangRequest() noexcept
    {
        return mSimulateDeviceHangOnce.exchange(false, std::memory_order_relaxed);
    }
    /// The buffer size read when startProcessing opened the device; 0 before.
    std::int32_t getOpenedBufferSize() const noexcept { return mBufferSize; }

    /// The engine-slot lock, which a render holds: a device's own callbacks that read what the engine sets take
    /// it too. Spins; hold it briefly.
    void lock() noexcept;
    void unlock() noexcept;
    /// The host time in ns; devices with a clock of their own override it.
    virtual std::int64_t getHostTimeNs() const;
    /// Called under the lock when an engine is linked or unlinked, and before every render.
    virtual void engineAttached(DeviceEngine* engine);
    virtual void engineDetached(DeviceEngine* engine);
    virtual void beforeRender();

private:
    struct CallbackTimes {
        std::int64_t blockTimeNs;
        std::int64_t outputTimeNs;
        bool outputTimeValid;
    };

    /// Smooths the block clock and checks the output time; realtime devices only.
    CallbackTimes realtimeTimes(std::uint32_t frames, std::int64_t outputTimeNs, std::int64_t now);
    void advanceBlockTime(std::uint32_t frames, std::int64_t now, std::int64_t rate) noexcept;
    /// Runs the attached engine; false without one. Under the lock.
    bool render(std::uint32_t frames, const CallbackTimes& times);
    /// The body of the dummy audio thread; argument: the device, with one reference for the thread. It calls the
    /// engine while the device processes and another reference holds it.
    static void runDummyAudioThread(void* argument);
    void keepCallingEngine();
    /// The watchdog's phase line on the error stream.
    static void logTimeoutPhase(int phase, std::int64_t elapsedMs, std::int64_t nowMs, std::int64_t lastMs);

    SpinLock mLock;
    // Written under mLock; the watchdog reads it without, on the document thread, while a hung render holds the lock.
    std::atomic<DeviceEngine*> mEngine{nullptr};
    // Under mLock: the device's audio thread and the dummy thread may both call back.
    std::int64_t mBlockTimeNs = 0;
    bool mResyncPending = true;
    bool mResetPending = true;
    std::int64_t mLastOutputTimeNs = 0;
    std::atomic<bool> mDied{false};
    // Written once by the first death report, before the dummy thread starts.
    base::core::String mDeathReason;
    bool mDeathFlag = false;
    CloseMode mCloseMode = CLOSE_NORMALLY;
    // Written by startProcessing before the device calls back.
    bool mOpen = false;
    std::atomic<bool> mProcessing{false};
    IoDeviceErrorListener* mErrorListener = nullptr;
    double mSampleRate = 0.0;
    std::int32_t mBufferSize = 0;
    std::atomic<bool> mSimulateHangOnce{false};
    // Relaxed, both: a request and a length that order nothing else; the audio thread sees them at its next block.
    std::atomic<bool> mSimulateDeviceHangOnce{false};
    std::atomic<std::int64_t> mSimulatedHangUs{10000000};
    std::atomic<bool> mInsideEngineProcessCall{false};
    std::atomic<std::int64_t> mCallbackStartMs{0};
    // The watchdog's own state: the document thread only (the watchdog and startProcessing).
    std::int64_t mPhaseOneTimeMs = 0;
    bool mHung = false;
    bool mHangReportSuppressed = false;
    // Made by the death report, joined by stopProcessing: the lock orders the two, so that a thread is either
    // made before a stop, which then joins it, or not at all.
    std::mutex mDummyThreadLock;
    base::core::SmartPtr<base::core::Thread> mDummyThread;
};

} // namespace engine
