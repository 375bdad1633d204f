/*
 * Turns audio and control buffers into processed blocks for the small signal atoms. A constructor
 * makes the ports and the scratch, chooseProcessFunc checks the output buffer and answers either a
 * function matched to it or an empty one, and the chosen function then works without repeating
 * those checks. Except in the noise, each block fetches its inputs through the helpers below,
 * which replace missing ones by silence or 0. Phases, levels, filters and the seed live in
 * members, so a signal runs on across block borders.
 */
#include "engine/atoms/SignalAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SignalKernels.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"
#include "engine/graph/PortTypeCode.h"

#include "platform/ipp/IppMath.h"
#include "platform/ipp/IppRandom.h"
#include "platform/libc/Rand.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace kst::common_atoms {

namespace {

// The least number of coefficients that coefficients() writes, even when the time is constant or
// the block is shorter.
constexpr std::uint32_t VECTOR = engine::AudioBuffer::VECTOR_FLOATS;

// Only the first port's code counts. A layout without ports gives 0, for which laneFunc has no
// case, so such a processor runs nothing.
std::uint32_t firstChannels(const std::vector<std::int32_t>& codes) noexcept
{
    return codes.empty() ? 0 : engine::channelCountOfCode(codes[0]);
}

// The length follows the oversampling shift, so a processor at a higher rate has room for its
// longer block. Called from constructors only, which leaves the process functions free of
// allocation.
ScratchBuffer scratchFor(const engine::ProcessorPortLayout& layout, std::uint32_t channels)
{
    return ScratchBuffer(engine::AudioBuffer::allocate(engine::Processor::getBlockFrames(layout.oversamplingShift),
                                                       channels));
}

/// The float audio buffer that the inport reads, or null when there is none.
const engine::AudioBuffer* audioInput(engine::Inport* inport) noexcept
{
    // A null inport and a port of another kind both end as null here, because dynamic_cast answers
    // null for either.
    auto* audio = dynamic_cast<engine::AudioInport*>(inport);
    const engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    // Samples of another size must not be read through a float pointer, so such a buffer counts as
    // no input.
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// The float audio that the inport reads when it has the channel count, else silence of that count.
const engine::AudioBuffer* audioOrSilence(engine::Inport* inport, std::uint32_t channels) noexcept
{
    const engine::AudioBuffer* buffer = audioInput(inport);
    // A channel count that differs is not adapted: the caller gets silence and can use the result
    // without a null check.
    return buffer != nullptr && static_cast<std::uint32_t>(buffer->getChannelCount()) == channels
               ? buffer
               : engine::AudioOutport::getSilentOutport(channels)->getBuffer();
}

/// The float audio buffer of the outport with the given channel count, or null.
engine::AudioBuffer* audioOutput(engine::Outport* outport, std::uint32_t channels) noexcept
{
    // The process functions cast outport 0 without a check of their own; they rely on
    // chooseProcessFunc having tested the port, its buffer and the sample size first.
    auto* audio = dynamic_cast<engine::AudioOutport*>(outport);
    engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) &&
                   static_cast<std::uint32_t>(buffer->getChannelCount()) == channels
               ? buffer
               : nullptr;
}

/// The block's frames, at most what every buffer holds.
std::uint32_t framesOf(const engine::Context* context, std::initializer_list<const engine::AudioBuffer*> buffers)
{
    std::uint32_t frames = context->blockFrames;
    for (const engine::AudioBuffer* buffer : buffers) {
        // A constant buffer has one value for all frames, so its capacity must not shorten the
        // block.
        if (buffer != nullptr && !buffer->isConstant()) {
            // A negative capacity is raised to 0 before the conversion; as an unsigned number −1
            // would become 4294967295 and limit nothing.
            frames = std::min(frames, static_cast<std::uint32_t>(std::max(buffer->getCapacity(), 0)));
        }
    }
    return frames;
}

/// A control input's channel 0 as a mono buffer of its own values: the input itself when it is constant or
/// mono, else its first channel copied into scratch; a constant 0 when there is none.
const float* controlValues(const engine::AudioBuffer* input, engine::AudioBuffer& scratch, std::uint32_t frames,
                           std::uint32_t& stride) noexcept
{
    if (input == nullptr) {
        scratch.setConstant(0.0f);
        // Stride 0 tells the caller that element 0 holds for the whole block.
        stride = 0;
        return scratch.getSamples();
    }
    stride = static_cast<std::uint32_t>(input->getStride());
    // The pointer leads into the input's own buffer here, so callers write their results to
    // scratch and not through it.
    if (stride == 0) {
        return input->getSamples();
    }
    const float* samples = input->getSamples();
    float* copy = scratch.getSamples();
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // With stride 2, frames 0, 1 and 2 take samples 0, 2 and 4. A stride of 1 is copied as
        // well, so the values of a varying input lie in scratch, where the callers then rework
        // them in place.
        copy[frame] = samples[frame * stride];
    }
    stride = 1;
    return copy;
}

// The rate after oversampling: 48000 with a shift of 1 gives 96000. It is 0 when no engine is
// current or the rate is out of range.
std::uint32_t engineRate(std::uint8_t shift) noexcept
{
    const engine::Engine* running = engine::Engine::getCurrent();
    const double rate = running != nullptr ? running->getContext().sampleRate : 0.0;
    // The upper bound keeps the conversion within 32 bits, and a rate that is not a number fails
    // both comparisons. The mask keeps the shift below 32, since shifting by the full width is
    // undefined.
    return rate > 0.0 && rate < 4.0e9 ? static_cast<std::uint32_t>(rate) << (shift & 31u) : 0u;
}

// Binds the function for a fixed lane count, so process only sees 1, 2, 4 or 8. Any other count, 0
// and 3 among them, gives an empty function.
template <class P>
engine::ProcessableAndProcessFunc laneFunc(P* processor, std::uint32_t channels)
{
    switch (channels) {
    case 1: return engine::ProcessableAndProcessFunc::of(processor, &P::processMono);
    case 2: return engine::ProcessableAndProcessFunc::of(processor, &P::processStereo);
    case 4: return engine::ProcessableAndProcessFunc::of(processor, &P::processQuad);
    case 8: return engine::ProcessableAndProcessFunc::of(processor, &P::processOcta);
    default: return {};
    }
}

} // namespace

// ---- envelope follower -------------------------------------------------------------------------------------

EnvelopeFollowerProcessor::EnvelopeFollowerProcessor(const engine::ProcessorPortLayout& layout)
    : mChannelCount(firstChannels(layout.inportCodes)),
      mSampleRate(static_cast<float>(engineRate(layout.oversamplingShift)))
{
    createPorts(layout);
    // One channel is enough, as only channel 0 of a time input is used. Attack and release need
    // separate buffers because the kernel reads both in the same run.
    mAttack = scratchFor(layout, 1);
    mRelease = scratchFor(layout, 1);
}

engine::ProcessableAndProcessFunc EnvelopeFollowerProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // The channel count comes from the first inport, so the output has to match it; process writes
    // that many floats per frame.
    if (audioOutput(getOutport(0), mChannelCount) == nullptr) {
        return {};
    }
    return laneFunc(this, mChannelCount);
}

std::uint32_t EnvelopeFollowerProcessor::coefficients(std::uint32_t inport, engine::AudioBuffer& scratch,
                                                      std::uint32_t frames) noexcept
{
    // A layout without this port is treated like an unconnected one: the time is 0 and so is the
    // coefficient.
    const engine::AudioBuffer* time = getNumInports() > inport ? audioInput(getInport(inport)) : nullptr;
    std::uint32_t stride = 0;
    const float* times = controlValues(time, scratch, frames, stride);
    // One vector for a constant time. The per-frame times may be the scratch itself: each is read once, before
    // its slot is overwritten.
    const std::uint32_t count = stride == 0 ? VECTOR : std::max(frames, VECTOR);
    float* g = scratch.getSamples();
    // The minus sign goes into the rate so that one division gives the exponent: 0.01 s at 48000
    // gives 1 / (0.01 × −48000) = −1/480, and e to that is about 0.9979. A rate of 0 gives −∞ for
    // a finite positive time, hence the coefficient 0.
    const float negativeRate = -mSampleRate;
    for (std::uint32_t k = 0; k < count; ++k) {
        // Slots past the end of the block get time 0, so the padding holds defined coefficients.
        // Without a time input times[0] is g[0] itself: after the first pass it reads −∞ instead
        // of 0, which is still not above 0, so every slot ends the same.
        const float t = stride == 0 ? times[0] : k < frames ? times[k] : 0.0f;
        // A time not above 0 (or not a number) would give a coefficient above 1, with which the state never
        // stops growing, or NaN: e^−∞ = 0 instead, so the level follows x² at once.
        g[k] = t > 0.0f ? 1.0f / (t * negativeRate) : -std::numeric_limits<float>::infinity();
    }
    // Runs in place over the padded count, turning the exponents into coefficients and each −∞
    // into 0.
    ippsExp_32f_A11(g, g, static_cast<int>(count));
    return stride;
}

void EnvelopeFollowerProcessor::process(const engine::Context* context, std::uint32_t lanes)
{
    engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(getOutport(0))->getBuffer();
    const engine::AudioBuffer* input = audioOrSilence(getInport(AUDIO_INPORT), lanes);
    // The attack scratch stands for the release one too, since both are made from the same layout
    // with the same size.
    const std::uint32_t frames = framesOf(context, {&output, input, mAttack.get()});
    engine::EnvelopeFollowerRun run;
    run.input = input->getSamples();
    run.inputStride = static_cast<std::uint32_t>(input->getStride());
    run.attackStride = coefficients(ATTACK_INPORT, *mAttack, frames);
    run.attack = mAttack->getSamples();
    run.releaseStride = coefficients(RELEASE_INPORT, *mRelease, frames);
    run.release = mRelease->getSamples();
    run.output = output.getSamples();
    // Points at the member and not at a copy, so the levels the kernel leaves behind are where the
    // next block starts.
    run.state = mState;
    run.frames = frames;
    engine::signalKernels().envelopeFollower[engine::signalLaneSlot(lanes)](run);
    // Marks the output as interleaved frames, lanes floats apart. With a stride of 0 a reader such
    // as controlValues would take the first value for the whole block.
    output.setStride(static_cast<std::int32_t>(lanes));
}

// These wrappers give laneFunc functions that take nothing but the context; each number must agree
// with the case that binds it.
void EnvelopeFollowerProcessor::processMono(const engine::Context* context) { process(context, 1); }
void EnvelopeFollowerProcessor::processStereo(const engine::Context* context) { process(context, 2); }
void EnvelopeFollowerProcessor::processQuad(const engine::Context* context) { process(context, 4); }
void EnvelopeFollowerProcessor::processOcta(const engine::Context* context) { process(context, 8); }

// ---- slew-rate limiter -------------------------------------------------------------------------------------

SlewRateProcessor::SlewRateProcessor(const engine::ProcessorPortLayout& layout)
    : mChannelCount(firstChannels(layout.inportCodes))
{
    createPorts(layout);
    // Holds the cleaned rates as well as the copied ones. No sample rate is stored, because
    // process takes the frame time from the context of each block.
    mRate = scratchFor(layout, 1);
}

engine::ProcessableAndProcessFunc SlewRateProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (audioOutput(getOutport(0), mChannelCount) == nullptr) {
        return {};
    }
    return laneFunc(this, mChannelCount);
}

void SlewRateProcessor::stop()
{
    // Only a flag is set, as the input's first frame is not known until the next block. The flag
    // starts false, so a new processor begins from 0 and not from its input.
    mJump = true;
}

void SlewRateProcessor::process(const engine::Context* context, std::uint32_t lanes)
{
    engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(getOutport(0))->getBuffer();
    const engine::AudioBuffer* input = audioOrSilence(getInport(SIGNAL_INPORT), lanes);
    const engine::AudioBuffer* rate = getNumInports() > RATE_INPORT ? audioInput(getInport(RATE_INPORT)) : nullptr;
    const std::uint32_t frames = framesOf(context, {&output, input, rate, mRate.get()});
    // This has to come before the kernel reads mState: starting at the input's first frame, the
    // output has no old level to climb from.
    if (mJump) {
        std::copy(input->getSamples(), input->getSamples() + lanes, mState);
        mJump = false;
    }
    std::uint32_t rateStride = 0;
    const float* rates = controlValues(rate, *mRate, frames, rateStride);
    // Crossed limits (a negative rate) would let the output rise without end, and a NaN step passes the input
    // through: the magnitude counts, and NaN as 0.
    float* limited = mRate->getSamples();
    // A constant rate is cleaned once, in slot 0, and the kernel reads that slot for every frame
    // through stride 0.
    const std::uint32_t count = rateStride == 0 ? 1 : frames;
    for (std::uint32_t k = 0; k < count; ++k) {
        // A rate of −50 limits like 50. The result goes to the scratch, so a constant input's own
        // buffer stays unchanged.
        const float r = std::fabs(rates[k]);
        // Only a value that is not a number differs from itself.
        limited[k] = r == r ? r : 0.0f;
    }
    engine::SlewRateRun run;
    run.input = input->getSamples();
    run.inputStride = static_cast<std::uint32_t>(input->getStride());
    run.rate = limited;
    run.rateStride = rateStride;
    // The length of a frame in seconds: a rate of 480 per second at 48000 frames per second allows
    // a change of 0.01 per frame.
    run.step = static_cast<float>(context->inverseSampleRate);
    run.output = output.getSamples();
    run.state = mState;
    run.frames = frames;
    engine::signalKernels().slewRate[engine::signalLaneSlot(lanes)](run);
    output.setStride(static_cast<std::int32_t>(lanes));
}

void SlewRateProcessor::processMono(const engine::Context* context) { process(context, 1); }
void SlewRateProcessor::processStereo(const engine::Context* context) { process(context, 2); }
void SlewRateProcessor::processQuad(const engine::Context* context) { process(context, 4); }
void SlewRateProcessor::processOcta(const engine::Context* context) { process(context, 8); }

// ---- frequency shifter -------------------------------------------------------------------------------------

FrequencyShifterAtomProcessor::FrequencyShifterAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    // A phasor at −90 degrees; the steps are set before every use.
    mInputOscillator.setPhasor(0.0, -1.0);
    mOutputOscillator.setPhasor(0.0, -1.0);
    // The output decides the channel count here, not the input as in the follower and the limiter.
    const std::uint32_t channels = firstChannels(layout.outportCodes);
    if (channels == 1 || channels == 2) {
        mA = scratchFor(layout, channels);
        mB = scratchFor(layout, channels);
        // Only the mono path interleaves its two signals, so stereo does without this buffer.
        if (channels == 1) {
            mPair = scratchFor(layout, 2);
        }
    }
    // Set once for the case where no function is chosen, since nothing would write the output
    // afterwards.
    if (auto* output = dynamic_cast<engine::AudioOutport*>(getOutport(0)); output != nullptr && output->getBuffer()) {
        output->getBuffer()->setConstant(0.0f);
    }
}

engine::ProcessableAndProcessFunc FrequencyShifterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // The quadrature oscillators and filters take one or two channels; any other output stays silent.
    if (mA == nullptr) {
        return {};
    }
    // The scratch was sized for the layout's channel count, and the variant picked here has to fit
    // the actual buffer.
    if (audioOutput(getOutport(0), 2) != nullptr) {
        return engine::ProcessableAndProcessFunc::of(this, &FrequencyShifterAtomProcessor::processStereo);
    }
    if (audioOutput(getOutport(0), 1) != nullptr) {
        return engine::ProcessableAndProcessFunc::of(this, &FrequencyShifterAtomProcessor::processMono);
    }
    return {};
}

template <std::uint32_t CHANNELS>
void FrequencyShifterAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(getOutport(0))->getBuffer();
    const engine::AudioBuffer* input = audioOrSilence(getInport(AUDIO_INPORT), CHANNELS);
    const engine::AudioBuffer* shift = getNumInports() > SHIFT_INPORT ? audioInput(getInport(SHIFT_INPORT)) : nullptr;
    const std::uint32_t frames = framesOf(context, {&output, input, mA.get()});
    // The shift is sampled once per block: float c of the input's data is frame 0 of a stereo input, or the
    // constant's value.
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        // With one channel both oscillator channels get the same shift from element 0.
        const float f = shift != nullptr ? shift->getSamples()[CHANNELS == 2 ? channel : 0] : 0.0f;
        // Hertz to radians per frame: 100 Hz at 48000 gives about 0.0131.
        const double omega = static_cast<double>(f) * 2.0 * std::numbers::pi * context->inverseSampleRate;
        // The difference between the two rotations is the shift for either sign, and neither falls
        // below a quarter turn. For +0.0131 the output oscillator turns by π/2 + 0.0131 and the
        // input one by π/2; for −0.0131 the input one turns faster instead.
        mInputOscillator.setRotation(channel, std::numbers::pi / 2.0 - std::min(omega, 0.0));
        mOutputOscillator.setRotation(channel, std::numbers::pi / 2.0 + std::max(omega, 0.0));
    }
    // Done once per block, so that rounding from repeated rotations does not build up in the
    // phasors.
    mInputOscillator.normalise();
    mOutputOscillator.normalise();
    engine::AudioBuffer& a = *mA;
    engine::AudioBuffer& b = *mB;
    mInputOscillator.process(*input, a, b, frames);
    if constexpr (CHANNELS == 2) {
        // Each path keeps a filter of its own, so the two signals do not mix in one filter's
        // memory.
        mRealFilter.process(a, frames);
        mImaginaryFilter.process(b, frames);
    } else {
        engine::AudioBuffer& pair = *mPair;
        float* both = pair.getSamples();
        const float* real = a.getSamples();
        const float* imaginary = b.getSamples();
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            // Frame 3 puts its real part at index 6 and its imaginary part at index 7, as if they
            // were left and right.
            both[2 * frame] = real[frame];
            both[2 * frame + 1] = imaginary[frame];
        }
        // The filter gets only the buffer and a frame count, so the stride has to describe the
        // pairs before the call.
        pair.setStride(2);
        mRealFilter.process(pair, frames);
        // The second oscillator takes the two paths as separate buffers, so the filtered pairs are
        // taken apart again.
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            a.getSamples()[frame] = both[2 * frame];
            b.getSamples()[frame] = both[2 * frame + 1];
        }
    }
    mOutputOscillator.processInPlace(a, b, frames);
    // Multiplying by an oscillator splits a partial into two of half the height, as cos u · cos v
    // = ½ cos(u − v) + ½ cos(u + v). The low-pass keeps one of them, and the doubling restores the
    // level.
    output.addTwiceTo(a, b, frames);
}

void FrequencyShifterAtomProcessor::processMono(const engine::Context* context) { process<1>(context); }
void FrequencyShifterAtomProcessor::processStereo(const engine::Context* context) { process<2>(context); }

// ---- sine oscillator ---------------------------------------------------------------------------------------

SineOscillatorProcessor::SineOscillatorProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

engine::ProcessableAndProcessFunc SineOscillatorProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    auto* output = dynamic_cast<engine::AudioOutport*>(getOutport(0));
    // Any channel count will do, because process computes one sine and spreads it.
    if (output == nullptr || output->getBuffer() == nullptr || output->getBuffer()->getSampleSize() != sizeof(float)) {
        return {};
    }
    return mHighQuality ? engine::ProcessableAndProcessFunc::of(this, &SineOscillatorProcessor::processfHighQuality)
                        : engine::ProcessableAndProcessFunc::of(this, &SineOscillatorProcessor::processf);
}

void SineOscillatorProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // The count is tested before the tag, so argument 0 is only looked at when it exists. Other
    // messages change nothing.
    if (messageId != SET_HIGH_QUALITY_MESSAGE || arguments == nullptr || arguments->getCount() < 1 ||
        arguments->getTag(0) != engine::Arguments::BOOL) {
        return;
    }
    // The flag must be stored before the update, because chooseProcessFunc reads it to pick the
    // function.
    mHighQuality = arguments->getBool(0);
    updateProcessFunc(nullptr);
}

void SineOscillatorProcessor::process(const engine::Context* context, bool highQuality)
{
    engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(getOutport(0))->getBuffer();
    const engine::AudioBuffer* frequency = getNumInports() > FREQUENCY_INPORT
                                               ? audioInput(getInport(FREQUENCY_INPORT))
                                               : nullptr;
    // A missing frequency reads as silence, that is 0 Hz: the phase stands still and the output
    // holds its value.
    if (frequency == nullptr) {
        frequency = engine::AudioOutport::getSilentOutport(1)->getBuffer();
    }
    const auto channels = static_cast<std::uint32_t>(output.getChannelCount());
    const std::uint32_t frames = framesOf(context, {&output, frequency});
    engine::SineRun run;
    run.frequency = frequency->getSamples();
    run.frequencyStride = static_cast<std::uint32_t>(frequency->getStride());
    // Hertz to phase steps per frame, with 2^32 steps to a cycle: 440 Hz at 48000 gives about
    // 39370534.
    run.phaseScale = context->inverseSampleRate * 4294967296.0;
    run.output = output.getSamples();
    run.phase = static_cast<std::uint32_t>(mPhase);
    run.frames = frames;
    const bool constant = run.frequencyStride == 0;
    // The kernel answers the phase after the last frame, and keeping it joins the blocks without a
    // jump. Both qualities share it, so switching does not restart the wave.
    mPhase = static_cast<std::int32_t>(engine::signalKernels().sine[highQuality ? 1 : 0][constant ? 1 : 0](run));
    // A wider output gets the sine in every channel: spread the mono frames from the last, which never
    // overwrites one not yet read.
    if (channels > 1) {
        float* samples = output.getSamples();
        for (std::uint32_t frame = frames; frame-- > 0;) {
            // Copied first, because frame 0 writes over its own slot. With two channels, frame 3
            // reads index 3 and writes 6 and 7.
            const float value = samples[frame];
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                samples[frame * channels + channel] = value;
            }
        }
    }
    output.setStride(static_cast<std::int32_t>(channels));
}

void SineOscillatorProcessor::processf(const engine::Context* context) { process(context, false); }
void SineOscillatorProcessor::processfHighQuality(const engine::Context* context) { process(context, true); }

// ---- noise -------------------------------------------------------------------------------------------------

NoiseProcessor::NoiseProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(engine::Processor::getBlockFrames(layout.oversamplingShift), firstChannels(layout.outportCodes)),
      // Drawn here, on the document thread, in voice order: a render repeats whichever thread runs the voices.
      mSeed(static_cast<std::uint32_t>(platform::rand()))
{
}

// The noise has no inputs, so every index answers null.
engine::Inport* NoiseProcessor::getInport(std::uint32_t)
{
    return nullptr;
}

engine::Outport* NoiseProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessableAndProcessFunc NoiseProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // The process function uses the buffer unchecked, so a missing buffer, another sample size or
    // no channels has to be refused here.
    const engine::AudioBuffer* output = mOutput.getBuffer();
    return output != nullptr && output->getSampleSize() == sizeof(float) && output->getChannelCount() > 0
               ? engine::ProcessableAndProcessFunc::of(this, &NoiseProcessor::processf)
               : engine::ProcessableAndProcessFunc();
}

void NoiseProcessor::processf(const engine::Context* context)
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const std::uint32_t frames = framesOf(context, {&output});
    const auto channels = static_cast<std::uint32_t>(output.getChannelCount());
    output.setStride(static_cast<std::int32_t>(channels));
    // An empty block draws nothing and leaves the seed as it was.
    if (frames != 0) {
        unsigned int seed = mSeed;
        // One run fills all channels: 64 frames of 2 channels take 128 values, so the channels
        // differ from each other. The call advances the seed, which is stored back so that the
        // next block continues the sequence.
        ippsRandUniform_Direct_32f(output.getSamples(), static_cast<int>(frames * channels), -1.0f, 1.0f, &seed);
        mSeed = seed;
    }
}

} // namespace kst::common_atoms
