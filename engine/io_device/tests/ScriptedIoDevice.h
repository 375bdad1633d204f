// engine/io_device/tests/ScriptedIoDevice.h — an audio device without hardware: the test sets its format and its
// host clock and calls beginCallback itself, as a device's audio thread would; the device records what the base
// and the engine ask of it.
#pragma once

#include "engine/io_device/IoDevice.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::tests {

class ScriptedIoDevice final : public IoDevice {
public:
    /// One writeOutputs call.
    struct OutputWrite {
        std::int32_t firstChannel;
        std::int32_t secondChannel;
        std::uint32_t channelCount;
        std::uint32_t frames;
        std::uint32_t frameOffset;
        bool silent;
    };

    ScriptedIoDevice(bool realtime, double sampleRate, std::int32_t bufferSize)
        : mRealtime(realtime), mSampleRate(sampleRate), mBufferSize(bufferSize)
    {
    }

    void setHostTimeNs(std::int64_t now) noexcept { mNowNs.store(now); }
    void setOutputLatency(std::int32_t frames) noexcept { mOutputLatency = frames; }
    void setOutputChannelCount(std::int32_t channels) noexcept { mOutputChannels = channels; }

    int getBeforeRenderCount() const noexcept { return mBeforeRenderCount.load(); }
    /// From now on keeps, at the start of every render, the output time that the engine got from the render
    /// before; room for capacity of them is made now.
    void keepOutputTimes(std::size_t capacity)
    {
        mOutputTimes.reserve(capacity);
        mKeepOutputTimes = true;
    }
    /// Read it once no thread calls back any more.
    const std::vector<std::int64_t>& getOutputTimes() const noexcept { return mOutputTimes; }
    const std::vector<OutputWrite>& getOutputWrites() const noexcept { return mOutputWrites; }

    bool isRealtime() const override { return mRealtime; }
    std::int32_t getInputLatency() const override { return mBufferSize; }
    std::int32_t getOutputLatency() const override { return mOutputLatency; }
    void open() override {}
    void close() override {}
    void doStartProcessing() override {}
    void doStopProcessing() override {}
    std::int32_t getInputChannelCount() const override { return 2; }
    std::int32_t getOutputChannelCount() const override { return mOutputChannels; }
    double getSampleRate() const override { return mSampleRate; }
    std::int32_t getBufferSize() const override { return mBufferSize; }
    void readInputs(AudioBuffer&, const std::int32_t*, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void writeOutputs(const AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                      std::uint32_t frames, std::uint32_t frameOffset) override
    {
        const bool silent = buffer.getStride() == 0 && buffer.getSamples()[0] == 0.0f;
        mOutputWrites.push_back({channelMap[0], channelMap[1], channelCount, frames, frameOffset, silent});
    }

protected:
    std::int64_t getHostTimeNs() const override { return mNowNs.load(); }
    void engineAttached(DeviceEngine* engine) override { mEngine = dynamic_cast<Engine*>(engine); }
    void beforeRender() override
    {
        ++mBeforeRenderCount;
        if (mKeepOutputTimes && mEngine != nullptr) {
            mOutputTimes.push_back(mEngine->getContext().outputTimeNs);
        }
    }

private:
    const bool mRealtime;
    const double mSampleRate;
    const std::int32_t mBufferSize;
    std::int32_t mOutputLatency = 0;
    std::int32_t mOutputChannels = 2;
    std::atomic<std::int64_t> mNowNs{0};
    std::atomic<int> mBeforeRenderCount{0};
    std::vector<OutputWrite> mOutputWrites;
    // Under the device's lock.
    Engine* mEngine = nullptr;
    bool mKeepOutputTimes = false;
    std::vector<std::int64_t> mOutputTimes;
};

} // namespace engine::tests
