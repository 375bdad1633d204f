#include "engine/io_device/IoDevice.h"

#include "platform/host_time/HostTime.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

namespace engine {

namespace {

constexpr std::int64_t NS_PER_SECOND = 1000000000;
constexpr std::int64_t NS_PER_MS = 1000000;

/// Host-time ns of frames at an integer rate.
std::int64_t framesToNs(std::int64_t frames, std::int64_t rate) noexcept
{
    return frames * NS_PER_SECOND / rate;
}

// Set by the operating system's sleep and wake notifications; only a switch, ordering nothing else.
std::atomic<bool> systemAsleep{false};

/// ms as seconds in "%g", with ".0" added to a text without a point, as the watchdog's lines show times.
std::string secondsText(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(ms) / 1000.0);
    std::string result(text);
    if (result.find('.') == std::string::npos) {
        result += ".0";
    }
    return result;
}

} // namespace

bool DeviceEngine::checkForHungPlugins(std::int64_t)
{
    return false;
}

void DeviceEngine::reportPluginsNoLongerHung() {}

std::int32_t IoDevice::findInternalBufferSize(std::int32_t bufferSize) noexcept
{
    for (std::int32_t blocks = 1; blocks <= MAX_BLOCKS_PER_BUFFER; ++blocks) {
        const std::int32_t blockSize = bufferSize / blocks;
        if (bufferSize % blocks == 0 && blockSize >= MIN_INTERNAL_BLOCK_SIZE &&
            blockSize <= MAX_INTERNAL_BLOCK_SIZE) {
            return blockSize;
        }
    }
    return 0;
}

std::int32_t IoDevice::getInternalBufferSize(std::int32_t bufferSize)
{
    const std::int32_t blockSize = findInternalBufferSize(bufferSize);
    if (blockSize == 0) {
        throw base::core::IOException(
            base::core::String("Could not find a suitable internal buffer size for buffer size: ") +
            base::core::String::valueOf(bufferSize));
    }
    return blockSize;
}

IoDevice::~IoDevice() = default;

void IoDevice::openDevice()
{
    if (!mOpen) {
        open();
        const double sampleRate = getSampleRate();
        const std::int32_t bufferSize = getBufferSize();
        if (!(sampleRate >= 1.0) || bufferSize < 1) {
            close();
            throw base::core::IOException(base::core::String("Invalid device format: sample rate ") +
                                          base::core::String::valueOf(static_cast<int>(sampleRate)) +
                                          ", buffer size " + base::core::String::valueOf(bufferSize));
        }
        mSampleRate = sampleRate;
        mBufferSize = bufferSize;
        mOpen = true;
        mPhaseOneTimeMs = 0;
        mHung = false;
        mHangReportSuppressed = false;
    }
}

void IoDevice::startProcessing()
{
    openDevice();
    mCallbackStartMs.store(getHostTimeMs(), std::memory_order_relaxed);
    mProcessing.store(true, std::memory_order_release); // pairs with the acquire in isProcessing()
    if (!hasAudioThreadDied()) {
        doStartProcessing();
    }
}

void IoDevice::stopProcessing()
{
    base::core::SmartPtr<base::core::Thread> dummyThread;
    {
        const std::lock_guard lock(mDummyThreadLock);
        mProcessing.store(false, std::memory_order_release); // pairs with the acquire in isProcessing()
        dummyThread = mDummyThread;
        mDummyThread = nullptr;
    }
    if (!hasAudioThreadDied()) {
        doStopProcessing();
    }
    if (dummyThread) {
        dummyThread->join();
    }
}

void IoDevice::closeDevice()
{
    if (!mOpen) {
        return;
    }
    mOpen = false;
    if (hasAudioThreadDied()) {
        stopProcessingAndClose();
    } else {
        close();
    }
}

void IoDevice::attachEngine(DeviceEngine& engine)
{
    lock();
    if (DeviceEngine* const previous = mEngine.load(std::memory_order_relaxed)) {
        engineDetached(previous);
    }
    mEngine.store(&engine, std::memory_order_relaxed);
    engineAttached(&engine);
    unlock();
}

void IoDevice::detachEngine(DeviceEngine& engine)
{
    lock();
    if (mEngine.load(std::memory_order_relaxed) == &engine) {
        engineDetached(&engine);
        mEngine.store(nullptr, std::memory_order_relaxed);
    }
    unlock();
}

bool IoDevice::beginCallback(std::uint32_t frames, std::int64_t outputTimeNs)
{
    const std::int64_t now = getHostTimeNs();
    mCallbackStartMs.store(now / NS_PER_MS, std::memory_order_relaxed);
    // After a death report the device's own thread may still call back beside the dummy thread: the block clock
    // and the output times are theirs in turn, under the lock that keeps their renders apart.
    lock();
    // Without a rate the block clock cannot advance: such a device is treated as not realtime.
    const CallbackTimes times = isRealtime() && mSampleRate >= 1.0 ? realtimeTimes(frames, outputTimeNs, now)
                                                                   : CallbackTimes{now, now + 1, false};
    const bool rendered = render(frames, times);
    mLastOutputTimeNs = times.outputTimeNs;
    unlock();
    return rendered;
}

IoDevice::CallbackTimes IoDevice::realtimeTimes(std::uint32_t frames, std::int64_t outputTimeNs, std::int64_t now)
{
    const std::int64_t rate = static_cast<std::int64_t>(mSampleRate);
    const bool reset = mResetPending;
    advanceBlockTime(frames, now, rate);
    const std::int64_t latencyNs = framesToNs(getOutputLatency(), rate);
    const bool valid = outputTimeNs != 0 && now < outputTimeNs && outputTimeNs < mBlockTimeNs + 3 * latencyNs &&
                       (outputTimeNs > mLastOutputTimeNs || reset);
    if (!valid) {
        outputTimeNs = mBlockTimeNs + latencyNs;
    }
    if (!reset && outputTimeNs <= mLastOutputTimeNs) {
        outputTimeNs = mLastOutputTimeNs + 1;
    }
    return {mBlockTimeNs, outputTimeNs, valid};
}

void IoDevice::advanceBlockTime(std::uint32_t frames, std::int64_t now, std::int64_t rate) noexcept
{
    if (mResetPending || mResyncPending) {
        mBlockTimeNs = now;
        mResetPending = false;
        mResyncPending = false;
        return;
    }
    const std::int64_t predicted = mBlockTimeNs + framesToNs(frames, rate);
    const std::int64_t error = now - predicted;
    if (std::abs(error) > RESYNC_THRESHOLD_NS) {
        mBlockTimeNs = now;
        return;
    }
    // One-pole smoothing whose weight grows with the buffer's duration.
    const double weight = frames * std::numbers::pi / static_cast<double>(rate);
    mBlockTimeNs = predicted + static_cast<std::int64_t>(std::trunc(weight / (weight + 1.0) * error));
}

bool IoDevice::render(std::uint32_t frames, const CallbackTimes& times)
{
    beforeRender();
    DeviceEngine* const engine = mEngine.load(std::memory_order_relaxed);
    // The flag covers the step with or without an engine: a hang here is the engine's, not the device's.
    mInsideEngineProcessCall.store(true, std::memory_order_relaxed);
    if (mSimulateHangOnce.exchange(false, std::memory_order_relaxed)) {
        std::this_thread::sleep_for(getSimulatedHang());
    }
    if (engine != nullptr) {
        engine->processRealtime(frames, times.blockTimeNs, times.outputTimeNs, times.outputTimeValid);
    }
    mInsideEngineProcessCall.store(false, std::memory_order_relaxed);
    return engine != nullptr;
}

void IoDevice::audioThreadDied(const base::core::String& reason, bool flag, CloseMode mode)
{
    bool alive = false;
    if (!mOpen || !isProcessing() || !mDied.compare_exchange_strong(alive, true)) {
        return;
    }
    mDeathReason = reason;
    mDeathFlag = flag;
    mCloseMode = mode;
    base::core::System::getErrorStream()->println(base::core::String("Audio thread died: ") + reason);
    const std::lock_guard lock(mDummyThreadLock);
    if (!isProcessing()) {
        return;   // stopped since: there is nothing left to keep running, and nobody would join the thread
    }
    // The thread's reference keeps the device alive while it calls back; the thread drops it when it ends.
    incrementRefCount();
    mDummyThread = new base::core::GenericThread("Dummy Audio Thread", base::core::Thread::REALTIME_AUDIO,
                                                 &IoDevice::runDummyAudioThread, this);
    mDummyThread->start();
}

void IoDevice::runDummyAudioThread(void* argument)
{
    IoDevice* const device = static_cast<IoDevice*>(argument);
    const base::core::SmartPtr<IoDevice> keepAlive(device);
    device->decrementRefCount();
    device->keepCallingEngine();
}

void IoDevice::keepCallingEngine()
{
    const std::chrono::nanoseconds period(framesToNs(mBufferSize, static_cast<std::int64_t>(mSampleRate)));
    auto deadline = std::chrono::steady_clock::now() + period;
    const bool realtime = isRealtime();
    if (mErrorListener != nullptr) {
        mErrorListener->onAudioThreadDied(mDeathReason, mDeathFlag);
    }
    // A device that only this thread still holds has no owner left to stop it or to hear from it (its document
    // went): the thread ends, and the device goes, closed, with the thread's reference, so that nothing it
    // cached from that document is used again.
    while (isProcessing() && getRefCount() > 1) {
        beginCallback(static_cast<std::uint32_t>(mBufferSize), 0);
        if (realtime) {
            deadline += period;
            std::this_thread::sleep_until(deadline);
        }
    }
}

std::int64_t IoDevice::getHostTimeMs() const
{
    return getHostTimeNs() / NS_PER_MS;
}

void IoDevice::setSystemAsleep(bool asleep) noexcept
{
    systemAsleep.store(asleep, std::memory_order_relaxed);
}

bool IoDevice::isSystemAsleep() noexcept
{
    return systemAsleep.load(std::memory_order_relaxed);
}

void IoDevice::checkAudioTimeout(std::int32_t timeoutMs, bool paused)
{
    if (!isRealtime() || !mOpen || !isProcessing() || paused || hasAudioThreadDied() || isSystemAsleep()) {
        return;
    }
    // Signed: a callback stamped after now was read, or a clock that steps back, is a device calling back.
    const std::int64_t now = getHostTimeMs();
    const std::int64_t last = mCallbackStartMs.load(std::memory_order_relaxed);
    const std::int64_t elapsed = last == 0 ? 0 : now - last;
    const std::int64_t timeout = std::max<std::int64_t>(timeoutMs, 1);
    const std::int64_t half = timeout / 2;
    DeviceEngine* const engine = mEngine.load(std::memory_order_relaxed);
    if (elapsed <= half) {
        if (mHung) {
            base::core::System::getErrorStream()->println("Audio thread no longer hung inside engine process call");
            if (mErrorListener != nullptr && !mHangReportSuppressed) {
                mErrorListener->onAudioThreadNoLongerHungWhileProcessingAudio();
            }
            if (engine != nullptr) {
                engine->reportPluginsNoLongerHung();
            }
            mHung = false;
            mHangReportSuppressed = false;
        }
        mPhaseOneTimeMs = 0;
        return;
    }
    if (mPhaseOneTimeMs == 0) {
        logTimeoutPhase(1, elapsed, now, last);
        mPhaseOneTimeMs = now;
        return;
    }
    const std::int64_t sincePhaseOne = now - mPhaseOneTimeMs;
    if (sincePhaseOne < half) {
        return;
    }
    if (!mHung) {
        logTimeoutPhase(2, sincePhaseOne, now, last);
    }
    if (elapsed < timeout || mHung) {
        return;
    }
    logTimeoutPhase(3, elapsed, now, last);
    if (isInsideEngineProcessCall()) {
        base::core::System::getErrorStream()->println("Audio thread hung inside engine process call");
        const bool handled = engine != nullptr && engine->checkForHungPlugins(now);
        mHangReportSuppressed = handled;
        if (mErrorListener != nullptr && !handled) {
            mErrorListener->onAudioThreadHungWhileProcessingAudio();
        }
        mHung = true;
        return;
    }
    audioThreadDied("Device is no longer responding", false, CLOSE_UNRESPONSIVE);
}

void IoDevice::logTimeoutPhase(int phase, std::int64_t elapsedMs, std::int64_t nowMs, std::int64_t lastMs)
{
    base::core::System::getErrorStream()->println(
        base::core::String(("Phase " + std::to_string(phase) + " of audio timeout elapsed: " +
                            std::to_string(elapsedMs) + " ms, current time: " + secondsText(nowMs) +
                            ", lastProcessCallTime: " + secondsText(lastMs))
                               .c_str()));
}

std::int64_t IoDevice::getHostTimeNs() const
{
    return static_cast<std::int64_t>(platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime()));
}

void IoDevice::silenceOutputs() {}

void IoDevice::stopProcessingAndClose()
{
    close();
}

void IoDevice::engineAttached(DeviceEngine*) {}

void IoDevice::engineDetached(DeviceEngine*) {}

void IoDevice::beforeRender() {}

void IoDevice::lock() noexcept
{
    mLock.lock();
}

void IoDevice::unlock() noexcept
{
    mLock.unlock();
}

} // namespace engine
