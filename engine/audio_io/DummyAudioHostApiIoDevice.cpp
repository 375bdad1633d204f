#include "engine/audio_io/DummyAudioHostApiIoDevice.h"

#include "engine/dsp/AudioBuffer.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <chrono>

namespace kst::preferences {

namespace {

constexpr std::int32_t SMALLEST_BLOCK_SIZE = 16;
constexpr std::int32_t DEFAULT_BLOCK_SIZE = 256;
constexpr std::int32_t SMALLEST_SAMPLE_RATE = 44100;
constexpr double NS_PER_SECOND = 1.0e9;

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

void DummyAudioHostApiIoDevice::writeOutputs(const engine::AudioBuffer&, const std::int32_t*, std::uint32_t,
                                             std::uint32_t, std::uint32_t)
{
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
        renderBlock(clock);
        // Not real time and playing: straight on, the deadline left behind, so that once the transport stops
        // the loop renders without sleeping until the deadline has caught up with the clock.
        if (mMode.realtime || !mTransportPlaying.load(std::memory_order_relaxed)) {
            deadline += period;
            const std::int64_t wait = deadline - clock.nowNs();
            if (wait > 0) {
                clock.sleepFor(wait);
            }
        }
    }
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

} // namespace kst::preferences
