// bench/PassThroughContents.h — what the device benchmarks put around a device: a stereo noise input and contents
// that copy their audio input to their own stereo output.
#pragma once

#include "bench/BenchNoise.h"

#include "engine/node/ComponentNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace bench {

/// A stereo noise outport of frames per-sample frames.
inline std::unique_ptr<engine::AudioOutport> stereoNoiseOutport(std::uint32_t frames, std::uint32_t seed)
{
    auto outport = std::make_unique<engine::AudioOutport>(frames, 2);
    const std::vector<float> samples = noise(2 * frames, seed, -0.5f, 0.5f);
    std::memcpy(outport->getBuffer()->getSamples(), samples.data(), samples.size() * sizeof(float));
    outport->getBuffer()->setStride(2);
    return outport;
}

/// Copies its audio input to its own stereo output.
class PassThroughContents final : public kst::core::ComponentNode {
public:
    explicit PassThroughContents(std::uint32_t frames) : mOut(frames, 2) {}
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOut : nullptr; }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override
    {
        if (index == 0) {
            mIn = outport;
        }
    }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &PassThroughContents::process);
    }

private:
    void process(const engine::Context* context)
    {
        const auto* in = static_cast<const engine::AudioBuffer*>(mIn->findBuffer());
        std::memcpy(mOut.getBuffer()->getSamples(), in->getSamples(), std::size_t{context->blockFrames} * 2 * 4);
        mOut.getBuffer()->setStride(2);
    }

    const engine::Outport* mIn = nullptr;
    engine::AudioOutport mOut;
};

} // namespace bench
