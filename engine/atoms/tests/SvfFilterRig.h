// A state-variable filter processor with its inputs held by the test, for the tests of its kernels: settings sent
// as the atom sends them, blocks run as the engine runs them (flush-to-zero set), and the steady-state response to
// a sine measured by least squares.
#pragma once

#include "engine/atoms/SvfFilterAtomProcessor.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/FloatControlWord.h"
#include "engine/dsp/SvfLoops.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace kst::common_atoms::svf_tests {

inline constexpr double RATE = 48000.0;
inline constexpr std::uint32_t BLOCK = 256;

// Filter values ("kestrel_core.svf_filter_type") and the soft limit's nonlinearity.
inline constexpr std::int32_t LOWPASS = 0;
inline constexpr std::int32_t HIGHPASS = 1;
inline constexpr std::int32_t BANDPASS = 2;
inline constexpr std::int32_t BELL = 3;
inline constexpr std::int32_t NOTCH = 4;
inline constexpr std::int32_t LOW_SHELF = 5;
inline constexpr std::int32_t HIGH_SHELF = 6;
inline constexpr std::int32_t ALLPASS = 7;
inline constexpr std::int32_t LOWPASS24 = 8;
inline constexpr std::int32_t HIGHPASS24 = 11;
inline constexpr std::int32_t BANDPASS12 = 12;
inline constexpr std::int32_t SOFT_LIMIT = 4;

inline std::int32_t channelCode(std::uint32_t channels)
{
    return channels == 1 ? 0 : channels == 2 ? 1 : channels == 4 ? 2 : 3;
}

/// A filter of channels output channels, its settings sent as the atom sends them, its inputs written by the test.
class FilterRig {
public:
    FilterRig(std::uint32_t channels, std::int32_t factor, std::int32_t nonlinearity, std::int32_t type,
              std::uint32_t inputChannels = 0)
        : mInput(BLOCK, inputChannels == 0 ? channels : inputChannels)
    {
        mFilter.reset(static_cast<SvfFilterAtomProcessor*>(
            engine::ProcessorCreatorSingleton<SvfFilterAtomProcessor>::instance().create(
                {0, {0, 25, 0, 0, 0, 26}, {channelCode(channels)}})));
        mFilter->connectInport(SvfFilterAtomProcessor::INPUT_INPORT, &mInput);
        mFilter->connectInport(SvfFilterAtomProcessor::FILTER_TYPE_INPORT, &mType);
        mFilter->connectInport(SvfFilterAtomProcessor::CUTOFF_INPORT, &mCutoff);
        mFilter->connectInport(SvfFilterAtomProcessor::GAIN_INPORT, &mGain);
        mFilter->connectInport(SvfFilterAtomProcessor::RESONANCE_INPORT, &mResonance);
        setType(type);
        message(SvfFilterAtomProcessor::OVERSAMPLING_MESSAGE, factor);
        message(SvfFilterAtomProcessor::NONLINEARITY_MESSAGE, nonlinearity);
        setControls(1000.0f, 1.0f);
        mGain.getBuffer()->setConstant(1.0f);
        mContext.sampleRate = RATE;
        mContext.inverseSampleRate = 1.0 / RATE;
        mContext.blockFrames = BLOCK;
    }

    void message(std::uint32_t id, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        mFilter->handleMessage(id, &arguments);
    }
    void setClipGain(float gain)
    {
        engine::Arguments arguments;
        arguments.addFloat(gain);
        mFilter->handleMessage(SvfFilterAtomProcessor::CLIP_GAIN_MESSAGE, &arguments);
    }
    /// The filter value from the next block on.
    void setType(std::int32_t type)
    {
        auto* events = mType.getEvents<engine::IntEvent>();
        events->clear();
        events->add({engine::CARRIED_VALUE_TIME, type});
    }
    void setControls(float cutoff, float resonance)
    {
        mCutoff.getBuffer()->setConstant(cutoff);
        mResonance.getBuffer()->setConstant(resonance);
    }
    void setGain(float gain) { mGain.getBuffer()->setConstant(gain); }
    /// The gain input's own buffer, to fill per sample (stride 1) or as a constant of its own.
    engine::AudioBuffer& gain() { return *mGain.getBuffer(); }
    /// Connects the gain input to another outport, one of more channels.
    void connectGain(engine::AudioOutport* gain) { mFilter->connectInport(SvfFilterAtomProcessor::GAIN_INPORT, gain); }
    SvfFilterAtomProcessor& filter() { return *mFilter; }
    engine::Context& context() { return mContext; }
    engine::AudioBuffer& input() { return *mInput.getBuffer(); }
    const engine::AudioBuffer& output() const
    {
        return *static_cast<const engine::AudioBuffer*>(mFilter->getOutport(0)->getOwnBuffer());
    }
    std::vector<float> state() const
    {
        return {mFilter->getFilterState(), mFilter->getFilterState() + SvfFilterAtomProcessor::STATE_FLOATS};
    }

    /// Runs one block of the frames (interleaved, input channels each) and answers the output frames.
    std::vector<float> run(const std::vector<float>& frames)
    {
        engine::AudioBuffer& input = *mInput.getBuffer();
        const auto channels = static_cast<std::uint32_t>(input.getChannelCount());
        mContext.blockFrames = static_cast<std::uint32_t>(frames.size() / channels);
        if (!frames.empty()) {
            std::memcpy(input.getSamples(), frames.data(), frames.size() * sizeof(float));
        }
        input.setStride(static_cast<std::int32_t>(channels));
        return runAsIs();
    }
    /// Runs one block of blockFrames frames on the input as the test left it (a constant one, say).
    std::vector<float> runAsIs()
    {
        const engine::RealtimeFloatScope flushed(engine::FloatControlWord::FLUSH_TO_ZERO |
                                                 engine::FloatControlWord::DENORMALS_ARE_ZERO);
        mFilter->runIfChosen(&mContext);
        const auto outputChannels = static_cast<std::size_t>(output().getChannelCount());
        const std::size_t frames = output().isConstant() ? 1 : mContext.blockFrames;
        return {output().getSamples(), output().getSamples() + frames * outputChannels};
    }
    /// A signal of the input's channels through the filter, block after block.
    std::vector<float> runLong(const std::vector<float>& signal)
    {
        const auto step = std::size_t{BLOCK} * static_cast<std::size_t>(mInput.getBuffer()->getChannelCount());
        std::vector<float> out;
        for (std::size_t start = 0; start < signal.size(); start += step) {
            const std::vector<float> block(signal.begin() + static_cast<std::ptrdiff_t>(start),
                                           signal.begin() +
                                               static_cast<std::ptrdiff_t>(std::min(signal.size(), start + step)));
            const std::vector<float> filtered = run(block);
            out.insert(out.end(), filtered.begin(), filtered.end());
        }
        return out;
    }

private:
    engine::tests::TestEngine mEngine{BLOCK, RATE};
    engine::AudioOutport mInput;
    engine::AudioOutport mCutoff{BLOCK, 1};
    engine::AudioOutport mGain{BLOCK, 1};
    engine::AudioOutport mResonance{BLOCK, 1};
    engine::DiscreteParameterOutport mType{std::make_unique<engine::EventBuffer<engine::IntEvent>>(4)};
    std::unique_ptr<SvfFilterAtomProcessor> mFilter;
    engine::Context mContext;
};

/// The amplitude and phase of a mono filter's steady-state output for a sine of f: least squares over the second
/// half of a second.
inline std::complex<double> measuredResponse(FilterRig& rig, double f)
{
    const std::size_t length = 48000;
    std::vector<float> signal(length);
    for (std::size_t n = 0; n < length; ++n) {
        signal[n] = static_cast<float>(std::sin(2.0 * M_PI * f * static_cast<double>(n) / RATE));
    }
    const std::vector<float> out = rig.runLong(signal);
    double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
    for (std::size_t n = length / 2; n < length; ++n) {
        const double phase = 2.0 * M_PI * f * static_cast<double>(n) / RATE;
        const double sn = std::sin(phase), cs = std::cos(phase);
        ss += sn * sn, sc += sn * cs, cc += cs * cs, ys += out[n] * sn, yc += out[n] * cs;
    }
    const double det = ss * cc - sc * sc;
    const double inPhase = (ys * cc - yc * sc) / det;
    const double quadrature = (yc * ss - ys * sc) / det;
    // y = A sin(φ + θ) = A cos θ sin φ + A sin θ cos φ.
    return {inPhase, quadrature};
}

/// One block of a loop's inputs, drawn from random: audio of inputChannels in −1 to 1, per-frame g, k, a, L and m
/// in 0.01 to 0.6 and a two-channel gain in 0 to 4.
struct LoopBlock {
    LoopBlock(std::mt19937& random, std::uint32_t frameCount, std::uint32_t channels)
        : frames(frameCount), inputChannels(channels), input(std::size_t{frameCount} * channels + 4)
    {
        std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
        std::uniform_real_distribution<float> coefficient(0.01f, 0.6f);
        std::uniform_real_distribution<float> level(0.0f, 4.0f);
        for (float& x : input) x = audio(random);
        for (std::vector<float>* values : {&g, &k, &a, &limit, &mix}) {
            values->resize(frames + 8);
            for (float& x : *values) x = coefficient(random);
        }
        gain.resize(std::size_t{frames} * 2 + 8);
        for (float& x : gain) x = level(random);
    }

    /// The run of this block into output (outputChannels a frame) and the state.
    engine::SvfRun runInto(float* output, std::uint32_t outputChannels, float* state) const
    {
        engine::SvfRun run;
        run.input = input.data();
        run.inputStride = inputChannels;
        run.inputChannels = inputChannels;
        run.output = output;
        run.outputChannels = outputChannels;
        run.g = g.data(), run.gStride = 1;
        run.k = k.data(), run.kStride = 1;
        run.a = a.data(), run.aStride = 1;
        run.limit = limit.data(), run.limitStride = 1;
        run.mix = mix.data(), run.mixStride = 1;
        run.gain = gain.data(), run.gainStride = 2;
        run.state = state;
        run.frames = frames;
        return run;
    }

    std::uint32_t frames;
    std::uint32_t inputChannels;
    std::vector<float> input;
    std::vector<float> g, k, a, limit, mix, gain;
};

} // namespace kst::common_atoms::svf_tests
