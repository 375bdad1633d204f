/*
 * Converts signals from one form to another: beats to seconds, integers to audio or booleans,
 * linear level to a logarithmic position, and MIDI pitch bend to a gliding audio value.
 * Constructors create the ports, and chooseProcessFunc offers process only when the outports allow
 * it, which is why process may use its output without a null check. Inputs are looked up again in
 * each block; an unusable audio input gives silence and an unusable event input counts as no
 * events. The integer-to-audio and pitch-bend processors share one pattern: events set a ramp's
 * target, and the block is then written either as a constant or as rendered ramp samples.
 */
#include "engine/atoms/ConversionAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "platform/ipp/IppMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kst::common_atoms {

namespace {

using engine::AudioBuffer;

// A constant buffer has stride 0 and repeats its frame over this many bytes, so code that reads
// whole vectors finds valid values in each lane.
constexpr std::size_t VECTOR_BYTES = AudioBuffer::VECTOR_FLOATS * sizeof(float);

const AudioBuffer* audioIn(engine::Inport* inport) noexcept
{
    // A dynamic_cast of null yields null, so a missing port, a port of another kind and a port
    // without a buffer all end as null.
    auto* audio = dynamic_cast<engine::AudioInport*>(inport);
    return audio != nullptr ? audio->getBuffer() : nullptr;
}

AudioBuffer* audioOut(engine::Outport* outport) noexcept
{
    auto* audio = dynamic_cast<engine::AudioOutport*>(outport);
    return audio != nullptr ? audio->getBuffer() : nullptr;
}

/// The records an inport reads; null when unconnected or of another record size than recordSize.
const engine::EventBufferBase* recordsIn(engine::Inport* inport, std::size_t recordSize) noexcept
{
    auto* events = dynamic_cast<engine::EventInport*>(inport);
    const engine::EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    // Callers cast the records to a struct of this size, so the size has to match before any
    // record is read.
    return buffer != nullptr && buffer->getElementSize() == recordSize ? buffer : nullptr;
}

/// The int32 records an inport reads; null when unconnected or of another record size.
const engine::EventBufferBase* intEventsIn(engine::Inport* inport) noexcept
{
    return recordsIn(inport, sizeof(engine::IntEvent));
}

const engine::IntEvent& intEventAt(const engine::EventBufferBase& buffer, std::uint32_t index) noexcept
{
    // The buffer must come from intEventsIn, which checked the record size, and index must be
    // below its count.
    return *static_cast<const engine::IntEvent*>(buffer.getRecord(index));
}

/// The block's frames, never more than the buffer holds.
std::uint32_t framesOf(const engine::Context* context, const AudioBuffer& buffer) noexcept
{
    // A negative capacity is raised to 0 before the cast, which would otherwise turn it into a
    // huge frame count.
    return std::min(context->blockFrames, static_cast<std::uint32_t>(std::max(buffer.getCapacity(), 0)));
}

bool isSupportedChannelCount(std::int32_t channels) noexcept
{
    return channels == 1 || channels == 2 || channels == 4 || channels == 8;
}

/// Whether input can be computed into output as it is: the same channel count (one the kernels serve) and the
/// same sample size.
bool sameLayout(const AudioBuffer* input, const AudioBuffer& output) noexcept
{
    return input != nullptr && input->getChannelCount() == output.getChannelCount() &&
           input->getSampleSize() == output.getSampleSize() && isSupportedChannelCount(output.getChannelCount());
}

/// A constant 0 in either sample size: zero bits read as 0.0 in both.
void setSilent(AudioBuffer& output) noexcept
{
    std::memset(output.getSamples(), 0, VECTOR_BYTES);
    output.setStride(0);
}

template <class P>
engine::ProcessableAndProcessFunc processOf(P* processor, bool ready) noexcept
{
    // The empty result for a processor that is not ready keeps process from being called, so
    // process may rely on what ready tested.
    return ready ? engine::ProcessableAndProcessFunc::of(processor, &P::process) : engine::ProcessableAndProcessFunc();
}

/// The processing rate R: the engine's rate as an integer, shifted by the layout's oversampling; 0 without one.
double processingRate(std::uint8_t shift) noexcept
{
    const engine::Engine* running = engine::Engine::getCurrent();
    const double rate = running != nullptr ? running->getContext().sampleRate : 0.0;
    // The negated comparison also rejects NaN. The upper bound lies below 2^32, so the cast to 32
    // bits is defined, and a shift of at most 31 keeps the result within 64 bits.
    if (!(rate > 0.0 && rate < 4.0e9) || shift > 31) {
        return 0.0;
    }
    // The fraction is dropped before the shift: a rate of 44100.5 with shift 1 gives 88200, not
    // 88201.
    return static_cast<float>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(rate)) << shift);
}

} // namespace

// ---- beat time to time -------------------------------------------------------------------------------------

BeattimeToTimeAtomProcessor::BeattimeToTimeAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

engine::ProcessableAndProcessFunc BeattimeToTimeAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, audioOut(getOutport(0)) != nullptr);
}

void BeattimeToTimeAtomProcessor::process(const engine::Context* context)
{
    AudioBuffer& output = *audioOut(getOutport(0));
    const AudioBuffer* input = audioIn(getInport(0));
    if (context->tempo == nullptr || !sameLayout(input, output) || output.getSampleSize() != sizeof(float)) {
        setSilent(output);
        return;
    }
    // The first tempo entry serves the whole block. At a tempo of 120 the factor is 0.5, so beat 3
    // becomes 1.5 seconds.
    const auto factor = static_cast<float>(60.0 / context->tempo[0]);
    output.multiplyTo(*input, factor, framesOf(context, output));
}

// ---- int to audio ------------------------------------------------------------------------------------------

IntToAudioAtomProcessor::IntToAudioAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    const double rate = processingRate(layout.oversamplingShift);
    if (rate > 0.0) {
        // This equals e^7 / rate, about 0.0228 at 48000; the step below is then about 0.0000021.
        // Without a rate both members keep their initial values.
        mSlewCoefficient = std::exp(7.0 - std::log(rate));
        mSlewStep = static_cast<double>(0.1f) / rate;
    }
    mRamp.setSlew(true, mSlewCoefficient, mSlewStep);
}

void IntToAudioAtomProcessor::configure(double multiplier, double offset, bool smoothing) noexcept
{
    // Nothing is recomputed here: process reads multiplier and offset only when it forms a new
    // target, so a change after the first block shows with the next fresh event.
    mMultiplier = static_cast<float>(multiplier);
    mOffset = static_cast<float>(offset);
    mSmoothing = smoothing;
}

void IntToAudioAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    // Each message needs its exact tag; a float or an integer sent as offset or multiplier is
    // ignored, not converted.
    const engine::Arguments::Tag tag = arguments->getTag(0);
    if (messageId == OFFSET_MESSAGE && tag == engine::Arguments::DOUBLE) {
        mOffset = static_cast<float>(arguments->getDouble(0));
    } else if (messageId == MULTIPLIER_MESSAGE && tag == engine::Arguments::DOUBLE) {
        mMultiplier = static_cast<float>(arguments->getDouble(0));
    } else if (messageId == SMOOTHING_MESSAGE && tag == engine::Arguments::BOOL) {
        mSmoothing = arguments->getBool(0);
    }
}

engine::ProcessableAndProcessFunc IntToAudioAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, audioOut(getOutport(0)) != nullptr);
}

void IntToAudioAtomProcessor::process(const engine::Context* context)
{
    const engine::EventBufferBase* input = intEventsIn(getInport(0));
    const std::uint32_t count = input != nullptr ? input->getCount() : 0;
    // One record may be just the value carried over from the last block, which is no news. Two or
    // more records include at least one new event.
    const bool fresh = count >= 2 || (count == 1 && intEventAt(*input, 0).time != engine::CARRIED_VALUE_TIME);
    if (fresh || mFirstRun) {
        if (count > 0) {
            // Only the last record of the block counts; earlier ones and the event times within
            // the block have no effect.
            mLastInput = intEventAt(*input, count - 1).value;
        }
        // With a last input of 3, a multiplier of 0.5 and an offset of 1 the target is 2.5.
        // Without any input so far, the initial mLastInput is used.
        const float target = std::fma(static_cast<float>(mLastInput), mMultiplier, mOffset);
        mRamp.jumpTo(target);
        // The first block settles at once so the output starts on its target instead of gliding
        // there from the ramp's initial state. The same happens with smoothing off or without a
        // slew coefficient.
        if (mFirstRun || !mSmoothing || mSlewCoefficient == 0.0) {
            mRamp.settle();
        }
        mFirstRun = false;
    }
    AudioBuffer& output = *audioOut(getOutport(0));
    if (output.getChannelCount() != 1 || output.getSampleSize() != sizeof(float)) {
        setSilent(output);
        return;
    }
    // A ramp at rest is written as a constant, which spares the per-frame rendering.
    if (mRamp.getFramesLeft() == 0 && mRamp.getOutput() == mRamp.getValue()) {
        output.setConstant(static_cast<float>(mRamp.getValue()));
        return;
    }
    // An earlier silent block may have left stride 0, under which readers would take the first
    // sample for the whole block.
    output.setStride(1);
    mRamp.render(output.getSamples(), 0, framesOf(context, output));
}

// ---- int to bool -------------------------------------------------------------------------------------------

IntToBoolAtomProcessor::IntToBoolAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    // A record a frame, and the carried one.
    engine::EventBufferBase* buffer =
        dynamic_cast<engine::EventOutport*>(getOutport(0)) != nullptr
            ? static_cast<engine::EventOutport*>(getOutport(0))->getBuffer()
            : nullptr;
    // With 64 frames this makes room for 65 records, capped at the buffer's limit. The space is
    // reserved in the constructor because process must not allocate.
    const std::uint32_t room = std::min<std::uint32_t>(engine::Processor::getBlockFrames(layout.oversamplingShift) + 1,
                                                       engine::EventBufferBase::MAX_CAPACITY);
    if (buffer != nullptr && buffer->getCapacity() < room) {
        buffer->reserve(static_cast<std::uint16_t>(room));
    }
}

engine::ProcessableAndProcessFunc IntToBoolAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    auto* events = dynamic_cast<engine::EventOutport*>(getOutport(0));
    engine::EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    // The element size check backs the cast to BoolEvent records in process, which is not checked
    // again there.
    return processOf(this, buffer != nullptr && buffer->getElementSize() == sizeof(engine::BoolEvent));
}

void IntToBoolAtomProcessor::process(const engine::Context*)
{
    engine::Outport* outport = getOutport(0);
    auto& output = *static_cast<engine::EventOutport*>(outport)->getEvents<engine::BoolEvent>();
    // A discrete-parameter outport carries its last value into the new block, while a plain event
    // outport simply starts empty.
    if (auto* values = dynamic_cast<engine::DiscreteParameterOutport*>(outport)) {
        values->beginBlock();
    } else {
        output.clear();
    }
    const engine::EventBufferBase* input = intEventsIn(getInport(0));
    const std::uint32_t count = input != nullptr ? input->getCount() : 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        const engine::IntEvent& event = intEventAt(*input, index);
        // A negative time marks a value from before this block, which has already been converted.
        // Only until the first record is written does it pass, so a value set before this
        // processor started still arrives; blocks without input leave mFirstRun set.
        if (event.time < 0 && !mFirstRun) {
            continue;
        }
        // A full buffer drops the rest of the block's records rather than grow on the audio thread.
        output.add({event.time, static_cast<decltype(engine::BoolEvent::value)>(event.value != 0)});
        mFirstRun = false;
    }
}

// ---- linear to ranged log ----------------------------------------------------------------------------------

LinearToRangedLogAtomProcessor::LinearToRangedLogAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

engine::ProcessableAndProcessFunc LinearToRangedLogAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, getNumOutports() > 0);
}

namespace {

/// The constant frame of a buffer repeated over its first 32 bytes.
void spreadFrame(AudioBuffer& output) noexcept
{
    // A stereo float frame takes 8 bytes and is copied to offsets 8, 16 and 24. A frame of 32
    // bytes or more already fills the vector, so the loop does not run.
    const std::size_t frameBytes = static_cast<std::size_t>(output.getChannelCount()) * output.getSampleSize();
    auto* bytes = reinterpret_cast<unsigned char*>(output.getSamples());
    for (std::size_t at = frameBytes; at + frameBytes <= VECTOR_BYTES; at += frameBytes) {
        std::memcpy(bytes + at, bytes, frameBytes);
    }
    output.setStride(0);
}

/// 1 − ln(x) / ln(b) over values in double, x clamped to [b, 1]; for b = 1 (a range of 0) the limit: 1 at or
/// above full scale, 0 below.
void rangedLogOfDoubles(const double* from, double* to, std::size_t count, double floor) noexcept
{
    // For a floor of 0.001 the scale is about 0.145. An x of 0.0316 has a logarithm of about
    // -3.454, which gives -0.5 and, after adding 1, the position 0.5.
    const double scale = -1.0 / std::log(floor);
    for (std::size_t k = 0; k < count; ++k) {
        const double x = from[k];
        if (floor >= 1.0) {
            to[k] = x >= 1.0 ? 1.0 : 0.0;
        } else {
            to[k] = std::log(std::max(floor, std::min(1.0, x))) * scale + 1.0;
        }
    }
}

} // namespace

void LinearToRangedLogAtomProcessor::process(const engine::Context* context)
{
    // The range is in decibels: 60 gives 10^-3 = 0.001 as the lowest level, which maps to position
    // 0.
    const auto floorFloat = static_cast<float>(std::pow(10.0, -static_cast<double>(mRange) / 20.0));
    const float lnFloor = std::log(floorFloat);
    const std::uint32_t ports = getNumOutports();
    for (std::uint32_t port = 0; port < ports; ++port) {
        AudioBuffer* output = audioOut(getOutport(port));
        if (output == nullptr) {
            continue;
        }
        // Ports work in pairs by index, and a pair that cannot be computed is silenced or skipped
        // without stopping the others.
        const AudioBuffer* input = audioIn(getInport(port));
        if (!sameLayout(input, *output)) {
            setSilent(*output);
            continue;
        }
        const bool constant = input->isConstant();
        // A constant input needs only one frame computed; spreadFrame then repeats it.
        const std::uint32_t frames = constant ? 1 : framesOf(context, *output);
        const auto channels = static_cast<std::uint32_t>(output->getChannelCount());
        const std::size_t values = static_cast<std::size_t>(frames) * channels;
        if (output->getSampleSize() == sizeof(double)) {
            // Doubles take this scalar path with the floor recomputed in double, because the steps
            // further down work on floats.
            rangedLogOfDoubles(reinterpret_cast<const double*>(input->getSamples()),
                               reinterpret_cast<double*>(output->getSamples()), values,
                               std::pow(10.0, -static_cast<double>(mRange) / 20.0));
            if (constant) {
                spreadFrame(*output);
            } else {
                output->setStride(static_cast<std::int32_t>(channels));
            }
            continue;
        }
        std::memcpy(output->getSamples(), input->getSamples(), values * sizeof(float));
        // The frame has to be spread before the clamp and the logarithm, which then treat the
        // whole vector alike.
        if (constant) {
            spreadFrame(*output);
        } else {
            output->setStride(static_cast<std::int32_t>(channels));
        }
        const std::uint32_t count = constant ? 1 : frames;
        if (lnFloor == 0.0f) {
            // ln 1 = 0 would divide by zero: the position's limit is a step at full scale.
            float* samples = output->getSamples();
            // A constant mono input has only one value, but its whole vector must be converted, so
            // at least VECTOR_FLOATS samples are processed.
            const std::size_t written = std::max<std::size_t>(values, AudioBuffer::VECTOR_FLOATS);
            for (std::size_t k = 0; k < written; ++k) {
                samples[k] = samples[k] >= 1.0f ? 1.0f : 0.0f;
            }
            continue;
        }
        // Clamping comes first because the logarithm of 0 is minus infinity and that of a negative
        // level is not a number. The count here is in frames, while the IPP call below takes
        // single samples.
        output->clamp(floorFloat, 1.0f, count);
        ippsLn_32f_A21(output->getSamples(), output->getSamples(),
                       static_cast<int>(std::max<std::size_t>(values, AudioBuffer::VECTOR_FLOATS)));
        // This completes 1 - ln(x) / ln(floor) in place: the floor itself becomes 0 and full scale
        // becomes 1.
        output->multiplyAdd(-1.0f / lnFloor, 1.0f, count);
    }
}

// ---- pitch-bend input --------------------------------------------------------------------------------------

PitchBendInputProcessor::PitchBendInputProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    // The rate must be known before setRange, which derives the slew settings from it.
    mRate = processingRate(layout.oversamplingShift);
    setRange(DEFAULT_RANGE);
}

void PitchBendInputProcessor::setRange(float range) noexcept
{
    // A range that is no number would make every target one, for good.
    mRange = std::isfinite(range) ? range : DEFAULT_RANGE;
    // A negative range bends downwards; the glide is the same as for its size.
    const double span = 2.0 * std::abs(static_cast<double>(mRange));
    if (mRate > 0.0) {
        // For a span of 4 at 48000 the coefficient is about 0.0057 and the minimum step about
        // 0.0000083. A span of 0 would divide by zero, so it gets the coefficient 1.
        mSlewCoefficient = span != 0.0 ? std::exp(7.0) / mRate / span : 1.0;
        mMinimumStep = span * static_cast<double>(0.1f) / mRate;
    }
    // Only the slew changes here; a target already set stays until the next bend message computes
    // one with the new range.
    mRamp.setSlew(true, mSlewCoefficient, mMinimumStep);
}

engine::ProcessableAndProcessFunc PitchBendInputProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, audioOut(getOutport(0)) != nullptr);
}

void PitchBendInputProcessor::process(const engine::Context* context)
{
    constexpr std::int32_t PITCH_BEND = 0xE0;
    if (const engine::EventBufferBase* input = recordsIn(getInport(0), sizeof(engine::MidiEvent))) {
        for (std::uint32_t index = 0; index < input->getCount(); ++index) {
            const std::int32_t message = static_cast<const engine::MidiEvent*>(input->getRecord(index))->message;
            // The high nibble of the status byte is the message kind and the low nibble the
            // channel, counted from 0, so 0xE3 matches an mChannel of 3.
            if ((message & 0xF0) == PITCH_BEND && (message & 0x0F) == mChannel) {
                // The 14-bit value has its low seven bits in the second byte and its high seven in
                // the third, with 8192 as the centre. Bytes 0 and 96 give 12288 - 8192 = 4096,
                // which is half the range: 1.0 for a range of 2.
                const std::int32_t bend = ((message >> 16 & 0x7F) << 7 | (message >> 8 & 0x7F)) - 8192;
                // Each matching message replaces the target before anything is rendered, so the
                // last one in the block wins. The lowest bend reaches exactly -range, the highest
                // 8191/8192 of it.
                mRamp.jumpTo(bend * 0x1p-13 * static_cast<double>(mRange));
            }
        }
    }
    if (mRate <= 0.0) {
        // Without a rate there is no glide to make.
        mRamp.settle();
    }
    AudioBuffer& output = *audioOut(getOutport(0));
    if (output.getChannelCount() != 1 || output.getSampleSize() != sizeof(float)) {
        setSilent(output);
        return;
    }
    // The ramp is at rest only when no frames are left and the output has reached the value;
    // otherwise the glide goes on in the next blocks even without new messages.
    if (mRamp.getFramesLeft() == 0 && mRamp.getOutput() == mRamp.getValue()) {
        // Adding 0 turns −0 into 0.
        output.setConstant(static_cast<float>(mRamp.getValue() + 0.0));
        return;
    }
    output.setStride(1);
    mRamp.render(output.getSamples(), 0, framesOf(context, output));
}

} // namespace kst::common_atoms
