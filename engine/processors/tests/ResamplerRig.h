// engine/processors/tests/ResamplerRig.h — a half-rate resampler in a harness, fed from a test buffer, for
// tests and the reference output.
#pragma once

#include "engine/processors/HalfratePolyphaseBaseProcessor.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace engine::tests {

/// A resampler built one oversampling step up, fed from a test buffer: each harness block of n frames is n
/// frames of the lower rate, so the resampler runs 2n frames of the higher one. The signal is interleaved at
/// the input's rate; blocks before constantBlocks feed the constant value instead.
struct ResamplerRig {
    ResamplerRig(const TestSetup& setup, bool decimator, std::uint32_t channels)
        : harness(setup), channels(channels), decimator(decimator),
          processor(decimator ? ProcessorCreatorSingleton<PolyphaseDownsamplingProcessor>::instance().create(
                                    {1, {audioPortCode(channels)}, {audioPortCode(channels)}})
                              : ProcessorCreatorSingleton<PolyphaseUpsamplingProcessor>::instance().create(
                                    {1, {audioPortCode(channels)}, {audioPortCode(channels)}})),
          input(setup.blockFrames << 1, channels)
    {
        processor->connectInport(0, &input);
        processor->refreshProcessFunc();
    }

    std::vector<float> run(const std::vector<float>& signal, std::uint64_t lowerFrames,
                           std::uint32_t constantBlocks = 0, float constant = 0.0f)
    {
        std::vector<float> output;
        std::size_t position = 0;
        std::uint32_t block = 0;
        output.reserve(lowerFrames * 2 * channels + 64);
        harness.run(lowerFrames, [&](const Context& context) {
            Context higher = context;
            higher.blockFrames = context.blockFrames * 2;
            AudioBuffer& in = *input.getBuffer();
            const std::size_t inFrames = decimator ? higher.blockFrames : context.blockFrames;
            if (block++ < constantBlocks) {
                std::fill_n(in.getSamples(), AudioBuffer::VECTOR_FLOATS, constant);
                in.setStride(0);
            } else {
                for (std::size_t i = 0; i < inFrames * channels; ++i) {
                    in.getSamples()[i] = position + i < signal.size() ? signal[position + i] : 0.0f;
                }
                in.setStride(static_cast<std::int32_t>(channels));
                position += inFrames * channels;
            }
            processor->getProcessFunc()(&higher);
            const AudioBuffer& out = *static_cast<AudioOutport*>(processor->getOutport(0))->getBuffer();
            const std::size_t outFrames = decimator ? context.blockFrames : higher.blockFrames;
            for (std::size_t i = 0; i < outFrames * channels; ++i) {
                output.push_back(out.getSamples()[out.isConstant() ? i % channels : i]);
            }
        });
        return output;
    }

    ProcessorHarness harness;
    std::uint32_t channels;
    bool decimator;
    std::unique_ptr<Processor> processor;
    AudioOutport input;
};

} // namespace engine::tests
