#include "engine/audio_io/DummyAudioHostApiIoDevice.h"

#include "engine/audio_io/TestCapture.h"
#include "engine/dsp/AudioBuffer.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kst::preferences {

namespace {

constexpr std::int32_t SMALLEST_BLOCK_SIZE = 16;
constexpr std::int32_t DEFAULT_BLOCK_SIZE = 256;
constexpr std::int32_t SMALLEST_SAMPLE_RATE = 44100;
constexpr double NS_PER_SECOND = 1.0e9;
/// Test callbacks hold whole vectors of frames.
constexpr std::uint32_t TEST_CALLBACK_ALIGNMENT = 8;

} // namespace

DummyAudioHostApiIoDevice::DummyAudioHostApiIoDevice(std::int32_t sampleRate, std::int32_t blockSize,
                                                     std::int32_t inputCount, std::int32_t outputCount, Mode mode,
                                                     base::core::SmartPtr<DeviceClock> clock)
    : mMode(mode),
      mClock(std::move(clock)),
      mSampleRate(std::max(sampleRate, SMALLEST_SAMPLE_RATE)),
      mBlockSize(blockSize < SMALLEST_BLOCK_SIZE ? DEFAULT_BLOCK_SIZE : blockSize),
      mInputCount(std::clamp(inputCount, 0, MAX_CHANNELS)),
      mOutputCount(std::clamp(outputCount, 0, MAX_CHANNELS))
{
}

DummyAudioHostApiIoDevice::~DummyAudioHostApiIoDevice() = default;

void DummyAudioHostApiIoDevice::open()
{
    if (mMode.errorOnOpen) {
        throw base::core::IOException("Dummy error opening device");
    }
    mOpen.store(true, std::memory_order_relaxed);
}

void DummyAudioHostApiIoDevice::close()
{
    mOpen.store(false, std::memory_order_relaxed);
    setTransportPlaying(false);
}

void DummyAudioHostApiIoDevice::doStartProcessing()
{
    if (mMode.errorOnStart) {
        throw base::core::IOException("Dummy error starting processing");
    }
    // A thread left running by stopProcessingAndClose has been told to end: wait for it before clearing the
    // request it is waiting for.
    mClockThread = nullptr;
    mStopRequested.store(false, std::memory_order_release); // pairs with the acquire in runClock()
    const base::core::SmartPtr<DummyAudioHostApiIoDevice> device(this);
    mClockThread = new base::core::RunnableThread([device] { device->runClock(); }, "Dummy Audio");
    mClockThread->start();
}

void DummyAudioHostApiIoDevice::doStopProcessing()
{
    mStopRequested.store(true, std::memory_order_release); // pairs with the acquire in runClock()
    mClockThread = nullptr;
}

void DummyAudioHostApiIoDevice::stopProcessingAndClose()
{
    mOpen.store(false, std::memory_order_relaxed);
    mStopRequested.store(true, std::memory_order_release); // pairs with the acquire in runClock()
}

void DummyAudioHostApiIoDevice::readInputs(engine::AudioBuffer& buffer, const std::int32_t*, std::uint32_t,
                                           std::uint32_t, std::uint32_t)
{
    std::fill_n(buffer.getSamples(), engine::AudioBuffer::VECTOR_FLOATS, 0.0f);
    buffer.setStride(0);
}

void DummyAudioHostApiIoDevice::writeOutputs(const engine::AudioBuffer& buffer, const std::int32_t* channelMap,
                                             std::uint32_t channelCount, std::uint32_t frames,
                                             std::uint32_t frameOffset)
{
    // After a death the device base's own thread calls here, beside the document thread that owns the capture.
    if (!hasAudioThreadDied() && mTestCapture != nullptr) {
        mTestCapture->capture(buffer, channelMap, channelCount, frames, frameOffset);
    }
}

void DummyAudioHostApiIoDevice::startTransport(DeviceTransport& transport)
{
    AudioHostApiIoDevice::startTransport(transport);
    setTransportPlaying(true);
}

void DummyAudioHostApiIoDevice::stopTransport(DeviceTransport& transport)
{
    AudioHostApiIoDevice::stopTransport(transport);
    setTransportPlaying(false);
}

void DummyAudioHostApiIoDevice::runClock()
{
    DeviceClock& clock = *mClock;
    const auto period = static_cast<std::int64_t>(mBlockSize * NS_PER_SECOND / (mSampleRate * mMode.speedFactor));
    std::int64_t deadline = clock.nowNs() + period;
    // Pairs with the release stores of the document thread.
    while (!mStopRequested.load(std::memory_order_acquire)) {
        clockRound(clock);
        // Not real time and playing: straight on, the deadline left behind, so that once the transport stops
        // the loop renders without sleeping until the deadline has caught up with the clock. A capture's
        // callbacks are not this thread's: it keeps the pace of a stopped transport meanwhile.
        if (mMode.realtime || !mTransportPlaying.load(std::memory_order_relaxed) ||
            mCaptureOwnsCallbacks.load(std::memory_order_relaxed)) {
            deadline += period;
            const std::int64_t wait = deadline - clock.nowNs();
            if (wait > 0) {
                clock.sleepFor(wait);
            }
        }
    }
}

void DummyAudioHostApiIoDevice::clockRound(DeviceClock& clock)
{
    mClockInRound.store(true); // sequentially consistent: see mCaptureOwnsCallbacks
    if (!mCaptureOwnsCallbacks.load()) {
        renderBlock(clock);
    }
    mClockInRound.store(false, std::memory_order_release); // pairs with the wait in beginTestCapture()
}

void DummyAudioHostApiIoDevice::renderBlock(DeviceClock& clock)
{
    if (hasAudioThreadDied() || !isOpen() || !isProcessing()) {
        silenceOutputs();
        return;
    }
    if (takeDeviceHangRequest()) {
        silenceOutputs();
        clock.sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(getSimulatedHang()).count());
    }
    beginCallback(static_cast<std::uint32_t>(mBlockSize), 0);
    if (hasAudioThreadDied()) {
        silenceOutputs();
    }
}

std::uint32_t DummyAudioHostApiIoDevice::getTestCallbackFrames() const noexcept
{
    const auto frames = static_cast<std::uint32_t>(mBlockSize);
    return (frames + TEST_CALLBACK_ALIGNMENT - 1) / TEST_CALLBACK_ALIGNMENT * TEST_CALLBACK_ALIGNMENT;
}

void DummyAudioHostApiIoDevice::beginTestCapture(const base::core::String& path)
{
    if (!mMode.testCapture) {
        throw base::core::IOException("Only the dummy \"testing\" device renders for tests");
    }
    if (!isOpen() || !isProcessing() || hasAudioThreadDied()) {
        throw base::core::IOException("The testing device is not processing");
    }
    if (mTestCapture != nullptr) {
        throw base::core::IOException("The testing device is capturing already");
    }
    auto capture = std::make_unique<TestCapture>(path, static_cast<std::uint32_t>(mOutputCount),
                                                 static_cast<std::uint32_t>(mSampleRate), getTestCallbackFrames());
    mCaptureOwnsCallbacks.store(true); // sequentially consistent: see mClockInRound
    // At most the round that began before the store; the rounds after it render nothing.
    while (mClockInRound.load()) {
        std::this_thread::yield();
    }
    mTestCapture = std::move(capture);
}

bool DummyAudioHostApiIoDevice::renderTestCallback()
{
    // After a death the device base's own thread calls the engine: its blocks would move the transport unheard.
    if (mTestCapture == nullptr || hasAudioThreadDied()) {
        return false;
    }
    mTestCapture->clear();
    if (!beginCallback(getTestCallbackFrames(), 0)) {
        return false;
    }
    mTestCapture->append(static_cast<std::uint32_t>(mBlockSize));
    return true;
}

void DummyAudioHostApiIoDevice::endTestCapture()
{
    if (mTestCapture == nullptr) {
        return;
    }
    const std::unique_ptr<TestCapture> capture = std::move(mTestCapture);
    mCaptureOwnsCallbacks.store(false, std::memory_order_release); // pairs with the load in clockRound()
    capture->finish();
}

} // namespace kst::preferences
