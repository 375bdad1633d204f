// bench/OutputSuite.h — what the output suites share: a device of 16 output channels that copy what they are
// given into one interleaved buffer, as a real device's callback does, so that a suite pays for the device's
// share of a block and no more; and the stereo noise sources that feed their destinations.
#pragma once

#include "engine/io_device/tests/StubIoDevice.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Outport.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace engine::bench {

class InterleavingDevice final : public tests::StubIoDevice<> {
public:
    static constexpr double SAMPLE_RATE = 48000.0;
    static constexpr std::int32_t OUTPUTS = 16;
    static constexpr std::int32_t MAX_FRAMES = 1024;

    InterleavingDevice() : StubIoDevice({true, 0, OUTPUTS, SAMPLE_RATE, MAX_FRAMES}) {}

    void writeOutputs(const AudioBuffer& buffer, const std::int32_t* channelMap, std::uint32_t, std::uint32_t frames,
                      std::uint32_t frameOffset) override
    {
        buffer.toChannelArray(mOutput.data() + static_cast<std::size_t>(frameOffset) * OUTPUTS, frames, OUTPUTS,
                              channelMap, true);
    }

private:
    std::vector<float> mOutput = std::vector<float>(static_cast<std::size_t>(MAX_FRAMES) * OUTPUTS);
};

/// A stereo outport of 1,024 frames of noise, the same for the same seed.
inline std::unique_ptr<AudioOutport> noiseOutport(std::uint32_t seed)
{
    auto outport = std::make_unique<AudioOutport>(1024, 2);
    AudioBuffer& buffer = *outport->getBuffer();
    for (std::uint32_t i = 0; i < 2048; ++i) {
        seed = seed * 1664525u + 1013904223u;
        buffer.getSamples()[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    buffer.setStride(2);
    return outport;
}

} // namespace engine::bench
