/*
 * Runs small audio filters block by block: the allpass and moving filters gather their inputs,
 * work through a ring of past samples and write one mono result to the output channels. The
 * allpass filters copy inputs into AllpassScratch rows, hand a run record to a kernel and then
 * advance their write index; the moving filters loop here directly. Ring lengths are powers of
 * two, so indices wrap with a mask. The setters rebuild rings and state that process uses, so the
 * two must not overlap; constructors call them with defaults. The remaining classes map filter
 * types and hold a pole count.
 */
#include "engine/atoms/FilterAtomProcessors.h"

#include "engine/dsp/AllpassKernels.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kst::common_atoms {

namespace {

// Scratch padding, the spare tail of each line and the moving maximum's recompute interval all
// depend on this. The literal 9 in the moving maximum's inner loop is GROUP + 1, so the two must
// change together.
constexpr std::uint32_t GROUP = 8;
/// 1 GiB of floats: a longer line is refused as memory exhaustion rather than attempted.
constexpr std::uint32_t LONGEST_LINE = 1u << 28;

// Only the first port's code counts. A layout without codes, or a code of zero channels, still
// gives 1, so whatever is sized from this has at least one channel.
std::uint32_t firstChannels(const std::vector<std::int32_t>& codes) noexcept
{
    return codes.empty() ? 1 : std::max<std::uint32_t>(engine::channelCountOfCode(codes[0]), 1);
}

// Rounds up to whole groups: 8 stays 8, and 9 becomes (9 + 7) / 8 * 8 = 16.
std::uint32_t paddedFrames(std::uint32_t frames) noexcept
{
    return (frames + GROUP - 1) / GROUP * GROUP;
}

/// The float buffer of an inport, or null.
const engine::AudioBuffer* floatInput(const engine::AudioInport& inport) noexcept
{
    // Null stands both for an absent buffer and for one whose samples have another size than
    // float; callers read it as silence or, for a delay time, as no new value.
    const engine::AudioBuffer* buffer = inport.getBuffer();
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// The block's frames, at most what the output and the per-sample inputs hold.
std::uint32_t framesOf(const engine::Context* context, const engine::AudioBuffer& output) noexcept
{
    // A negative capacity becomes 0 before the unsigned cast, which would otherwise make it a huge
    // frame count. Inputs are not consulted here: the moving filters shorten the count by the
    // input's capacity themselves, and AllpassScratch pads short inputs with zeros.
    return std::min(context->blockFrames, static_cast<std::uint32_t>(std::max(output.getCapacity(), 0)));
}

/// Sample frame of channel 0 of a buffer (its only value when constant).
float firstChannelAt(const engine::AudioBuffer& buffer, std::uint32_t frame) noexcept
{
    // For a constant buffer this relies on a stride of 0, which puts every frame on sample 0.
    return buffer.getSamples()[static_cast<std::size_t>(frame) * static_cast<std::uint32_t>(buffer.getStride())];
}

/// The mono result in every channel of every frame.
void writeMono(engine::AudioBuffer& output, const float* mono, std::uint32_t frames) noexcept
{
    const auto channels = static_cast<std::uint32_t>(output.getChannelCount());
    // The stride must match the interleaved layout written below: with 2 channels, mono[3] lands
    // in samples 6 and 7.
    output.setStride(static_cast<std::int32_t>(channels));
    float* samples = output.getSamples();
    if (channels == 1) {
        std::memcpy(samples, mono, frames * sizeof(float));
        return;
    }
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        std::fill_n(samples + static_cast<std::size_t>(frame) * channels, channels, mono[frame]);
    }
}

std::unique_ptr<engine::AlignedArray<float>> zeroedLine(std::uint32_t length)
{
    // The GROUP spare floats lie past the length that callers wrap by, so code that clears a line
    // has to cover length + GROUP floats, as the allpass's stop does.
    auto line = std::make_unique<engine::AlignedArray<float>>(length + GROUP);
    std::fill_n(line->data(), length + GROUP, 0.0f);
    return line;
}

/// A delay read from the first frame of a time inport, when it gives one.
std::optional<std::int64_t> delayFrom(const engine::AudioInport& inport, double rate) noexcept
{
    const engine::AudioBuffer* time = floatInput(inport);
    // An empty result covers both a missing time buffer and a time that delayOf rejects, so
    // callers have a single case in which they keep their present delay.
    return time != nullptr ? delayOf(time->getSamples()[0], rate) : std::optional<std::int64_t>{};
}

/// The length at 44.1 kHz, limited to its range, times the scale.
std::uint32_t scaledLength(std::int32_t lengthAt44k, std::uint32_t scale) noexcept
{
    // Clamping comes before scaling, so the result lies between 1 and 40000: a length of 0 at
    // scale 2 gives 2, and 20000 at scale 4 gives 40000.
    return static_cast<std::uint32_t>(std::clamp(lengthAt44k, 1, MovingAverageFilterAtomProcessor::MAX_LENGTH)) *
           scale;
}

std::uint32_t powerOfTwoAtLeast(std::uint64_t value) noexcept
{
    // Doubles from 1, so 8920 gives 16384 and both 0 and 1 give 1. The second loop test stops at
    // 2^29, which keeps the shift from running out of 32 bits.
    std::uint32_t length = 1;
    while (length < value && length < LONGEST_LINE * 2u) {
        length <<= 1;
    }
    return length;
}

} // namespace

std::uint32_t filterRate(std::uint8_t oversamplingShift) noexcept
{
    const engine::Engine* running = engine::Engine::getCurrent();
    const double rate = running != nullptr ? running->getContext().sampleRate : 0.0;
    // The upper limit keeps the cast within 32 bits, and a NaN rate fails both comparisons and
    // gives 0. The mask keeps the shift count below the width of the type. A rate of 48000 with
    // shift 1 gives 96000.
    return rate > 0.0 && rate < 4.0e9 ? static_cast<std::uint32_t>(rate) << (oversamplingShift & 31u) : 0u;
}

std::uint32_t lengthScale(std::uint32_t rate) noexcept
{
    const auto r = static_cast<float>(rate);
    // 48000 gives 1, 96000 gives 2 and 192000 gives 4, so a window of 32 samples becomes 32, 64 or
    // 128 and spans a similar time at each rate.
    return r < 64000.0f ? 1 : r <= 127999.0f ? 2 : 4;
}

std::optional<std::int64_t> delayOf(float seconds, double rate) noexcept
{
    // The product is truncated, not rounded: 0.01f is slightly below 0.01, so at 44100 it gives
    // 440.99999 and a delay of 440 frames.
    const double frames = static_cast<double>(seconds) * rate;
    constexpr double LIMIT = 4.0e18;
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // The limit lies below 2^63, about 9.22e18, so the cast that follows is defined.
    if (!(frames > -LIMIT && frames < LIMIT)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(frames);
}

// ---- allpass scratch --------------------------------------------------------------------------------------

AllpassScratch::AllpassScratch(std::uint32_t blockFrames)
    : mPadded(paddedFrames(std::max(blockFrames, GROUP))), mRows(mPadded * 5)
{
    // Row 0 takes the result and rows 1 to 4 are free for inputs. mRows is sized from mPadded, so
    // mPadded has to stay declared first in the class. A block of 100 frames pads to 104 and makes
    // 520 floats.
    std::fill_n(mRows.data(), mRows.size(), 0.0f);
}

const float* AllpassScratch::signal(engine::AudioInport& inport, std::uint32_t row, std::uint32_t frames) noexcept
{
    // Each input of a block needs its own row, and never row 0: the kernel reads the rows while it
    // writes the result there.
    float* target = mRows.data() + static_cast<std::size_t>(row) * mPadded;
    const engine::AudioBuffer* input = floatInput(inport);
    if (input == nullptr) {
        std::fill_n(target, mPadded, 0.0f);
        return target;
    }
    // mPadded is a whole number of groups, so after this limit the padded frame count used below
    // cannot pass the end of the row.
    frames = std::min(frames, mPadded);
    if (input->isConstant()) {
        std::fill_n(target, mPadded, input->getSamples()[0]);
        return target;
    }
    const auto stride = static_cast<std::uint32_t>(input->getStride());
    // An input may hold fewer frames than the block; reading stops at its capacity and the rest of
    // the row becomes silence.
    const std::uint32_t available =
        std::min(frames, static_cast<std::uint32_t>(std::max(input->getCapacity(), 0)));
    const float* samples = input->getSamples();
    for (std::uint32_t frame = 0; frame < available; ++frame) {
        target[frame] = samples[static_cast<std::size_t>(frame) * stride];
    }
    // Zeros run to the end of the last group, so no values of an earlier block remain there: with
    // 13 frames and an input of 10, frames 0 to 9 are copied and 10 to 15 cleared.
    std::fill(target + available, target + paddedFrames(frames), 0.0f);
    return target;
}

const float* AllpassScratch::coefficient(engine::AudioInport& inport, std::uint32_t row, std::uint32_t frames,
                                         std::uint32_t& stride) noexcept
{
    const engine::AudioBuffer* input = floatInput(inport);
    if (input != nullptr && input->isConstant()) {
        // No copy is made: the returned pointer is the inport's own buffer, good only as long as
        // that buffer is. With stride 0 the row stays unused.
        stride = 0;
        return input->getSamples();
    }
    // A missing input also comes this way and gives a row of zeros, so an unconnected coefficient
    // acts as 0.
    stride = 1;
    return signal(inport, row, frames);
}

// ---- allpass ----------------------------------------------------------------------------------------------

std::uint32_t AllpassFilterAtomProcessor::lineLengthFor(double seconds, std::uint32_t rate)
{
    // The 100 extra frames are margin beyond the longest delay: 0.2 s at 44100 wants 8820 + 100 =
    // 8920 frames, which becomes a line of 16384.
    const double wanted = std::trunc(seconds * static_cast<double>(static_cast<float>(rate)) + 100.0);
    // A negative time is raised to one group. NaN or infinity takes the 100 frames of a zero time,
    // giving a line of 128.
    const double needed = std::isfinite(seconds) ? std::max(wanted, static_cast<double>(GROUP)) : 100.0;
    // Checked while still a double, before the integer cast and before anything is allocated.
    if (needed > LONGEST_LINE) {
        throw std::bad_alloc();
    }
    return powerOfTwoAtLeast(static_cast<std::uint64_t>(needed));
}

AllpassFilterAtomProcessor::AllpassFilterAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(getBlockFrames(layout.oversamplingShift), firstChannels(layout.outportCodes)),
      mRate(filterRate(layout.oversamplingShift)), mScratch(getBlockFrames(layout.oversamplingShift))
{
    setMaxDelayTime(DEFAULT_MAX_DELAY_TIME);
}

void AllpassFilterAtomProcessor::setMaxDelayTime(double seconds)
{
    // The length check and the allocation, which can both throw, come before any member changes,
    // so after a failure the old line, its length and the write index still fit together. The
    // index restarts because the old one could lie outside a shorter line.
    const std::uint32_t length = lineLengthFor(seconds, mRate);
    mLine = zeroedLine(length);
    mLineLength = length;
    mWrite = 0;
}

engine::Inport* AllpassFilterAtomProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case 0: return &mSignal;
    case 1: return &mDelayTime;
    case 2: return &mCoefficient;
    default: return nullptr;
    }
}

engine::Outport* AllpassFilterAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessableAndProcessFunc AllpassFilterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // Without an output buffer an empty function is returned; process depends on this, since it
    // dereferences the buffer untested.
    return mOutput.getBuffer() != nullptr
               ? engine::ProcessableAndProcessFunc::of(this, &AllpassFilterAtomProcessor::process)
               : engine::ProcessableAndProcessFunc();
}

void AllpassFilterAtomProcessor::stop()
{
    std::fill_n(mLine->data(), mLineLength + GROUP, 0.0f);
}

void AllpassFilterAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const std::uint32_t frames = framesOf(context, output);
    // The time is turned into a delay once per block. When the inport gives none, both members
    // stay and the kernel runs on with the delay of the last block.
    if (const auto delay = delayFrom(mDelayTime, context->sampleRate); delay && *delay != mLastDelay) {
        mLastDelay = *delay;
        mDelay = *delay;
    }
    engine::AllpassRun run;
    // Signal and coefficient go to different rows so that the second copy does not overwrite the
    // first. The coefficient call also sets run.gStride, which tells the kernel whether to step
    // through g or reuse one value.
    run.input = mScratch.signal(mSignal, 1, frames);
    run.g = mScratch.coefficient(mCoefficient, 2, frames, run.gStride);
    run.output = mScratch.result();
    run.line = mLine->data();
    run.lineLength = mLineLength;
    run.write = mWrite;
    run.delay = mDelay;
    run.frames = frames;
    engine::allpassKernels().allpass(run);
    writeMono(output, run.output, frames);
    // Advances by the frames of the block, not by the padded count, so the next block continues
    // without a gap. The mask works because the length is a power of two: index 16200 plus 512
    // frames in a line of 16384 gives 328.
    mWrite = (mWrite + frames) & (mLineLength - 1);
}

// ---- nested allpass ---------------------------------------------------------------------------------------

NestedAllpassFilterAtomProcessor::NestedAllpassFilterAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(getBlockFrames(layout.oversamplingShift), firstChannels(layout.outportCodes)),
      mRate(filterRate(layout.oversamplingShift)), mScratch(getBlockFrames(layout.oversamplingShift))
{
    setMaxDelayTime(AllpassFilterAtomProcessor::DEFAULT_MAX_DELAY_TIME);
}

void NestedAllpassFilterAtomProcessor::setMaxDelayTime(double seconds)
{
    const std::uint32_t length = AllpassFilterAtomProcessor::lineLengthFor(seconds, mRate);
    // The outer line waits in a local until the inner one exists. If either allocation throws, the
    // members keep the old pair and its matching length.
    auto outer = zeroedLine(length);
    mInner = zeroedLine(length);
    mOuter = std::move(outer);
    mLineLength = length;
    mWrite = 0;
}

engine::Inport* NestedAllpassFilterAtomProcessor::getInport(std::uint32_t index)
{
    return index < INPORT_COUNT ? &mInputs[index] : nullptr;
}

engine::Outport* NestedAllpassFilterAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessableAndProcessFunc NestedAllpassFilterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return mOutput.getBuffer() != nullptr
               ? engine::ProcessableAndProcessFunc::of(this, &NestedAllpassFilterAtomProcessor::process)
               : engine::ProcessableAndProcessFunc();
}

void NestedAllpassFilterAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const std::uint32_t frames = framesOf(context, output);
    const auto outer = delayFrom(mInputs[1], context->sampleRate);
    const auto inner = delayFrom(mInputs[2], context->sampleRate);
    // A time that gives no delay keeps its line's delay, whatever the other does.
    const std::int64_t d1 = outer.value_or(mOuterDelay);
    const std::int64_t d2 = inner.value_or(mInnerDelay);
    // Only a delay that an inport gave in this block can trigger an update. Both pairs are then
    // stored together; for a time without a value, d1 or d2 is the delay already held, so storing
    // it changes nothing in use.
    if ((outer && d1 != mLastOuterDelay) || (inner && d2 != mLastInnerDelay)) {
        mLastOuterDelay = d1;
        mLastInnerDelay = d2;
        mOuterDelay = d1;
        mInnerDelay = d2;
    }
    engine::NestedAllpassRun run;
    // The three inputs take rows 1, 2 and 3, one each, because all must stay intact until the
    // kernel has run.
    run.input = mScratch.signal(mInputs[0], 1, frames);
    run.g1 = mScratch.coefficient(mInputs[3], 2, frames, run.g1Stride);
    run.g2 = mScratch.coefficient(mInputs[4], 3, frames, run.g2Stride);
    run.output = mScratch.result();
    run.outer = mOuter->data();
    run.inner = mInner->data();
    run.lineLength = mLineLength;
    run.write = mWrite;
    run.outerDelay = mOuterDelay;
    run.innerDelay = mInnerDelay;
    run.frames = frames;
    engine::allpassKernels().nested(run);
    writeMono(output, run.output, frames);
    mWrite = (mWrite + frames) & (mLineLength - 1);
}

// ---- moving average ---------------------------------------------------------------------------------------

MovingAverageFilterAtomProcessor::MovingAverageFilterAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(getBlockFrames(layout.oversamplingShift), firstChannels(layout.outportCodes)),
      mScale(lengthScale(filterRate(layout.oversamplingShift))),
      mChannels(static_cast<std::int32_t>(firstChannels(layout.inportCodes)))
{
    setLength(DEFAULT_LENGTH);
}

void MovingAverageFilterAtomProcessor::setLength(std::int32_t lengthAt44k)
{
    const std::uint32_t length = scaledLength(lengthAt44k, mScale);
    // The line must hold at least length frames, and process wraps by a mask, hence the power of
    // two. A length of 5 gets the minimum of 16, and 40000 gets 65536.
    mDelay = std::make_unique<engine::SampleDelay>(mChannels, std::max<std::uint32_t>(16, powerOfTwoAtLeast(length)));
    mDelay->setDelayTime(length);
    mLength = length;
    mInverseLength = 1.0f / static_cast<float>(length);
    // The running state belongs to the old length and is dropped with it; the prefill has to run
    // again because the new line holds no input yet.
    mFirstRun = true;
    mSum = 0.0f;
    mTotal = 0.0f;
    mCounter = 0;
}

engine::Inport* MovingAverageFilterAtomProcessor::getInport(std::uint32_t index)
{
    return index == 0 ? &mSignal : nullptr;
}

engine::Outport* MovingAverageFilterAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessableAndProcessFunc MovingAverageFilterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return mOutput.getBuffer() != nullptr
               ? engine::ProcessableAndProcessFunc::of(this, &MovingAverageFilterAtomProcessor::process)
               : engine::ProcessableAndProcessFunc();
}

void MovingAverageFilterAtomProcessor::start()
{
    // mTotal and mCounter must be reset together: process swaps the total in after length samples,
    // and a counter left half way would swap in a sum of too few inputs.
    mFirstRun = true;
    mTotal = 0.0f;
    mCounter = 0;
}

void MovingAverageFilterAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const engine::AudioBuffer* input = floatInput(mSignal);
    std::uint32_t frames = framesOf(context, output);
    // A constant input sets no limit, since its one value serves the whole block.
    if (input != nullptr && !input->isConstant()) {
        frames = std::min(frames, static_cast<std::uint32_t>(std::max(input->getCapacity(), 0)));
    }
    engine::SampleDelay& delay = *mDelay;
    float* line = delay.getSamples();
    const std::uint32_t mask = delay.getLength() - 1;
    const auto channels = static_cast<std::uint32_t>(delay.getChannels());
    if (mFirstRun) {
        float frame[8];
        std::fill_n(frame, 8, (input != nullptr ? input->getSamples()[0] : 0.0f) + 0.0f);
        // Fills as many frames as the loop will read back before it reaches samples it wrote
        // itself. This has to precede the reading of the write position below, so that any move
        // made by the prefill is seen.
        delay.writeConstant(frame, mLength);
        mFirstRun = false;
    }
    // Locals throughout: the output's stores could otherwise alias the members and force them through memory.
    std::uint32_t write = delay.getWritePosition();
    float* result = output.getSamples();
    const auto outChannels = static_cast<std::uint32_t>(output.getChannelCount());
    output.setStride(static_cast<std::int32_t>(outChannels));
    // A missing input is read as this one zero with stride 0, so the loop needs no test per
    // sample.
    const float silence = 0.0f;
    const float* samples = input != nullptr ? input->getSamples() : &silence;
    const std::size_t stride = input != nullptr ? static_cast<std::uint32_t>(input->getStride()) : 0;
    const std::uint32_t length = mLength;
    const float inverse = mInverseLength;
    float sum = mSum;
    float total = mTotal;
    std::uint32_t counter = mCounter;
    for (std::uint32_t k = 0; k < frames; ++k) {
        const float x = samples[k * stride];
        // Must be read before the new sample is stored: if the line is exactly length frames long,
        // both are the same slot. The unsigned difference may wrap below zero and the mask
        // corrects it: write 3, length 32 and mask 63 give slot 35. Only the first channel's slot
        // of each frame is used.
        const float earlier = line[static_cast<std::size_t>((write - length) & mask) * channels];
        line[static_cast<std::size_t>(write) * channels] = x + 0.0f;
        write = (write + 1) & mask;
        // The sum slides by adding the newest input and taking away the one that leaves the
        // window, so the cost per sample does not grow with the length. The total only adds, and
        // so carries no error from subtractions.
        sum = (x - earlier) + sum;
        total = x + total;
        const float mean = sum * inverse;
        if (outChannels == 1) {
            result[k] = mean;
        } else {
            std::fill_n(result + static_cast<std::size_t>(k) * outChannels, outChannels, mean);
        }
        // The fresh sum counts from the next sample on. With length 4 and inputs 1, 2, 3, 4 the
        // total is 10 at the swap; an input of 5 then gives 10 + 5 - 1 = 14 and a mean of 3.5.
        if (++counter == length) {
            counter = 0;
            sum = total;
            total = 0.0f;
        }
    }
    // The loop worked on copies, so leaving it early without these stores would lose the block's
    // state.
    mSum = sum;
    mTotal = total;
    mCounter = counter;
    delay.setWritePosition(write);
}

// ---- moving maximum ---------------------------------------------------------------------------------------

MovingMaximumFilterAtomProcessor::MovingMaximumFilterAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(getBlockFrames(layout.oversamplingShift), firstChannels(layout.outportCodes)),
      mScale(lengthScale(filterRate(layout.oversamplingShift)))
{
    setLength(MovingAverageFilterAtomProcessor::DEFAULT_LENGTH);
}

void MovingMaximumFilterAtomProcessor::setLength(std::int32_t lengthAt44k)
{
    const std::uint32_t length = scaledLength(lengthAt44k, mScale);
    const std::uint32_t ringLength = powerOfTwoAtLeast(length);
    // Allocated into a local first, so a failed allocation leaves the old ring with its old
    // lengths.
    auto ring = std::make_unique<engine::AlignedArray<float>>(ringLength);
    std::fill_n(ring->data(), ringLength, 0.0f);
    mRing = std::move(ring);
    mLength = length;
    mRingLength = ringLength;
    mWrite = 0;
    mMaximum = 0.0f;
}

engine::Inport* MovingMaximumFilterAtomProcessor::getInport(std::uint32_t index)
{
    return index == 0 ? &mSignal : nullptr;
}

engine::Outport* MovingMaximumFilterAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessableAndProcessFunc MovingMaximumFilterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return mOutput.getBuffer() != nullptr
               ? engine::ProcessableAndProcessFunc::of(this, &MovingMaximumFilterAtomProcessor::process)
               : engine::ProcessableAndProcessFunc();
}

void MovingMaximumFilterAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const engine::AudioBuffer* input = floatInput(mSignal);
    std::uint32_t frames = framesOf(context, output);
    if (input != nullptr && !input->isConstant()) {
        frames = std::min(frames, static_cast<std::uint32_t>(std::max(input->getCapacity(), 0)));
    }
    float* ring = mRing->data();
    const std::uint32_t mask = mRingLength - 1;
    const std::uint32_t length = mLength;
    float* result = output.getSamples();
    const auto outChannels = static_cast<std::uint32_t>(output.getChannelCount());
    output.setStride(static_cast<std::int32_t>(outChannels));
    std::uint32_t w = mWrite;
    float maximum = mMaximum;
    for (std::uint32_t k = 0; k < frames; ++k) {
        // Without an input zeros still enter the ring, so earlier peaks leave the window in the
        // usual time.
        ring[w] = input != nullptr ? firstChannelAt(*input, k) : 0.0f;
        // Between group starts the partial maximum only takes in the newest sample. The ring
        // length is a power of two, so a ring of 8 or more wraps on a group start and the groups
        // stay aligned.
        if (w % GROUP != 0) {
            maximum = std::max(ring[w], maximum);
        } else {
            // At a group start the partial maximum is rebuilt from the newest length - 8 samples.
            // For length 32, back runs from 1 to 23, which with the current sample makes 24.
            maximum = ring[w];
            for (std::uint32_t back = 1; back + 9 <= length; ++back) {
                maximum = std::max(maximum, ring[(w - back) & mask]);
            }
        }
        float y = maximum;
        // Adds the 8 oldest samples of the window, which the partial maximum leaves out. They are
        // read anew for each sample because they may expire before the next rebuild: for length 32
        // at w = 40 this reads 9 to 16, while the partial maximum covers 17 to 40.
        for (std::uint32_t oldest = 1; oldest <= GROUP; ++oldest) {
            y = std::max(y, ring[(w - length + oldest) & mask]);
        }
        std::fill_n(result + static_cast<std::size_t>(k) * outChannels, outChannels, y);
        w = (w + 1) & mask;
    }
    mWrite = w;
    mMaximum = maximum;
}

// ---- biquad coefficients ----------------------------------------------------------------------------------

BiquadCoefficientAtomProcessor::BiquadCoefficientAtomProcessor(const engine::ProcessorPortLayout& layout)
    : engine::BiquadCoeffProcessor(layout)
{
}

std::int32_t BiquadCoefficientAtomProcessor::internalTypeOf(std::int32_t value) noexcept
{
    // Indexed by the enumeration's ordinal, so the order is part of the mapping: 3 gives PEAKING
    // and 7 gives ALL_PASS.
    static constexpr std::int32_t TYPES[] = {
        LOW_PASS, HIGH_PASS, BAND_PASS, PEAKING, NOTCH, LOW_SHELF, HIGH_SHELF, ALL_PASS,
    };
    // The unsigned cast lets one test catch both ends, as -1 becomes 4294967295.
    if (static_cast<std::uint32_t>(value) >= std::size(TYPES)) {
        BASE_ASSERT(false, "Not implemented");
        return LOW_PASS;
    }
    return TYPES[value];
}

std::int32_t BiquadCoefficientAtomProcessor::mapEventTypeToInternalType(std::int32_t value)
{
    return internalTypeOf(value);
}

// ---- cut filters ------------------------------------------------------------------------------------------

LowOrHighCutAtomProcessor::LowOrHighCutAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

void LowOrHighCutAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // The order matters: the pointer is tested before the count, and the count before the tag is
    // read. A message that fails a test leaves the pole count as it was; arguments after the first
    // are ignored.
    if (messageId == SET_POLE_COUNT_MESSAGE && arguments != nullptr && arguments->getCount() >= 1 &&
        arguments->getTag(0) == engine::Arguments::INT32) {
        mPoleCount = arguments->getInt32(0);
    }
}

LowCutAtomProcessor::LowCutAtomProcessor(const engine::ProcessorPortLayout& layout)
    : LowOrHighCutAtomProcessor(layout)
{
}

engine::ProcessableAndProcessFunc LowCutAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // No output buffer is asked for here, unlike in the other processors, because process touches
    // none.
    return engine::ProcessableAndProcessFunc::of(this, &LowCutAtomProcessor::process);
}

void LowCutAtomProcessor::process(const engine::Context*)
{
}

} // namespace kst::common_atoms
