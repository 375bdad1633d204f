/*
 * Computes gains and levels sample by sample for the dynamics atoms. Each processor picks a member
 * function in chooseProcessFunc, and that choice is what lets process dereference its output
 * buffers without checking them again. Inputs go through audioOrZero, so a missing one reads as
 * zeros, and strides let the same loops read constant and per-frame buffers. The detector's level,
 * the compressor's gain and the gain computer's running range are the state that passes from one
 * block to the next. The gain computer also hands its range to the analysis slot of its owner
 * node.
 */
#include "engine/atoms/DynamicsAtomProcessors.h"

#include "engine/atoms/LfoPorts.h"
#include "engine/atoms/TransferFunctionAtomNode.h"

#include "engine/analysis/RecordAccess.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/GainComputerKernels.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/PortTypeCode.h"

#include "platform/ipp/IppMath.h"

#include <algorithm>
#include <cmath>

namespace kst::common_atoms {

namespace {

/// The float audio an inport reads; null when it reads none.
const engine::AudioBuffer* floatAudioOf(engine::Inport* inport) noexcept
{
    // dynamic_cast of a null pointer yields null, so callers may pass a null inport. A port of
    // another type ends the same way.
    auto* audio = dynamic_cast<engine::AudioInport*>(inport);
    const engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    // The kernels and loops here read raw floats, so a buffer with another sample size counts as
    // no audio at all.
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// The float audio of an inport, a mono constant 0 where it has none.
const engine::AudioBuffer& audioOrZero(engine::Inport* inport) noexcept
{
    // The result is never null, but it may be the buffer of the silent outport rather than one
    // belonging to this inport, so it is for reading only.
    const engine::AudioBuffer* buffer = floatAudioOf(inport);
    return buffer != nullptr ? *buffer : *engine::AudioOutport::getSilentOutport(1)->getBuffer();
}

engine::AudioBuffer* floatOutputOf(engine::Outport* outport) noexcept
{
    // The writable counterpart of floatAudioOf: null for a null port, a port of another type, no
    // buffer or samples that are not floats.
    auto* audio = dynamic_cast<engine::AudioOutport*>(outport);
    engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// The block's frames, at most what the output and every per-sample input hold.
std::uint32_t framesWithin(const engine::Context* context, const engine::AudioBuffer& output,
                           std::initializer_list<const engine::AudioBuffer*> inputs) noexcept
{
    // A negative capacity is raised to 0 before the cast, as it would otherwise turn into a huge
    // unsigned count. A block of 128 frames with an output capacity of 64 gives 64.
    std::uint32_t frames = std::min(context->blockFrames, static_cast<std::uint32_t>(std::max(output.getCapacity(), 0)));
    for (const engine::AudioBuffer* input : inputs) {
        // A constant buffer is read at stride 0, so its capacity does not limit the block.
        if (!input->isConstant()) {
            frames = std::min(frames, static_cast<std::uint32_t>(std::max(input->getCapacity(), 0)));
        }
    }
    return frames;
}

engine::GainComputerRun::Input inputOf(const engine::AudioBuffer& buffer) noexcept
{
    // The stride counts floats from one frame to the next, so channel 0 is read; a constant
    // buffer's stride of 0 repeats its first value.
    return {buffer.getSamples(), static_cast<std::uint32_t>(buffer.getStride())};
}

/// Whether a buffer is constant with exactly 0 on every channel.
bool isConstantZero(const engine::AudioBuffer& buffer) noexcept
{
    if (!buffer.isConstant()) {
        return false;
    }
    // A constant buffer keeps one value per channel in its first floats, and the clamp keeps the
    // scan within VECTOR_FLOATS of them.
    const auto channels = std::clamp(buffer.getChannelCount(), 1, static_cast<std::int32_t>(engine::AudioBuffer::VECTOR_FLOATS));
    for (std::int32_t channel = 0; channel < channels; ++channel) {
        // A negative zero passes as zero, while a NaN does not.
        if (buffer.getSamples()[channel] != 0.0f) {
            return false;
        }
    }
    return true;
}

void publishRange(void* slot, float minimum, float maximum) noexcept
{
    // The slot holds two adjacent floats, the minimum at byte 0 and the maximum at byte 4.
    core::storeField<float>(slot, 0, minimum);
    core::storeField<float>(slot, sizeof(float), maximum);
}

/// 0.1^(1 / x) in double precision of x = rate × time rounded to single precision; 0 for x = 0, where the value
/// follows at once.
double tenthPowerCoefficient(double rate, float time) noexcept
{
    // The power makes the distance to a target shrink to a tenth after x frames. At 48000 Hz and
    // 0.01 s, x is 480 and the coefficient about 0.9952.
    const auto x = static_cast<float>(rate * static_cast<double>(time));
    return x == 0.0f ? 0.0 : std::pow(static_cast<double>(0.1f), 1.0 / static_cast<double>(x));
}

} // namespace

// ---- transfer function family ------------------------------------------------------------------------------

TransferFunctionAtomProcessor::TransferFunctionAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    // A virtual call in a constructor does not reach overrides of derived classes, so a subclass
    // that overrides createPorts would not have its version run here.
    createPorts(layout);
}

engine::ProcessableAndProcessFunc TransferFunctionAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // An empty member function is chosen rather than an empty result, so unlike the gate gain
    // computer this processor does have a function to run.
    return engine::ProcessableAndProcessFunc::of(this, &TransferFunctionAtomProcessor::processNothing);
}

void TransferFunctionAtomProcessor::processNothing(const engine::Context*) {}

GateGainComputerAtomProcessor::GateGainComputerAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

// ---- dynamics gain computer --------------------------------------------------------------------------------

DynamicsGainComputerAtomProcessor::DynamicsGainComputerAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

void DynamicsGainComputerAtomProcessor::setOwner(engine::Processable* owner)
{
    core::DynamicPortsAtomProcessor::setOwner(owner);
    // An owner of another type leaves mNode null, which turns off publishing in both process and
    // stop.
    mNode = dynamic_cast<TransferFunctionAtomAtomNode*>(owner);
}

void DynamicsGainComputerAtomProcessor::stop()
{
    core::DynamicPortsAtomProcessor::stop();
    // Both the node and its slot can be absent, and then nothing is written.
    if (void* slot = mNode != nullptr ? mNode->getSlotAddress() : nullptr) {
        publishRange(slot, 0.0f, 0.0f);
    }
}

engine::ProcessableAndProcessFunc DynamicsGainComputerAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // process dereferences this output unchecked, so no function may be chosen without it.
    if (floatOutputOf(getOutport(0)) == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &DynamicsGainComputerAtomProcessor::process);
}

void DynamicsGainComputerAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *floatOutputOf(getOutport(0));
    const engine::AudioBuffer* inputs[INPORTS];
    for (std::uint32_t k = 0; k < INPORTS; ++k) {
        // A layout may have made fewer than INPORTS ports; the missing ones read as a constant 0
        // like unconnected ones.
        inputs[k] = &audioOrZero(k < getNumInports() ? getInport(k) : nullptr);
    }
    const std::uint32_t frames = framesWithin(context, output, {inputs[0], inputs[1], inputs[2], inputs[3],
                                                                 inputs[4], inputs[5], inputs[6]});
    // The kernel writes one float per frame, so the output is marked as per-frame mono data.
    output.setStride(1);

    const bool publishing = mNode != nullptr && mNode->isPublishing();
    // The kernel works on a copy that starts from the range of the earlier blocks; whether it is
    // kept is settled at the end.
    float range[2] = {mRunningMin, mRunningMax};
    engine::GainComputerRun run;
    run.level = inputOf(*inputs[0]);
    run.lowThreshold = inputOf(*inputs[1]);
    run.lowSlope = inputOf(*inputs[2]);
    run.lowKnee = inputOf(*inputs[3]);
    run.highThreshold = inputOf(*inputs[4]);
    run.highSlope = inputOf(*inputs[5]);
    run.highKnee = inputOf(*inputs[6]);
    run.output = output.getSamples();
    run.frames = frames;
    run.range = publishing ? range : nullptr;
    // The loop is picked anew for each block from whether the knees are constant and the slopes
    // are constant zeros. The argument order is low knee, high knee, low slope, high slope.
    const std::uint32_t slot = engine::gainComputerKernelSlot(inputs[3]->isConstant(), inputs[6]->isConstant(),
                                                              isConstantZero(*inputs[2]), isConstantZero(*inputs[5]));
    engine::gainComputerKernels().loops[slot](run);
    const float* exponents = output.getSamples();
    // The kernel leaves natural exponents, g × ln(10) / 20, which are turned into linear gain in
    // place: −6 dB is about −0.691 and becomes 0.501. At least 8 values are converted, so the
    // buffer needs room for 8 floats even when frames is smaller.
    ippsExp_32f_A21(exponents, output.getSamples(), static_cast<int>(std::max<std::uint32_t>(frames, 8)));

    // The reset comes before both early returns, so a block that publishes, or runs while nobody
    // listens, leaves a fresh range. Only the last two lines carry the range on.
    mRunningMin = RANGE_START_MIN;
    mRunningMax = RANGE_START_MAX;
    if (!publishing) {
        return;
    }
    void* slotAddress = mNode->getSlotAddress();
    // If earlier blocks spanned −30 to −12 and this one reaches −6, the slot gets −30 and −6.
    // Without a slot the range keeps growing until a later tick.
    if (context->displayTick && slotAddress != nullptr) {
        publishRange(slotAddress, range[0], range[1]);
        return;
    }
    mRunningMin = range[0];
    mRunningMax = range[1];
}

// ---- gain detector -----------------------------------------------------------------------------------------

GainDetectorAtomProcessor::GainDetectorAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    // The scratch buffers cover the oversampled block, and process limits its frames to their
    // capacity, so nothing is allocated while audio runs.
    const std::uint32_t frames = getBlockFrames(layout.oversamplingShift);
    mAttack.reset(engine::AudioBuffer::allocate(frames, 1));
    mRelease.reset(engine::AudioBuffer::allocate(frames, 1));
}

void GainDetectorAtomProcessor::onInportConnected(std::uint32_t index)
{
    core::DynamicPortsAtomProcessor::onInportConnected(index);
    // The mono or stereo choice depends on the connected buffer, so it has to be made again after
    // the base has handled the connection.
    updateProcessFunc(nullptr);
}

void GainDetectorAtomProcessor::onInportDisconnected(std::uint32_t index)
{
    core::DynamicPortsAtomProcessor::onInportDisconnected(index);
    updateProcessFunc(nullptr);
}

void GainDetectorAtomProcessor::stop()
{
    core::DynamicPortsAtomProcessor::stop();
    // Starts the next run from silence instead of decaying from the old level.
    mLevel = 0.0f;
}

engine::ProcessableAndProcessFunc GainDetectorAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    engine::AudioBuffer* output = floatOutputOf(getOutport(0));
    if (output == nullptr) {
        return {};
    }
    // No port, no connection and non-float audio all give 0 channels, and so end in the silent
    // branch below.
    const engine::AudioBuffer* input = getNumInports() > SIGNAL_INPORT ? floatAudioOf(getInport(SIGNAL_INPORT)) : nullptr;
    const std::int32_t channels = input != nullptr ? input->getChannelCount() : 0;
    if (channels == 1) {
        return engine::ProcessableAndProcessFunc::of(this, &GainDetectorAtomProcessor::processMono);
    }
    if (channels == 2) {
        return engine::ProcessableAndProcessFunc::of(this, &GainDetectorAtomProcessor::processStereo);
    }
    // Unconnected, or a count the detector does not read: the constant 0 of a silent input.
    output->setConstant(0.0f);
    return {};
}

void GainDetectorAtomProcessor::processMono(const engine::Context* context)
{
    process<false>(context);
}

void GainDetectorAtomProcessor::processStereo(const engine::Context* context)
{
    process<true>(context);
}

// The exponent 1 / (time × −rate) is formed first and then raised in place. At 48000 Hz and 0.01 s
// it is −1/480, giving about 0.9979. A time of 0 gives minus infinity and a coefficient of 0, so
// the level follows at once.
std::uint32_t GainDetectorAtomProcessor::coefficients(std::uint32_t inport, engine::AudioBuffer& scratch,
                                                      std::uint32_t frames, float rate) noexcept
{
    const engine::AudioBuffer& time = audioOrZero(getNumInports() > inport ? getInport(inport) : nullptr);
    const float* times = time.getSamples();
    float* values = scratch.getSamples();
    const auto stride = static_cast<std::uint32_t>(time.getStride());
    // A constant time needs one coefficient, which the returned stride of 0 then repeats for every
    // frame.
    const std::uint32_t count = stride == 0 ? 1 : frames;
    for (std::uint32_t frame = 0; frame < count; ++frame) {
        values[frame] = 1.0f / (times[frame * stride] * -rate);
    }
    // The count is raised to at least 8, so the scratch must hold 8 floats; results past count are
    // not used.
    ippsExp_32f_A11(values, values, static_cast<int>(std::max<std::uint32_t>(count, 8)));
    return stride == 0 ? 0 : 1;
}

// Expects a function chosen for the matching channel count, since the stereo form reads two floats
// per frame. The coefficients are computed before the loop, which then picks attack or release
// frame by frame.
template <bool STEREO>
void GainDetectorAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *floatOutputOf(getOutport(0));
    const engine::AudioBuffer& input = audioOrZero(getInport(SIGNAL_INPORT));
    const std::uint32_t frames =
        std::min({framesWithin(context, output, {&input}), static_cast<std::uint32_t>(mAttack->getCapacity())});
    const auto rate = static_cast<float>(context->sampleRate);
    const std::uint32_t attackStride = coefficients(ATTACK_INPORT, *mAttack, frames, rate);
    const std::uint32_t releaseStride = coefficients(RELEASE_INPORT, *mRelease, frames, rate);
    // chooseProcessFunc may have left this output constant, so per-frame stride is set again
    // before writing.
    output.setStride(1);

    auto* modeInport = getNumInports() > MODE_INPORT ? dynamic_cast<engine::DiscreteParameterInport*>(getInport(MODE_INPORT))
                                                     : nullptr;
    // The default of 0 means peak when the mode stream has no record.
    const bool meanSquare = modeInport != nullptr && lastValueOf<engine::IntEvent>(*modeInport, 0) == MEAN_SQUARE_MODE;

    const float* x = input.getSamples();
    const auto stride = static_cast<std::uint32_t>(input.getStride());
    const float* attack = mAttack->getSamples();
    const float* release = mRelease->getSamples();
    float* y = output.getSamples();
    float level = mLevel;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float* sample = x + frame * stride;
        float v;
        if constexpr (STEREO) {
            v = meanSquare ? (sample[0] * sample[0] + sample[1] * sample[1]) * 0.5f
                           : std::max(std::fabs(sample[0]), std::fabs(sample[1]));
        } else {
            v = meanSquare ? sample[0] * sample[0] : std::fabs(sample[0]);
        }
        const float c = v > level ? attack[frame * attackStride] : release[frame * releaseStride];
        // With c = 0.9 and a steady v of 1, a level of 0 goes to 0.1 and then 0.19.
        level = std::fma(c, level, v * (1.0f - c));
        y[frame] = level;
    }
    // Stored before the floor and the halving, which therefore touch only the output and not the
    // follower.
    mLevel = level;
    output.max(1e-15f, frames);
    // Halving follows the floor, so the smallest mean-square output is 5e−16 rather than 1e−15.
    if (meanSquare) {
        output.multiply(0.5f, frames);
    }
}

// ---- feedback compressor -----------------------------------------------------------------------------------

FeedbackCompressorAtomProcessor::FeedbackCompressorAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    const std::uint32_t frames = getBlockFrames(layout.oversamplingShift);
    for (std::uint32_t k = 0; k < OUTPORT_COUNT && k < layout.outportCodes.size(); ++k) {
        const std::uint32_t channels = engine::channelCountOfCode(layout.outportCodes[k]);
        // A code without audio channels leaves the port without a buffer, and chooseProcessFunc
        // then picks no function.
        if (channels != 0) {
            mOutputs[k].setBuffer(engine::AudioBuffer::allocate(frames, channels));
        }
    }
}

engine::Inport* FeedbackCompressorAtomProcessor::getInport(std::uint32_t index)
{
    return index < INPORT_COUNT ? &mInputs[index] : nullptr;
}

engine::Outport* FeedbackCompressorAtomProcessor::getOutport(std::uint32_t index)
{
    return index < OUTPORT_COUNT ? &mOutputs[index] : nullptr;
}

engine::ProcessableAndProcessFunc FeedbackCompressorAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    const engine::AudioBuffer* signal = mOutputs[0].getBuffer();
    if (signal == nullptr || mOutputs[1].getBuffer() == nullptr) {
        return {};
    }
    // Every count other than 1 takes the stereo path, which writes channels 0 and 1 of each output
    // frame.
    return signal->getChannelCount() == 1
               ? engine::ProcessableAndProcessFunc::of(this, &FeedbackCompressorAtomProcessor::processMono)
               : engine::ProcessableAndProcessFunc::of(this, &FeedbackCompressorAtomProcessor::processStereo);
}

namespace {

/// The compressor's frame: the threshold and amount at their strides, the block's two coefficients and the gain outport.
struct CompressorStep {
    const float* threshold;
    std::uint32_t thresholdStride;
    const float* amount;
    std::uint32_t amountStride;
    float attack;
    float release;
    float* gain;
    std::uint32_t gainStride;

    /// The gain outport's frame, then t moved towards the frame's target; answers t².
    float operator()(std::uint32_t frame, float level, float& t) const noexcept
    {
        // The gain outport gets t as it was before this frame, while the signal is scaled with the
        // updated t.
        gain[frame * gainStride] = t;
        const float e = t * level;
        const float h = threshold[frame * thresholdStride];
        const float k = amount[frame * amountStride];
        const float divisor = std::max({e, h, FeedbackCompressorAtomProcessor::DIVISOR_FLOOR});
        // Up to the threshold the divisor is h and the target is 1. With t = 1, level 0.5, h = 0.1
        // and k = 1 the target is 0.2; k = 0.5 moves it to 0.6.
        const float g = k * h / divisor + 1.0f - k;
        const float c = t > g ? attack : release;
        t = std::fma(c, t, (1.0f - c) * g);
        // Squaring makes the loop settle on the threshold: for k = 1 and a steady level of 0.5
        // over h = 0.1, t² ends at 0.2 and the output at 0.1.
        return t * t;
    }
};

/// The step of a block over the compressor's inputs, with the block's frames within every buffer it touches.
CompressorStep compressorStep(engine::AudioInport* inputs, const engine::Context* context, engine::AudioBuffer& out,
                              engine::AudioBuffer& gains, std::uint32_t& frames) noexcept
{
    using P = FeedbackCompressorAtomProcessor;
    const engine::AudioBuffer& threshold = audioOrZero(&inputs[P::THRESHOLD_INPORT]);
    const engine::AudioBuffer& amount = audioOrZero(&inputs[P::AMOUNT_INPORT]);
    // Attack and release are left out of the limit because only their first value is read. The
    // caller receives the result through frames.
    frames = std::min(framesWithin(context, out, {&audioOrZero(&inputs[P::SIGNAL_INPORT]), &threshold, &amount}),
                      static_cast<std::uint32_t>(std::max(gains.getCapacity(), 0)));
    const float attack = audioOrZero(&inputs[P::ATTACK_INPORT]).getSamples()[0];
    const float release = audioOrZero(&inputs[P::RELEASE_INPORT]).getSamples()[0];
    return {threshold.getSamples(),
            static_cast<std::uint32_t>(threshold.getStride()),
            amount.getSamples(),
            static_cast<std::uint32_t>(amount.getStride()),
            static_cast<float>(tenthPowerCoefficient(context->sampleRate, attack)),
            static_cast<float>(tenthPowerCoefficient(context->sampleRate, release)),
            gains.getSamples(),
            static_cast<std::uint32_t>(gains.getChannelCount())};
}

} // namespace

void FeedbackCompressorAtomProcessor::processMono(const engine::Context* context)
{
    process<false>(context);
}

void FeedbackCompressorAtomProcessor::processStereo(const engine::Context* context)
{
    process<true>(context);
}

// Frames must run in order, because each step needs the t that the previous one left. The state
// lives in a local during the loop and returns to mGain at the end.
template <bool STEREO>
void FeedbackCompressorAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& out = *mOutputs[0].getBuffer();
    engine::AudioBuffer& gains = *mOutputs[1].getBuffer();
    const engine::AudioBuffer& input = audioOrZero(&mInputs[SIGNAL_INPORT]);
    std::uint32_t frames = 0;
    const CompressorStep step = compressorStep(mInputs, context, out, gains, frames);
    const auto channels = static_cast<std::uint32_t>(out.getChannelCount());
    out.setStride(out.getChannelCount());
    gains.setStride(gains.getChannelCount());
    const float* x = input.getSamples();
    const auto stride = static_cast<std::uint32_t>(input.getStride());
    float* y = out.getSamples();
    float t = mGain;
    if constexpr (STEREO) {
        // The first two channels of each frame; a mono signal feeds both, a constant one holds its channels in
        // its first floats.
        const std::uint32_t right = input.getChannelCount() >= 2 ? 1 : 0;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            const float left = x[frame * stride];
            const float rightSample = x[frame * stride + right];
            const float squared = step(frame, (std::fabs(left) + std::fabs(rightSample)) * 0.5f, t);
            y[frame * channels] = left * squared;
            y[frame * channels + 1] = rightSample * squared;
        }
    } else {
        std::uint32_t frame = 0;
        // Four frames a round; t goes from frame to frame, so the rounds give the frame-by-frame results.
        for (; frame + 4 <= frames; frame += 4) {
            for (std::uint32_t k = frame; k < frame + 4; ++k) {
                const float sample = x[k * stride];
                y[k] = sample * step(k, std::fabs(sample), t);
            }
        }
        // The zero to three frames left over: 130 frames make 32 rounds and 2 single steps.
        for (; frame < frames; ++frame) {
            const float sample = x[frame * stride];
            y[frame] = sample * step(frame, std::fabs(sample), t);
        }
    }
    mGain = t;
}

} // namespace kst::common_atoms
