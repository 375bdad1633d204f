// engine/atoms/tests/SignalAtomsRig.h — runs one signal-atom processor as its atom's node would, at 48 kHz in
// blocks of 256 frames: each inport fed from an outport of the rig whose buffer a test fills per block.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/tests/TestEngine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kst::common_atoms::test {

/// The port code of a float audio port of 1, 2, 4 or 8 channels.
constexpr std::int32_t audioCode(std::uint32_t channels)
{
    return channels == 1 ? 0 : channels == 2 ? 1 : channels == 4 ? 2 : 3;
}

template <class P>
class SignalRig {
public:
    static constexpr double RATE = 48000.0;
    static constexpr std::uint32_t BLOCK = 256;

    /// One inport per entry of inputs (its channel count), one outport of outputChannels.
    SignalRig(std::vector<std::uint32_t> inputs, std::uint32_t outputChannels)
        : mEngine(BLOCK, RATE)
    {
        engine::ProcessorPortLayout layout;
        for (const std::uint32_t channels : inputs) {
            layout.inportCodes.push_back(audioCode(channels));
            mInputs.push_back(std::make_unique<engine::AudioOutport>(BLOCK, channels));
        }
        layout.outportCodes.push_back(audioCode(outputChannels));
        mProcessor.reset(static_cast<P*>(engine::ProcessorCreatorSingleton<P>::instance().create(layout, {1, 0})));
        for (std::uint32_t k = 0; k < mInputs.size(); ++k) {
            mProcessor->connectInport(k, mInputs[k].get());
        }
        mProcessor->refreshProcessFunc();
        mContext.sampleRate = RATE;
        mContext.inverseSampleRate = 1.0 / RATE;
        mContext.blockFrames = BLOCK;
    }

    P& processor() noexcept { return *mProcessor; }
    engine::AudioBuffer& input(std::uint32_t k) noexcept { return *mInputs[k]->getBuffer(); }
    const engine::AudioBuffer& output() noexcept
    {
        return *static_cast<engine::AudioOutport*>(mProcessor->getOutport(0))->getBuffer();
    }

    /// Sets input k to a constant for every block.
    void setConstant(std::uint32_t k, float value)
    {
        mFill[k] = [value](engine::AudioBuffer& b, std::uint32_t) { b.setConstant(value); };
    }
    /// Sets input k per frame from value(frame of the run, channel).
    void setSignal(std::uint32_t k, std::function<float(std::uint32_t, std::uint32_t)> value)
    {
        mFill[k] = [value](engine::AudioBuffer& b, std::uint32_t start) {
            const auto channels = static_cast<std::uint32_t>(b.getChannelCount());
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    b.getSamples()[frame * channels + c] = value(start + frame, c);
                }
            }
            b.setStride(static_cast<std::int32_t>(channels));
        };
    }

    /// Runs whole blocks for frames frames and answers the interleaved output; counts the allocations.
    std::vector<float> run(std::uint32_t frames)
    {
        std::vector<float> out;
        for (std::uint32_t block = 0; block < frames; block += BLOCK) {
            for (auto& [k, fill] : mFill) {
                fill(input(k), mStart);
            }
            if (!mProcessor->getProcessFunc().isNull()) {
                const engine::tests::AllocationCounter counter;
                mProcessor->getProcessFunc()(&mContext);
                mAllocations += counter.getCount();
            }
            const engine::AudioBuffer& result = output();
            const auto channels = static_cast<std::uint32_t>(result.getChannelCount());
            for (std::uint32_t k = 0; k < BLOCK * channels; ++k) {
                out.push_back(result.getSamples()[result.isConstant() ? k % channels : k]);
            }
            mStart += BLOCK;
        }
        return out;
    }

    std::size_t getAllocations() const noexcept { return mAllocations; }
    /// One block as it stands, for timing.
    void processBlock() { mProcessor->getProcessFunc()(&mContext); }

private:
    engine::tests::TestEngine mEngine;
    std::vector<std::unique_ptr<engine::AudioOutport>> mInputs;
    std::unique_ptr<P> mProcessor;
    std::map<std::uint32_t, std::function<void(engine::AudioBuffer&, std::uint32_t)>> mFill;
    engine::Context mContext;
    std::uint32_t mStart = 0;
    std::size_t mAllocations = 0;
};

} // namespace kst::common_atoms::test
