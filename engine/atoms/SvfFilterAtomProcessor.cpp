/*
 * Filters one voice with a resonant state-variable filter. The channel count, oversampling factor
 * and nonlinearity select a process function from a table, while filter type, clip gain and
 * resonance mode are plain fields that need no new selection. A kernel takes cleared scratch
 * buffers, fills them with coefficients for the block, describes input, output and state in a run,
 * and hands that to a loop chosen by svfLoop. Filter memory lives in mFilterState, which carries
 * over from block to block until it is cleared. Bell and shelf kernels copy the input through
 * instead when their gain is constantly one.
 */
#include "engine/atoms/SvfFilterAtomProcessor.h"

#include "engine/atoms/SvfFilterKernels.h"

#include "engine/processors/PortLayoutSupport.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include "platform/ipp/IppMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace kst::common_atoms {

namespace {

// These three sizes span the table of 3 × 4 × 5 = 60 process functions. They have to agree with
// the enums and with the per-factor arrays further down, since indices are computed from them.
constexpr std::int32_t LAYOUTS = 3;
constexpr std::int32_t FACTORS = 4;
constexpr std::int32_t NONLINEARITIES = 5;

std::uint32_t outputFrames(const engine::ProcessorPortLayout& layout)
{
    return engine::channelsOfFirst(layout.outportCodes) == 0
               ? 0
               : engine::Processor::getBlockFrames(layout.oversamplingShift);
}

/// The value byte of the stream's last event, null when it holds none.
const std::uint8_t* lastValueByte(const engine::DiscreteParameterInport& inport) noexcept
{
    // The count is made signed first, so an empty stream asks for index −1 instead of a huge
    // unsigned one. Callers take null as a sign to keep the value they have.
    const engine::EventBufferBase* events = inport.getBuffer();
    return events != nullptr ? engine::valueByteAt(inport, static_cast<std::int32_t>(events->getCount()) - 1)
                             : nullptr;
}

/// Copies frames frames of channels read at stride into the output's interleaved channels: the channels both
/// have, each channel from a mono input, 0 in the ones a wider output has beyond the input's.
void copyFrames(const engine::AudioBuffer& input, std::uint32_t stride, engine::AudioBuffer& output,
                std::uint32_t frames) noexcept
{
    const auto inputChannels = static_cast<std::uint32_t>(std::max(input.getChannelCount(), 0));
    const auto outputChannels = static_cast<std::uint32_t>(output.getChannelCount());
    const float* from = input.getSamples();
    float* to = output.getSamples();
    // Samples can be copied in one piece only when the input is packed exactly like the output.
    // With a single frame the stride does not matter, which lets a constant input with stride 0
    // take this path too.
    if (inputChannels == outputChannels && (stride == outputChannels || frames == 1)) {
        std::memcpy(to, from, sizeof(float) * std::size_t{frames} * outputChannels);
        return;
    }
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float* in = from + std::size_t{frame} * stride;
        float* out = to + std::size_t{frame} * outputChannels;
        for (std::uint32_t channel = 0; channel < outputChannels; ++channel) {
            out[channel] = channel < inputChannels ? in[channel] : (inputChannels == 1 ? in[0] : 0.0f);
        }
    }
}

} // namespace

// Turns decibels into an amplitude factor, 10 to the power of level / 20: 0 dB gives 1, −6 dB
// about 0.501 and 20 dB gives 10.
float SvfFilterAtomProcessor::clipGainOf(double clipLevel) noexcept
{
    return static_cast<float>(::exp10(clipLevel * 0.05));
}

template <SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
void SvfFilterAtomProcessor::processf(const engine::Context* context)
{
    driveBlock<SvfKernelTable<LAYOUT, FACTOR, NONLINEARITY>>(context);
}

engine::ProcessFunc SvfFilterAtomProcessor::processFunctionOf(SvfChannelLayout layout, std::int32_t factor,
                                                              SvfNonlinearity nonlinearity) noexcept
{
    // Indexed by layout, then factor − 1, then the nonlinearity's ordinal.
    static constexpr auto FUNCTIONS = []<std::size_t... INDICES>(std::index_sequence<INDICES...>) {
        // Undoes the index computed in the return below. Index 27 gives layout 27 / 20 = 1, factor
        // 27 / 5 % 4 + 1 = 2 and nonlinearity 27 % 5 = 2; going back, (1 × 4 + 1) × 5 + 2 = 27.
        // Changing the order on one side only would run the wrong function.
        return std::array<engine::ProcessFunc, sizeof...(INDICES)>{static_cast<engine::ProcessFunc>(
            &SvfFilterAtomProcessor::processf<static_cast<SvfChannelLayout>(INDICES / (FACTORS * NONLINEARITIES)),
                                              static_cast<std::int32_t>(INDICES / NONLINEARITIES % FACTORS) + 1,
                                              static_cast<SvfNonlinearity>(INDICES % NONLINEARITIES)>)...};
    }(std::make_index_sequence<LAYOUTS * FACTORS * NONLINEARITIES>{});
    const auto ordinal = static_cast<std::int32_t>(nonlinearity);
    // Factor and nonlinearity come from settings and are checked before they index the table. The
    // layout is not checked, so callers must pass one of the three enum values.
    if (factor < 1 || factor > FACTORS || ordinal < 0 || ordinal >= NONLINEARITIES) {
        return nullptr;
    }
    return FUNCTIONS[(static_cast<std::size_t>(layout) * FACTORS + static_cast<std::size_t>(factor - 1)) *
                         NONLINEARITIES +
                     static_cast<std::size_t>(ordinal)];
}

SvfFilterAtomProcessor::SvfFilterAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(outputFrames(layout), engine::channelsOfFirst(layout.outportCodes))
{
    // Goes through setSettings so that the clip gain and its reciprocal start out matched.
    setSettings(SvfFilterSettings{});
    // Scratch buffers have one channel and the output's capacity. They are allocated together or
    // not at all, which is why the kernels test just one of them for null.
    if (const engine::AudioBuffer* output = mOutput.getBuffer()) {
        for (auto& scratch : mScratch) {
            scratch.reset(engine::AudioBuffer::allocate(static_cast<std::uint32_t>(output->getCapacity()), 1));
        }
    }
}

// Stores the values without choosing a process function, unlike handleMessage. A factor or
// nonlinearity set here therefore counts only from the next choice on, which suits a processor
// that is still being set up.
void SvfFilterAtomProcessor::setSettings(const SvfFilterSettings& settings) noexcept
{
    mNonlinearity = settings.nonlinearity;
    mResonanceMode = settings.resonanceMode;
    mOversampling = settings.oversampling;
    setClipGain(settings.clipGain);
}

engine::Inport* SvfFilterAtomProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case INPUT_INPORT: return &mInput;
    case FILTER_TYPE_INPORT: return &mFilterTypeInput;
    case CUTOFF_INPORT: return &mCutoff;
    case GAIN_INPORT: return &mGain;
    case RESONANCE_INPORT: return &mResonance;
    case ACTIVE_INPORT: return &mActiveInput;
    default: return nullptr;
    }
}

engine::Outport* SvfFilterAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

bool SvfFilterAtomProcessor::isInportOptional(std::uint32_t index) const
{
    return index == ACTIVE_INPORT;
}

// Messages without an argument are ignored. Factor and nonlinearity are compiled into the process
// function, so those cases break out of the switch to have it chosen again; clip gain and
// resonance mode are read while coefficients are computed, so storing them is enough.
void SvfFilterAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    switch (messageId) {
    case OVERSAMPLING_MESSAGE: mOversampling = arguments->getInt32(0); break;
    case NONLINEARITY_MESSAGE: mNonlinearity = arguments->getInt32(0); break;
    case CLIP_GAIN_MESSAGE: setClipGain(arguments->getFloat(0)); return;
    case RESONANCE_MODE_MESSAGE: mResonanceMode = arguments->getInt32(0); return;
    default: return;
    }
    updateProcessFunc(nullptr);
    // Nothing runs now to overwrite the last block, which readers would otherwise hear again in every block.
    if (getProcessFunc().isNull()) {
        if (engine::AudioBuffer* output = mOutput.getBuffer()) {
            output->setConstant(0.0f);
        }
    }
}

void SvfFilterAtomProcessor::start()
{
    // Without this the filter would go on ringing from whatever it played before the start.
    clearState();
}

engine::ProcessableAndProcessFunc SvfFilterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    const engine::AudioBuffer* output = mOutput.getBuffer();
    if (output == nullptr) {
        return {};
    }
    const std::int32_t channels = output->getChannelCount();
    // Any channel count other than 2 or 4 is treated as one channel.
    const SvfChannelLayout layout = channels == 4   ? SvfChannelLayout::FOUR_CHANNELS
                                    : channels == 2 ? SvfChannelLayout::TWO_CHANNELS
                                                    : SvfChannelLayout::ONE_CHANNEL;
    // Bad values are handled in two ways: a nonlinearity outside 1 to 4 falls back to NONE and
    // still filters, whereas a factor outside 1 to 4 finds no function and leaves the processor
    // with nothing to run.
    const SvfNonlinearity nonlinearity = mNonlinearity >= 1 && mNonlinearity < NONLINEARITIES
                                             ? static_cast<SvfNonlinearity>(mNonlinearity)
                                             : SvfNonlinearity::NONE;
    const engine::ProcessFunc function = processFunctionOf(layout, mOversampling, nonlinearity);
    return function != nullptr ? engine::ProcessableAndProcessFunc(this, function)
                               : engine::ProcessableAndProcessFunc();
}

void SvfFilterAtomProcessor::readDiscreteInputs() noexcept
{
    // An unconnected switch means on. A connected one without an event keeps its last state, as
    // does the filter type below, so values persist over blocks in which nothing changes.
    if (!mActiveInput.isConnected()) {
        mActive = true;
    } else if (const std::uint8_t* value = lastValueByte(mActiveInput)) {
        mActive = *value != 0;
    }
    if (const std::uint8_t* value = lastValueByte(mFilterTypeInput)) {
        std::memcpy(&mFilterType, value, sizeof(mFilterType));
    }
}

void SvfFilterAtomProcessor::passThrough(const engine::Context* context) noexcept
{
    engine::AudioBuffer* output = mOutput.getBuffer();
    if (output == nullptr) {
        return;
    }
    const engine::AudioBuffer* connected = mInput.getBuffer();
    const engine::AudioBuffer& input =
        connected != nullptr ? *connected : *engine::AudioOutport::getSilentOutport(1)->getBuffer();
    const auto outputChannels = static_cast<std::uint32_t>(output->getChannelCount());
    // A constant input needs just one frame. It is repeated across the first vector, so two
    // channels end up as L R L R, and the output is marked constant by a stride of 0 so that
    // readers can take the short path as well.
    if (input.isConstant()) {
        copyFrames(input, 0, *output, 1);
        float* samples = output->getSamples();
        if (outputChannels == 1) {
            // As a constant buffer holds its value: −0 is +0.
            std::fill(samples, samples + engine::AudioBuffer::VECTOR_FLOATS, samples[0] + 0.0f);
        }
        for (std::uint32_t k = outputChannels; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
            samples[k] = samples[k - outputChannels];
        }
        output->setStride(0);
        return;
    }
    // A varying input must not be read past its own capacity, nor the output written past its own,
    // whatever the block length says.
    const std::uint32_t frames =
        std::min({context->blockFrames, static_cast<std::uint32_t>(std::max(output->getCapacity(), 0)),
                  static_cast<std::uint32_t>(std::max(input.getCapacity(), 0))});
    copyFrames(input, static_cast<std::uint32_t>(input.getStride()), *output, frames);
    // Needed even when the copy looks complete: an earlier constant block may have left a stride
    // of 0 here.
    output->setStride(static_cast<std::int32_t>(outputChannels));
}

bool SvfFilterAtomProcessor::isStateFinite() const noexcept
{
    // x × 0 is NaN exactly for a NaN or an infinity, and the sum keeps it: one test without a branch per float.
    float probe = 0.0f;
    for (const float value : mFilterState) {
        probe += value * 0.0f;
    }
    // Only a NaN differs from itself. Build options that assume there are no NaNs, such as
    // -ffast-math, would let this be folded to true and disable the check.
    return probe == probe;
}

void SvfFilterAtomProcessor::clearState() noexcept
{
    std::fill(std::begin(mFilterState), std::end(mFilterState), 0.0f);
}

// Both fields must change together: computeLimit uses the reciprocal, so writing mClipGain alone
// would leave the limit at the old level.
void SvfFilterAtomProcessor::setClipGain(float gain) noexcept
{
    mClipGain = gain;
    mInverseClipGain = 1.0f / gain;
}

// Drops the samples and stride that the last block left, so each kernel starts from a constant 0.
// Returns null when the constructor had no output to size the scratch by.
engine::AudioBuffer* SvfFilterAtomProcessor::freshScratch(Scratch which) noexcept
{
    engine::AudioBuffer* scratch = mScratch[which].get();
    if (scratch != nullptr) {
        scratch->setConstant(0.0f);
    }
    return scratch;
}

const engine::AudioBuffer& SvfFilterAtomProcessor::inputBuffer() const noexcept
{
    const engine::AudioBuffer* connected = mInput.getBuffer();
    return connected != nullptr ? *connected : *engine::AudioOutport::getSilentOutport(1)->getBuffer();
}

// Gives a control as one channel, taking the first channel of a wider buffer. Each control has its
// own copy slot (0 cutoff, 1 resonance, 2 gain), so several can be in use at once; the returned
// reference holds until the same slot is used again. A buffer that is mono already is returned
// itself, without copying.
const engine::AudioBuffer& SvfFilterAtomProcessor::monoInput(const engine::AudioInport& inport, std::uint32_t copy,
                                                              std::uint32_t frames) noexcept
{
    const engine::AudioBuffer* connected = inport.getBuffer();
    const engine::AudioBuffer& buffer =
        connected != nullptr ? *connected : *engine::AudioOutport::getSilentOutport(1)->getBuffer();
    engine::AudioBuffer* mono = mScratch[SCRATCH_COUNT + copy].get();
    if (buffer.getChannelCount() == 1 || mono == nullptr) {
        return buffer;
    }
    // A wider buffer laid into a one-channel scratch would fill it channels times over.
    const float* from = buffer.getSamples();
    // Kept constant rather than expanded, so the coefficient steps that follow can work on a
    // single vector.
    if (buffer.isConstant()) {
        mono->setConstant(from[0]);
        return *mono;
    }
    const auto stride = static_cast<std::size_t>(buffer.getStride());
    const std::uint32_t count = std::min({frames, static_cast<std::uint32_t>(std::max(mono->getCapacity(), 0)),
                                          static_cast<std::uint32_t>(std::max(buffer.getCapacity(), 0))});
    float* to = mono->getSamples();
    for (std::uint32_t frame = 0; frame < count; ++frame) {
        // The stride skips the other channels: with interleaved stereo this reads samples 0, 2, 4
        // and so on.
        to[frame] = from[frame * stride];
    }
    mono->setStride(1);
    return *mono;
}

namespace {

constexpr double PI = 3.141592653589793;
/// The angle limit of each factor, 0.495 π / factor in single precision (factor 3 the quotient of factor 1's).
constexpr float ANGLE_LIMITS[] = {1.5550884f, 0.7775442f, 0.51836282f, 0.3887721f};
/// The factors' reciprocals; 1/3 as the single-precision value widened.
constexpr double ANGLE_FACTORS[] = {1.0, 0.5, static_cast<double>(1.0f / 3.0f), 0.25};
/// The bell's smallest gain, −120 dB.
constexpr float MIN_BELL_GAIN = 1.0e-6f;

} // namespace

// Computes g = tan(π × cutoff / (rate × FACTOR)), the integrator gain of the filter. At an
// inverseSampleRate of 1/48000 and factor 1, a cutoff of 1000 gives an angle of 0.06545 and g of
// about 0.0655; factor 2 halves the angle, because the loop runs two steps per frame.
template <std::int32_t FACTOR>
void SvfFilterAtomProcessor::computeAngle(const engine::Context* context, std::uint32_t frames,
                                          engine::AudioBuffer& g) noexcept
{
    static_assert(FACTOR >= 1 && FACTOR <= 4);
    const double period = context->inverseSampleRate;
    const double scale = FACTOR == 1 ? period * PI : period * ANGLE_FACTORS[FACTOR - 1] * PI;
    g.multiplyTo(monoInput(mCutoff, 0, frames), static_cast<float>(scale), frames);
    // Stops the angle short of π/2, where the tangent goes to infinity. As the limit shrinks with
    // the factor just as the angle does, the highest cutoff is 0.495 of the rate for each factor,
    // 23760 at 48000; for factor 1 g then tops out near 63.7.
    g.min(ANGLE_LIMITS[FACTOR - 1], frames);
    // Below 0 the tangent is negative and the poles leave the unit circle.
    g.max(0.0f, frames);
    // A constant buffer repeats its value over a whole vector, so the tangent has to cover all of
    // that vector and not just the first float.
    const std::uint32_t count = std::max(g.isConstant() ? 1u : frames, engine::AudioBuffer::VECTOR_FLOATS);
    // Works in place. The A11 variant of the IPP tangent gives up precision for speed, with about
    // 11 correct bits.
    ippsTan_32f_A11(g.getSamples(), g.getSamples(), static_cast<int>(count));
}

// In mode 0 the inport is a resonance and the damping is its reciprocal, with the resonance held
// to at least 0.1: 0.5 gives 2, and 0.02 gives 10 rather than 50. In other modes the inport is the
// damping itself and k stays untouched, so callers must use the returned buffer and not k.
const engine::AudioBuffer& SvfFilterAtomProcessor::computeDamping(std::uint32_t frames, engine::AudioBuffer& k) noexcept
{
    const engine::AudioBuffer& resonance = monoInput(mResonance, 1, frames);
    if (mResonanceMode != 0) {
        return resonance;
    }
    k.maxWithTenthTo(resonance, frames);
    k.reciprocal(frames);
    return k;
}

// Builds a = g / (1 + g × (g + k)) in place, one operation per line, which solves the filter's
// feedback without a delay. With g = 0.5 and k = 1 the steps give 1.5, 0.75, 1.75, 0.5714 and
// finally 0.2857. g and k are only read, and a must be a different buffer from both.
void SvfFilterAtomProcessor::computeBandGain(std::uint32_t frames, const engine::AudioBuffer& g,
                                             const engine::AudioBuffer& k, engine::AudioBuffer& a) noexcept
{
    a.addTo(g, k, frames);
    a.multiply(g, frames);
    a.add(1.0f, frames);
    a.reciprocal(frames);
    a.multiply(g, frames);
}

// Builds max(1 − k, 0.1) × 0.1 × g / clip gain. With k = 0.2, g = 0.5 and a clip gain of 2 this is
// 0.8 × 0.05 × 0.5 = 0.02. The floor of 0.1 takes over once k exceeds 0.9, so heavy damping cannot
// bring the limit to zero or below.
void SvfFilterAtomProcessor::computeLimit(std::uint32_t frames, const engine::AudioBuffer& g,
                                          const engine::AudioBuffer& k, engine::AudioBuffer& limit) const noexcept
{
    limit.subtractFromTo(k, 1.0f, frames);
    limit.max(0.1f, frames);
    limit.multiply(0.1f * mInverseClipGain, frames);
    limit.multiply(g, frames);
}

// The order matters: the band gain needs both the finished g and the damping. The damping is
// returned because it may be the resonance input itself instead of k.
template <std::int32_t FACTOR>
const engine::AudioBuffer& SvfFilterAtomProcessor::computeCoefficients(const engine::Context* context,
                                                                       std::uint32_t frames, engine::AudioBuffer& g,
                                                                       engine::AudioBuffer& k,
                                                                       engine::AudioBuffer& a) noexcept
{
    computeAngle<FACTOR>(context, frames, g);
    const engine::AudioBuffer& damping = computeDamping(frames, k);
    computeBandGain(frames, g, damping, a);
    return damping;
}

// Adds the limit last, as it is derived from g and from the damping actually in use.
template <std::int32_t FACTOR>
const engine::AudioBuffer& SvfFilterAtomProcessor::computeLimitedCoefficients(
    const engine::Context* context, std::uint32_t frames, engine::AudioBuffer& g, engine::AudioBuffer& k,
    engine::AudioBuffer& a, engine::AudioBuffer& limit) noexcept
{
    const engine::AudioBuffer& damping = computeCoefficients<FACTOR>(context, frames, g, k, a);
    computeLimit(frames, g, damping, limit);
    return damping;
}

// Sets k = 1 / (Q × √G) and m = (G − 1) × k, where Q is the resonance held to at least 0.1 and G
// the gain. With Q = 0.5 and G = 4, k is 1 / √(0.25 × 4) = 1 and m is 3. The resonance mode is not
// consulted here, so the inport counts as a resonance in both modes.
const engine::AudioBuffer& SvfFilterAtomProcessor::computeBellCoefficients(const engine::Context* context,
                                                                           std::uint32_t frames,
                                                                           engine::AudioBuffer& g,
                                                                           engine::AudioBuffer& k,
                                                                           engine::AudioBuffer& a,
                                                                           engine::AudioBuffer& m) noexcept
{
    computeAngle<1>(context, frames, g);
    // G in m first, floored at −120 dB (a NaN too): at 0 k and m would be infinite and m·x never finite, so the
    // guard would clear the state and play the block dry where a full cut was asked for.
    m.addTo(monoInput(mGain, 2, frames), 0.0f, frames);
    m.max(MIN_BELL_GAIN, frames);
    k.maxWithTenthTo(monoInput(mResonance, 1, frames), frames);
    k.powerOf(2, frames);
    k.multiply(m, frames);
    k.reciprocalSqrt(frames);
    computeBandGain(frames, g, k, a);
    // Until this point m holds G itself, which k was computed from; turning it into the mix factor
    // any earlier would spoil k.
    m.add(-1.0f, frames);
    m.multiply(k, frames);
    return k;
}

const engine::AudioBuffer& SvfFilterAtomProcessor::computeLimitedBellCoefficients(
    const engine::Context* context, std::uint32_t frames, engine::AudioBuffer& g, engine::AudioBuffer& k,
    engine::AudioBuffer& a, engine::AudioBuffer& m, engine::AudioBuffer& limit) noexcept
{
    computeBellCoefficients(context, frames, g, k, a, m);
    computeLimit(frames, g, k, limit);
    return k;
}

// Same formula as computeBandGain with the damping fixed at 1, so the resonance inport has no part
// in a shelf. The gain is not folded in either; the shelf kernel passes it to the loop on its own.
template <std::int32_t FACTOR>
void SvfFilterAtomProcessor::computeShelfCoefficients(const engine::Context* context, std::uint32_t frames,
                                                      engine::AudioBuffer& g, engine::AudioBuffer& a) noexcept
{
    computeAngle<FACTOR>(context, frames, g);
    a.addTo(g, 1.0f, frames);
    a.multiply(g, frames);
    a.add(1.0f, frames);
    a.reciprocal(frames);
    a.multiply(g, frames);
}

// Answers only for a connected, constant gain. A varying gain counts as not unity even if it
// happens to be 1 in each frame, and an unconnected one reads as silence, not as 1.
bool SvfFilterAtomProcessor::isUnityGain() const noexcept
{
    const engine::AudioBuffer* gain = mGain.getBuffer();
    if (gain == nullptr || !gain->isConstant()) {
        return false;
    }
    // A constant buffer holds its frame in the first vector, so no more channels than that are read.
    const auto channels = std::min(static_cast<std::uint32_t>(std::max(gain->getChannelCount(), 1)),
                                   engine::AudioBuffer::VECTOR_FLOATS);
    const float* values = gain->getSamples();
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        std::uint32_t bits;
        std::memcpy(&bits, values + channel, sizeof(bits));
        // The bits of 1.0f are 0x3F800000, so this accepts the five floats from two steps below 1
        // to two steps above. The subtraction is unsigned: anything smaller wraps to a large
        // number and fails the same single comparison.
        if (bits - 0x3F7FFFFEu >= 5u) {
            return false;
        }
    }
    return true;
}

engine::SvfRun SvfFilterAtomProcessor::startRun(const engine::Context* context, engine::AudioBuffer& output) noexcept
{
    const engine::AudioBuffer& input = inputBuffer();
    std::uint32_t frames = std::min(context->blockFrames, static_cast<std::uint32_t>(std::max(output.getCapacity(), 0)));
    // A constant input holds one frame read at stride 0, so its capacity says nothing about how
    // many frames it can supply.
    if (!input.isConstant()) {
        frames = std::min(frames, static_cast<std::uint32_t>(std::max(input.getCapacity(), 0)));
    }
    const auto outputChannels = static_cast<std::uint32_t>(output.getChannelCount());
    output.setStride(static_cast<std::int32_t>(outputChannels));
    engine::SvfRun run;
    run.input = input.getSamples();
    run.inputStride = static_cast<std::uint32_t>(input.getStride());
    run.inputChannels = static_cast<std::uint32_t>(std::max(input.getChannelCount(), 1));
    run.output = output.getSamples();
    run.outputChannels = outputChannels;
    run.state = mFilterState;
    run.frames = frames;
    return run;
}

namespace {

constexpr std::uint32_t lanesOf(SvfChannelLayout layout) noexcept
{
    return layout == SvfChannelLayout::FOUR_CHANNELS ? 4 : layout == SvfChannelLayout::TWO_CHANNELS ? 2 : 1;
}

/// A coefficient buffer's samples and stride into a run.
void readCoefficient(const engine::AudioBuffer& buffer, const float*& samples, std::uint32_t& stride) noexcept
{
    // Read only after the coefficients are finished, because computing them can change a buffer
    // from constant to one value per frame. With stride 0 the loop sees the same value in each
    // frame.
    samples = buffer.getSamples();
    stride = static_cast<std::uint32_t>(buffer.getStride());
}

} // namespace

// Kernel for the taps that need no gain. It is static and takes the filter as an argument, so it
// can be kept as a plain function pointer. Layout, factor and limiting are fixed at compile time,
// while the input's channel count is known only per block and goes to svfLoop at run time.
template <engine::SvfTap TAP, SvfChannelLayout LAYOUT, std::int32_t FACTOR, bool LIMITED>
void SvfFilterAtomProcessor::twelveDbKernel(SvfFilterAtomProcessor& filter, const engine::Context* context)
{
    engine::AudioBuffer* output = filter.mOutput.getBuffer();
    engine::AudioBuffer* g = filter.freshScratch(G_SCRATCH);
    engine::AudioBuffer* k = filter.freshScratch(K_SCRATCH);
    engine::AudioBuffer* a = filter.freshScratch(A_SCRATCH);
    engine::AudioBuffer* limit = filter.freshScratch(L_SCRATCH);
    // Testing g covers the other scratch buffers, which exist whenever it does.
    if (output == nullptr || g == nullptr) {
        return;
    }
    engine::SvfRun run = filter.startRun(context, *output);
    // Without limiting, the limit buffer stays at the constant 0 it was given above, and the loop
    // is told through LIMITED not to limit.
    const engine::AudioBuffer& damping =
        LIMITED ? filter.computeLimitedCoefficients<FACTOR>(context, run.frames, *g, *k, *a, *limit)
                : filter.computeCoefficients<FACTOR>(context, run.frames, *g, *k, *a);
    readCoefficient(*g, run.g, run.gStride);
    readCoefficient(damping, run.k, run.kStride);
    readCoefficient(*a, run.a, run.aStride);
    readCoefficient(*limit, run.limit, run.limitStride);
    engine::svfLoop(TAP, lanesOf(LAYOUT), static_cast<std::uint32_t>(FACTOR), LIMITED, run.inputChannels)(run);
}

// Runs at factor 1 only, matching the computeAngle<1> used for its coefficients; a higher factor
// would have to change in both places. While a unity gain passes the input through, mFilterState
// is left as it stands.
template <SvfChannelLayout LAYOUT, bool LIMITED>
void SvfFilterAtomProcessor::bellKernel(SvfFilterAtomProcessor& filter, const engine::Context* context)
{
    if (filter.isUnityGain()) {
        filter.passThrough(context);
        return;
    }
    engine::AudioBuffer* output = filter.mOutput.getBuffer();
    engine::AudioBuffer* g = filter.freshScratch(G_SCRATCH);
    engine::AudioBuffer* k = filter.freshScratch(K_SCRATCH);
    engine::AudioBuffer* a = filter.freshScratch(A_SCRATCH);
    engine::AudioBuffer* m = filter.freshScratch(M_SCRATCH);
    engine::AudioBuffer* limit = filter.freshScratch(L_SCRATCH);
    if (output == nullptr || g == nullptr) {
        return;
    }
    engine::SvfRun run = filter.startRun(context, *output);
    const engine::AudioBuffer& damping =
        LIMITED ? filter.computeLimitedBellCoefficients(context, run.frames, *g, *k, *a, *m, *limit)
                : filter.computeBellCoefficients(context, run.frames, *g, *k, *a, *m);
    readCoefficient(*g, run.g, run.gStride);
    readCoefficient(damping, run.k, run.kStride);
    readCoefficient(*a, run.a, run.aStride);
    readCoefficient(*limit, run.limit, run.limitStride);
    readCoefficient(*m, run.mix, run.mixStride);
    engine::svfLoop(engine::SvfTap::BELL, lanesOf(LAYOUT), 1, LIMITED, run.inputChannels)(run);
}

template <engine::SvfTap TAP, SvfChannelLayout LAYOUT, std::int32_t FACTOR>
void SvfFilterAtomProcessor::shelfKernel(SvfFilterAtomProcessor& filter, const engine::Context* context)
{
    if (filter.isUnityGain()) {
        filter.passThrough(context);
        return;
    }
    engine::AudioBuffer* output = filter.mOutput.getBuffer();
    engine::AudioBuffer* g = filter.freshScratch(G_SCRATCH);
    engine::AudioBuffer* a = filter.freshScratch(A_SCRATCH);
    if (output == nullptr || g == nullptr) {
        return;
    }
    engine::SvfRun run = filter.startRun(context, *output);
    const engine::AudioBuffer* connected = filter.mGain.getBuffer();
    const engine::AudioBuffer& gain =
        connected != nullptr ? *connected : *engine::AudioOutport::getSilentOutport(1)->getBuffer();
    // The gain goes to the loop as connected, without a mono copy, so a varying one must also
    // bound the frame count. This happens before the coefficients are computed, so that they cover
    // the same frames.
    if (!gain.isConstant()) {
        run.frames = std::min(run.frames, static_cast<std::uint32_t>(std::max(gain.getCapacity(), 0)));
    }
    filter.computeShelfCoefficients<FACTOR>(context, run.frames, *g, *a);
    readCoefficient(*g, run.g, run.gStride);
    readCoefficient(*a, run.a, run.aStride);
    readCoefficient(gain, run.gain, run.gainStride);
    engine::svfLoop(TAP, lanesOf(LAYOUT), static_cast<std::uint32_t>(FACTOR), false, run.inputChannels)(run);
}

} // namespace kst::common_atoms

namespace kst::common_atoms {

// The routines that tests and the kernels of other units call with each factor.
template const engine::AudioBuffer& SvfFilterAtomProcessor::computeCoefficients<1>(
    const engine::Context*, std::uint32_t, engine::AudioBuffer&, engine::AudioBuffer&, engine::AudioBuffer&) noexcept;
template const engine::AudioBuffer& SvfFilterAtomProcessor::computeCoefficients<2>(
    const engine::Context*, std::uint32_t, engine::AudioBuffer&, engine::AudioBuffer&, engine::AudioBuffer&) noexcept;
template const engine::AudioBuffer& SvfFilterAtomProcessor::computeCoefficients<3>(
    const engine::Context*, std::uint32_t, engine::AudioBuffer&, engine::AudioBuffer&, engine::AudioBuffer&) noexcept;
template const engine::AudioBuffer& SvfFilterAtomProcessor::computeCoefficients<4>(
    const engine::Context*, std::uint32_t, engine::AudioBuffer&, engine::AudioBuffer&, engine::AudioBuffer&) noexcept;
// These templates are defined in this source file, so other units can link only to the factors
// listed here. A fifth factor would need its own lines as well as entries in ANGLE_LIMITS and
// ANGLE_FACTORS and a wider static_assert in computeAngle.
template const engine::AudioBuffer& SvfFilterAtomProcessor::computeLimitedCoefficients<1>(
    const engine::Context*, std::uint32_t, engine::AudioBuffer&, engine::AudioBuffer&, engine::AudioBuffer&,
    engine::AudioBuffer&) noexcept;
template const engine::AudioBuffer& SvfFilterAtomProcessor::computeLimitedCoefficients<2>(
    const engine::Context*, std::uint32_t, engine::AudioBuffer&, engine::AudioBuffer&, engine::AudioBuffer&,
    engine::AudioBuffer&) noexcept;
template const engine::AudioBuffer& SvfFilterAtomProcessor::computeLimitedCoefficients<3>(
    const engine::Context*, std::uint32_t, engine::AudioBuffer&, engine::AudioBuffer&, engine::AudioBuffer&,
    engine::AudioBuffer&) noexcept;
template const engine::AudioBuffer& SvfFilterAtomProcessor::computeLimitedCoefficients<4>(
    const engine::Context*, std::uint32_t, engine::AudioBuffer&, engine::AudioBuffer&, engine::AudioBuffer&,
    engine::AudioBuffer&) noexcept;
// The bell routines have no counterpart here because they are ordinary methods fixed at factor 1.
template void SvfFilterAtomProcessor::computeShelfCoefficients<1>(const engine::Context*, std::uint32_t,
                                                                   engine::AudioBuffer&, engine::AudioBuffer&) noexcept;
template void SvfFilterAtomProcessor::computeShelfCoefficients<2>(const engine::Context*, std::uint32_t,
                                                                   engine::AudioBuffer&, engine::AudioBuffer&) noexcept;
template void SvfFilterAtomProcessor::computeShelfCoefficients<3>(const engine::Context*, std::uint32_t,
                                                                   engine::AudioBuffer&, engine::AudioBuffer&) noexcept;
template void SvfFilterAtomProcessor::computeShelfCoefficients<4>(const engine::Context*, std::uint32_t,
                                                                   engine::AudioBuffer&, engine::AudioBuffer&) noexcept;

} // namespace kst::common_atoms
