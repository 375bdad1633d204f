// engine/atoms/tests/AudioDelayRig.h — runs one audio delay processor as its atom's node would, at 48 kHz in
// blocks of 256 frames: a stereo signal given frame by frame, and constant delay time, mix and feedback.
#pragma once

#include "engine/atoms/AudioDelayProcessor.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::common_atoms::test {

struct DelaySettings {
    /// Seconds.
    float time = 0.0f;
    float mix = 1.0f;
    float feedback = 0.0f;
    double maxDelayTime = 1.0;
};

class AudioDelayRig {
public:
    static constexpr double RATE = 48000.0;
    static constexpr std::uint32_t BLOCK = 256;
    static constexpr std::int32_t STEREO = 1;
    static constexpr std::int32_t MONO = 0;

    explicit AudioDelayRig(const DelaySettings& settings, std::int32_t signalCode = STEREO)
        : mEngine(BLOCK, RATE),
          mProcessor(static_cast<AudioDelayProcessor*>(
              engine::ProcessorCreatorSingleton<AudioDelayProcessor>::instance().create(
                  {0, {signalCode, MONO, MONO, MONO}, {STEREO}}))),
          mSignal(BLOCK, 2), mTime(BLOCK, 1), mMix(BLOCK, 1), mFeedback(BLOCK, 1)
    {
        mProcessor->setMaxDelayTime(settings.maxDelayTime);
        mTime.getBuffer()->setConstant(settings.time);
        mMix.getBuffer()->setConstant(settings.mix);
        mFeedback.getBuffer()->setConstant(settings.feedback);
        mProcessor->connectInport(AudioDelayProcessor::SIGNAL_INPORT, &mSignal);
        mProcessor->connectInport(AudioDelayProcessor::TIME_INPORT, &mTime);
        mProcessor->connectInport(AudioDelayProcessor::MIX_INPORT, &mMix);
        mProcessor->connectInport(AudioDelayProcessor::FEEDBACK_INPORT, &mFeedback);
        mProcessor->refreshProcessFunc();
        mContext.sampleRate = RATE;
        mContext.inverseSampleRate = 1.0 / RATE;
        mContext.blockFrames = BLOCK;
    }

    AudioDelayProcessor& processor() noexcept { return *mProcessor; }

    /// Runs whole blocks over the interleaved input (silence after its end) for frames frames; answers the
    /// interleaved output. Counts the process calls' allocations.
    std::vector<float> run(const std::vector<float>& input, std::uint32_t frames)
    {
        std::vector<float> output;
        const engine::AudioBuffer& result =
            *static_cast<engine::AudioOutport*>(mProcessor->getOutport(0))->getBuffer();
        for (std::uint32_t start = 0; start < frames; start += BLOCK) {
            float* samples = mSignal.getBuffer()->getSamples();
            for (std::uint32_t k = 0; k < 2 * BLOCK; ++k) {
                const std::size_t at = 2 * std::size_t{start} + k;
                samples[k] = at < input.size() ? input[at] : 0.0f;
            }
            mSignal.getBuffer()->setStride(2);
            if (!mProcessor->getProcessFunc().isNull()) {
                const engine::tests::AllocationCounter counter;
                mProcessor->getProcessFunc()(&mContext);
                mAllocations += counter.getCount();
            }
            for (std::uint32_t k = 0; k < 2 * BLOCK; ++k) {
                output.push_back(result.getSamples()[result.isConstant() ? k % 2 : k]);
            }
        }
        output.resize(2 * std::size_t{frames});
        return output;
    }

    std::size_t getAllocations() const noexcept { return mAllocations; }

    /// One block of the process function over the signal buffer as it stands, for timing.
    void processBlock() { mProcessor->getProcessFunc()(&mContext); }
    /// The signal buffer, per frame, to fill before processBlock.
    float* signalSamples() noexcept
    {
        mSignal.getBuffer()->setStride(2);
        return mSignal.getBuffer()->getSamples();
    }

private:
    engine::tests::TestEngine mEngine;
    std::unique_ptr<AudioDelayProcessor> mProcessor;
    engine::AudioOutport mSignal;
    engine::AudioOutport mTime;
    engine::AudioOutport mMix;
    engine::AudioOutport mFeedback;
    engine::Context mContext;
    std::size_t mAllocations = 0;
};

/// A stereo impulse at frame 0: left 1, right −0.5.
inline std::vector<float> stereoImpulse()
{
    return {1.0f, -0.5f};
}

} // namespace kst::common_atoms::test
