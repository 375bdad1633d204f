// engine/audio_io/DummyAudioHostApiIoDevice.h — an audio device without hardware. Its "Dummy Audio" thread calls
// the engine block after block on a clock of its own: at the device's pace in real time, four times as fast, or,
// for a device that is not real time, as fast as the engine renders while the transport plays. Inputs are
// silence and outputs are dropped. Tests, render jobs and machines without audio hardware run the engine on it.
#pragma once

#include "engine/audio_io/AudioHostApiIoDevice.h"
#include "engine/audio_io/DeviceClock.h"

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kst::preferences {

class TestCapture;

/// How a dummy device runs and fails.
struct DummyDeviceMode {
    /// One block per period, the transport playing or not; otherwise back to back while it plays.
    bool realtime = true;
    /// How many times faster than the sample rate the clock runs.
    double speedFactor = 1.0;
    bool errorOnOpen = false;
    bool errorOnStart = false;
    /// The "testing" device: a test render may capture its outputs into a file.
    bool testCapture = false;
};

/// Lifecycle on the document thread; the clock thread is the device's audio thread.
class DummyAudioHostApiIoDevice : public AudioHostApiIoDevice {
public:
    /// Channels at most, each way.
    static constexpr std::int32_t MAX_CHANNELS = 16;
    /// Frames that the latency adds to one block.
    static constexpr std::int32_t LATENCY_MARGIN = 64;

    using Mode = DummyDeviceMode;

    /// A closed device. Channel counts are clamped to 0..16, a block size of 15 or less becomes 256 and a
    /// sample rate below 44100 Hz becomes 44100 Hz.
    DummyAudioHostApiIoDevice(std::int32_t sampleRate, std::int32_t blockSize, std::int32_t inputCount,
                              std::int32_t outputCount, Mode mode = {},
                              base::core::SmartPtr<DeviceClock> clock = DeviceClock::steady());
    ~DummyAudioHostApiIoDevice() override;

    bool isRealtime() const override { return mMode.realtime; }
    DeviceType getDeviceType() const override { return DUMMY_DEVICE; }
    base::core::String getDeviceIdentifier() const override { return base::core::String("dummy"); }
    base::core::String getDeviceName() const override { return base::core::String("dummy"); }
    /// One block of the opened device plus LATENCY_MARGIN frames.
    std::int32_t getInputLatency() const override { return getOpenedBufferSize() + LATENCY_MARGIN; }
    std::int32_t getOutputLatency() const override { return getOpenedBufferSize() + LATENCY_MARGIN; }
    /// IOException "Dummy error opening device" in the error-on-open mode; the device stays closed.
    void open() override;
    /// Also forgets that the transport plays.
    void close() override;
    /// Starts the clock thread; IOException "Dummy error starting processing" in the error-on-start mode,
    /// with no thread started.
    void doStartProcessing() override;
    /// Ends the clock thread and waits for it.
    void doStopProcessing() override;
    /// Closes and tells the clock thread to end at its next round, without waiting for it.
    void stopProcessingAndClose() override;
    std::int32_t getInputChannelCount() const override { return mInputCount; }
    std::int32_t getOutputChannelCount() const override { return mOutputCount; }
    double getSampleRate() const override { return mSampleRate; }
    std::int32_t getBufferSize() const override { return mBlockSize; }
    /// The buffer becomes constant silence.
    void readInputs(engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                    std::uint32_t frames, std::uint32_t frameOffset) override;
    void writeOutputs(const engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                      std::uint32_t frames, std::uint32_t frameOffset) override;

    /// The family's start and stop, then the device notes whether the transport plays.
    void startTransport(DeviceTransport& transport) override;
    void stopTransport(DeviceTransport& transport) override;

    /// The device's own open state, set by open and cleared by close and stopProcessingAndClose.
    bool isDeviceOpen() const noexcept { return mOpen.load(std::memory_order_relaxed); }
    bool isTransportPlaying() const noexcept { return mTransportPlaying.load(std::memory_order_relaxed); }
    const Mode& getMode() const noexcept { return mMode; }

    // The test capture: the calling thread, which must be the document thread, becomes the device's audio thread
    // and renders the engine callback by callback into a file, while the clock thread renders nothing.

    /// Frames of one test callback: the block size rounded up to a multiple of 8.
    std::uint32_t getTestCallbackFrames() const noexcept;
    /// Takes the callbacks over from the clock thread, once its running round is done, and makes the file at
    /// path (16-bit, the output channels, the rate in whole hertz). IOException, with nothing changed, for a
    /// device that offers no capture, that does not process, whose audio thread died, that captures already, or
    /// when the file cannot be made.
    void beginTestCapture(const base::core::String& path);
    /// One callback of the attached engine on this thread (the device's block size rounded up to a multiple of
    /// 8 frames, at the current host time); the device's block size of its outputs is appended to the file.
    /// false, with nothing appended, when no engine rendered or the audio thread has died. IOException when the
    /// write fails.
    bool renderTestCallback();
    /// Completes the file and gives the callbacks back to the clock thread. IOException when the file cannot be
    /// completed; the callbacks are given back all the same. Nothing without a capture.
    void endTestCapture();
    bool isTestCapturing() const noexcept { return mTestCapture != nullptr; }

protected:
    /// Written by the transport hooks on the clock thread and by close; the clock loop reads it each round.
    void setTransportPlaying(bool playing) noexcept { mTransportPlaying.store(playing, std::memory_order_relaxed); }

private:
    /// The body of the clock thread.
    void runClock();
    /// One round's callback, or silence when the engine must not run.
    void renderBlock(DeviceClock& clock);
    /// One round of the clock thread: its callback, unless a test capture has taken the callbacks over.
    void clockRound(DeviceClock& clock);

    const Mode mMode;
    const base::core::SmartPtr<DeviceClock> mClock;
    const double mSampleRate;
    const std::int32_t mBlockSize;
    const std::int32_t mInputCount;
    const std::int32_t mOutputCount;
    // Document thread only. Kept after stopProcessingAndClose, whose caller must not wait for the thread; the
    // thread holds the device, so the Thread is released, and joined, only once its body has returned.
    base::core::SmartPtr<base::core::Thread> mClockThread;
    std::atomic<bool> mOpen{false};
    // Release by the document thread, acquire by the clock thread's check each round.
    std::atomic<bool> mStopRequested{false};
    std::atomic<bool> mTransportPlaying{false};
    // The hand-over of the callbacks to a test capture: the document thread sets mCaptureOwnsCallbacks, then
    // waits while mClockInRound; the clock thread sets mClockInRound, then reads mCaptureOwnsCallbacks. Sequentially
    // consistent, both, so that at least one of them sees the other's store and no round renders beside a capture.
    std::atomic<bool> mCaptureOwnsCallbacks{false};
    std::atomic<bool> mClockInRound{false};
    // Made and destroyed by the document thread while the clock thread renders nothing (the hand-over above
    // orders them against its rounds); writeOutputs reads it on whichever thread renders.
    std::unique_ptr<TestCapture> mTestCapture;
};

} // namespace kst::preferences
