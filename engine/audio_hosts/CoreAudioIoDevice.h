// engine/audio_hosts/CoreAudioIoDevice.h — the audio device that the engine runs on under CoreAudio. It binds
// the HAL output unit to the selected output device (or to the host API's private aggregate device when input
// and output are two devices), agrees rate and buffer size with the hardware, and drives the engine from the
// unit's render callback, silencing every output channel the engine did not write. Rate, size and liveness
// changes of its devices stop the audio thread with a reason. One device serves one open: close releases its
// HAL objects, and the host API builds a new device for the next open.
#pragma once

#include "engine/audio_io/AudioHostApiIoDevice.h"

#include "platform/coreaudio/CoreAudio.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace orrery::core {
class ObjectManager;
}

namespace kst::preferences {

class CoreAudioHostApi;
class NotificationHolds;

/// Document thread, except the render callback (the unit's render thread), the property listener (the HAL's
/// notification thread) and readInputs, writeOutputs and silenceOutputs (inside the render callback).
class CoreAudioIoDevice final : public AudioHostApiIoDevice {
public:
    /// Device ids of 0 mean none; an input id equal to the output id opens one device for both. Opens nothing.
    CoreAudioIoDevice(CoreAudioHostApi& hostApi, platform::AudioObjectID pluginId, platform::AudioDeviceID outputId,
                      platform::AudioDeviceID inputId, std::uint32_t sampleRate, std::uint32_t bufferSize,
                      platform::AudioDeviceID aggregateId);
    ~CoreAudioIoDevice() override;

    bool isRealtime() const override { return true; }
    DeviceType getDeviceType() const override { return CORE_AUDIO_DEVICE; }
    /// The "identifier" and "name" of the host API's selected output device; empty when it has none or they are
    /// unset.
    base::core::String getDeviceIdentifier() const override;
    base::core::String getDeviceName() const override;
    std::int32_t getInputLatency() const override { return static_cast<std::int32_t>(mInputLatencyTotal); }
    std::int32_t getOutputLatency() const override { return static_cast<std::int32_t>(mOutputLatencyTotal); }
    /// IOException "Error opening CoreAudio device" for a failed HAL call, or "CoreAudio error: " + the status
    /// name for a failed step of its own.
    void open() override;
    void close() override;
    void doStartProcessing() override;
    void doStopProcessing() override;
    void stopProcessingAndClose() override;
    void silenceOutputs() override;
    std::int32_t getInputChannelCount() const override { return static_cast<std::int32_t>(mInputChannels); }
    std::int32_t getOutputChannelCount() const override { return static_cast<std::int32_t>(mOutputChannels); }
    double getSampleRate() const override { return mSampleRate; }
    std::int32_t getBufferSize() const override
    {
        return static_cast<std::int32_t>(mBufferSize.load(std::memory_order_relaxed));
    }
    void readInputs(engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                    std::uint32_t frames, std::uint32_t frameOffset) override;
    void writeOutputs(const engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                      std::uint32_t frames, std::uint32_t frameOffset) override;

    bool isDeviceOpen() const noexcept { return mOpen.load(std::memory_order_acquire); }
    platform::AudioDeviceID getUsedDevice() const noexcept { return mUsedDevice; }

    /// The unit's render callback; refCon is the device. Never allocates or locks.
    static platform::OSStatus renderCallback(void* refCon, platform::AudioUnitRenderActionFlags* actionFlags,
                                             const platform::AudioTimeStamp* timeStamp, std::uint32_t busNumber,
                                             std::uint32_t frameCount, platform::AudioBufferList* data);
    /// The HAL listener of the device's rate, size and liveness; clientData is the device.
    static platform::OSStatus devicePropertyListener(platform::AudioObjectID object, std::uint32_t count,
                                                     const platform::AudioObjectPropertyAddress* addresses,
                                                     void* clientData);

private:
    void openDevice();
    void chooseUsedDevice();
    void joinDevices();
    void agreeFormat();
    void addListeners();
    void openOutputUnit();
    void setUnitProperty(platform::AudioUnitPropertyID property, platform::AudioUnitScope scope,
                         platform::AudioUnitElement element, const void* data, std::uint32_t size,
                         const char* message);
    void recordLatencies();
    std::uint32_t getDeviceLatency(bool isInput) const;
    void removeListeners();
    platform::OSStatus render(const platform::AudioTimeStamp* timeStamp, std::uint32_t frames,
                              platform::AudioBufferList* data);
    void renderInput(std::uint32_t frames);
    /// Zeroes every channel of the interleaved output whose written bit is clear, in frames frames.
    void silenceUnwritten(float* samples, std::uint32_t channels, std::uint32_t frames) const;
    void propertyChanged(platform::AudioObjectID object, const platform::AudioObjectPropertyAddress& address,
                         NotificationHolds& holds);

    CoreAudioHostApi& mHostApi;
    // Kept for the host API's sake; the device itself needs no plug-in.
    [[maybe_unused]] const platform::AudioObjectID mPluginId;
    const platform::AudioDeviceID mAggregateId;
    platform::AudioDeviceID mUsedDevice = platform::kAudioObjectUnknown;
    platform::AudioDeviceID mInputDevice = platform::kAudioObjectUnknown;
    platform::AudioDeviceID mOutputDevice = platform::kAudioObjectUnknown;
    orrery::core::ObjectManager* mObjectManager = nullptr;
    platform::AudioComponent mComponent = nullptr;
    platform::AudioComponentDescription mDescription{};
    platform::AudioUnit mOutputUnit = nullptr;

    std::uint32_t mSampleRate;
    // Read by the render callback and the listener; written on the document thread while the unit is stopped.
    std::atomic<std::uint32_t> mBufferSize;
    std::uint32_t mInputLatency = 0;
    std::uint32_t mOutputLatency = 0;
    std::uint32_t mInputLatencyTotal = 0;
    std::uint32_t mOutputLatencyTotal = 0;
    std::uint32_t mInputChannels = 0;
    std::uint32_t mOutputChannels = 0;
    bool mHasInput = false;
    // Written on the document thread, read by the listener on the notification thread.
    std::atomic<bool> mProcessingStarted{false};
    // Release in open and close, acquire in the listener, which runs on the notification thread.
    std::atomic<bool> mOpen{false};
    // Set by the listener thread, read by the render callback: a flag that orders nothing else.
    std::atomic<bool> mSilenced{false};

    // The render callback's own state, sized by open.
    std::vector<float> mInputSamples;
    std::vector<std::uint64_t> mWrittenOutputs;
    std::atomic<platform::AudioBufferList*> mCurrentOutput{nullptr};
    std::uint32_t mCurrentChannels = 0;
    std::uint32_t mCurrentFrames = 0;
    std::uint64_t mOutputLatencyNs = 0;
    bool mFirstCallback = true;
};

} // namespace kst::preferences
