// engine/routing/tests/RoutingTestSupport.h — a device that records what is written to each of its output channels
// and plays known signals on its inputs, outports with known signals, and a reader of buffer frames.
#pragma once

#include "engine/routing/AudioSourceNodes.h"

#include "engine/io_device/tests/StubIoDevice.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kst::core::tests {

constexpr std::uint32_t FRAMES = 64;
constexpr std::uint32_t OFFSET = 16;

/// A block of FRAMES frames, OFFSET frames into its callback.
inline engine::Context blockContext()
{
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = FRAMES;
    context.blockOffset = OFFSET;
    return context;
}

/// Channel c of frame f, for constant and per-sample buffers alike.
inline float frameValue(const engine::AudioBuffer& buffer, std::size_t frame, std::size_t channel)
{
    return buffer.getSamples()[channel + static_cast<std::size_t>(buffer.getStride()) * frame];
}

/// Device input channel c plays 100 × (c + 1) + frame.
inline float inputSignal(std::int32_t channel, std::uint32_t frame)
{
    return 100.0f * static_cast<float>(channel + 1) + static_cast<float>(frame);
}

class CapturingIoDevice final : public engine::tests::StubIoDevice<> {
public:
    /// One writeOutputs call; kept without allocating, so that the device can play in a counted block.
    struct Write {
        std::array<std::int32_t, 8> channels;
        std::uint32_t channelCount;
        std::uint32_t frames;
        std::uint32_t frameOffset;
        bool constant;

        std::vector<std::int32_t> channelList() const
        {
            return std::vector<std::int32_t>(channels.begin(), channels.begin() + channelCount);
        }
    };

    CapturingIoDevice(std::int32_t inputs, std::int32_t outputs)
        : StubIoDevice({true, inputs, outputs, 48000.0, 256}), mHeard(static_cast<std::size_t>(outputs))
    {
        mWrites.reserve(64);
        for (auto& channel : mHeard) {
            channel.reserve(FRAMES);
        }
    }

    const std::vector<Write>& getWrites() const noexcept { return mWrites; }
    /// The last frames written to output channel c.
    const std::vector<float>& heard(std::size_t channel) const { return mHeard[channel]; }
    /// How many calls wrote output channel c.
    int writesOf(std::int32_t channel) const
    {
        int count = 0;
        for (const Write& write : mWrites) {
            for (std::uint32_t i = 0; i < write.channelCount; ++i) {
                count += write.channels[i] == channel ? 1 : 0;
            }
        }
        return count;
    }
    /// Marks the device processing, then reports its audio thread dead; stop() ends the dummy thread.
    void die()
    {
        startProcessing();
        audioThreadDied("Test", false, CLOSE_NORMALLY);
    }
    void stop() { stopProcessing(); }

    void readInputs(engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                    std::uint32_t frames, std::uint32_t frameOffset) override
    {
        mLastReadOffset = frameOffset;
        float* samples = buffer.getSamples();
        for (std::uint32_t f = 0; f < frames; ++f) {
            for (std::uint32_t i = 0; i < channelCount; ++i) {
                samples[f * channelCount + i] = inputSignal(channelMap[i], f);
            }
        }
        buffer.setStride(static_cast<std::int32_t>(channelCount));
    }
    void writeOutputs(const engine::AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t channelCount,
                      std::uint32_t frames, std::uint32_t frameOffset) override
    {
        Write write{{}, channelCount, frames, frameOffset, buffer.isConstant()};
        std::copy(channelMap, channelMap + std::min<std::uint32_t>(channelCount, 8), write.channels.begin());
        mWrites.push_back(write);
        for (std::uint32_t i = 0; i < channelCount; ++i) {
            std::vector<float>& heard = mHeard[static_cast<std::size_t>(channelMap[i])];
            heard.clear();
            for (std::uint32_t f = 0; f < frames; ++f) {
                heard.push_back(frameValue(buffer, f, i));
            }
        }
    }
    std::uint32_t getLastReadOffset() const noexcept { return mLastReadOffset; }

private:
    std::vector<Write> mWrites;
    std::vector<std::vector<float>> mHeard;
    std::uint32_t mLastReadOffset = 0;
};

/// An outport of channels channels whose frame f, channel c holds value(c, f) for FRAMES frames, or, when
/// constant, value(c, 0) for the whole block.
inline std::unique_ptr<engine::AudioOutport> signalOutport(std::uint32_t channels,
                                                           const std::function<float(std::uint32_t, std::uint32_t)>& value,
                                                           bool constant = false)
{
    auto outport = std::make_unique<engine::AudioOutport>(1024, channels);
    engine::AudioBuffer& buffer = *outport->getBuffer();
    float* samples = buffer.getSamples();
    if (constant) {
        for (std::uint32_t k = 0; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
            samples[k] = value(k % channels, 0);
        }
        buffer.setStride(0);
        return outport;
    }
    for (std::uint32_t f = 0; f < FRAMES; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            samples[f * channels + c] = value(c, f);
        }
    }
    buffer.setStride(static_cast<std::int32_t>(channels));
    return outport;
}

/// A constant one-channel outport.
inline std::unique_ptr<engine::AudioOutport> constantOutport(float value)
{
    return signalOutport(1, [value](std::uint32_t, std::uint32_t) { return value; }, true);
}

/// An outport with the selectable source node that yields it, as a track's output feeds a destination.
struct TestSource {
    std::unique_ptr<engine::AudioOutport> outport;
    std::unique_ptr<SelectableAudioSourceNode> node;
};

/// The source of outport: of its buffer's channel count, or of none for an outport without a buffer.
inline TestSource testSource(std::unique_ptr<engine::AudioOutport> outport)
{
    const engine::AudioBuffer* buffer = outport->getBuffer();
    const auto channels = buffer != nullptr ? static_cast<std::uint32_t>(buffer->getChannelCount()) : 0u;
    auto node = std::make_unique<SelectableAudioSourceNode>(nullptr, channels, 0);
    node->setAudioOutport(outport.get());
    return TestSource{std::move(outport), std::move(node)};
}

} // namespace kst::core::tests
