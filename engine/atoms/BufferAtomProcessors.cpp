/*
 * Records audio into a shared ring and reads it back with a delay. The writer adds one block of
 * floats per call, padding with zeros where its input falls short. The reader looks up the ring of
 * its voice in a set, turns the delay time into a 32.32 fixed-point frame count, and either copies
 * whole frames or interpolates over 16 taps. Its process function depends on the ring, the
 * interpolation mode and the kind of time input, so it is chosen anew after each message that
 * changes one of its settings. Until a ring is assigned, the writer does nothing and the reader
 * offers no function.
 */
#include "engine/atoms/BufferAtomProcessors.h"

#include "engine/atoms/SharedAudioBuffer.h"

#include "engine/node/NodeMessageArguments.h"

#include "base/core/Assert.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"
#include "engine/dsp/VectorKernels.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kst::common_atoms {

BufferWriterAtomProcessor::BufferWriterAtomProcessor(const engine::ProcessorPortLayout&) noexcept {}

engine::ProcessableAndProcessFunc BufferWriterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &BufferWriterAtomProcessor::processf);
}

// Counts floats, not frames: without oversampling, 64 frames of a stereo ring are 128. It reads
// the ring's channel count, so callers check mRing for null first.
std::uint32_t BufferWriterAtomProcessor::floatsFor(std::uint32_t frames) const noexcept
{
    const auto channels = static_cast<std::uint32_t>(mRing->getChannelCount());
    return channels * frames * (mOversample ? OVERSAMPLING_FACTOR : 1);
}

void BufferWriterAtomProcessor::start()
{
    if (mRing != nullptr) {
        // Passes the size of one block in the same unit that processf writes, with shift 0 because
        // the writer applies its oversampling inside floatsFor.
        mRing->restart(floatsFor(getBlockFrames(0)));
    }
}

void BufferWriterAtomProcessor::processf(const engine::Context* context)
{
    if (mRing == nullptr) {
        return;
    }
    const std::uint32_t count = floatsFor(context->blockFrames);
    const engine::AudioBuffer* input = mInput.getBuffer();
    if (input == nullptr || input->getSampleSize() != sizeof(float)) {
        // No floats are held, so the block is recorded as zeros. The ring still advances by a full
        // block, which keeps the distance between older audio and the write position right for the
        // readers.
        mRing->write(nullptr, 1, 0, count);
        return;
    }
    // An input that holds fewer floats per block than the ring takes is recorded with zeros for the rest.
    const std::int32_t stride = input->getStride();
    // A mono input of 64 frames feeding a stereo ring holds 64 of the 128 floats. With a stride of
    // 0 the one sample repeats without end, so the full count is treated as held.
    const auto held = static_cast<std::uint32_t>(input->getChannelCount()) * context->blockFrames;
    mRing->write(input->getSamples(), stride, stride == 0 ? count : held, count);
}

namespace {

/// The running engine's rate; 0 without an engine.
double runningRate() noexcept
{
    const engine::Engine* running = engine::Engine::getCurrent();
    return running != nullptr ? running->getContext().sampleRate : 0.0;
}

/// The 16 taps of a mono ring from frame start, the coefficients of row position >> 24 of the shared table
/// moved by (position >> 8) & 0xFFFF of its deltas, as the stereo read takes them.
float monoTaps(const float* ring, std::uint32_t mask, std::uint32_t start, std::uint32_t position) noexcept
{
    // The top 8 bits select one of 256 rows, the next 16 are the weight and the lowest 8 are
    // ignored. Position 0x80400000 gives row 128 and weight 16384.
    const float* row = engine::SharedConstants::interpolationTable() +
                       (position >> 24) * engine::SharedConstants::INTERPOLATION_ROW_FLOATS;
    const auto weight = static_cast<float>((position >> 8) & 0xFFFFu);
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < 16; ++k) {
        // The inner fma moves the coefficient by its delta from the second half of the row, and
        // the outer one adds the weighted sample. The mask is applied per tap, so a read may run
        // across the ring's end.
        sum = std::fma(std::fma(weight, row[16 + k], row[k]), ring[(start + k) & mask], sum);
    }
    return sum;
}

/// What a reader takes of the ring once per block: its floats, mask, write position and filled count.
struct RingBlock {
    const float* data;
    // The length less one, which works as a wrap-around mask only because the length is a power of
    // two.
    std::uint32_t mask;
    std::uint32_t write;
    // Counted in floats, like the write position, so the readers multiply frames by channels
    // before they compare.
    std::uint64_t filled;
};

// Taking these values once gives all frames of a block the same write position to count back from.
RingBlock blockOf(const SharedAudioBuffer& ring) noexcept
{
    return {ring.getData(), ring.getLength() - 1, ring.loadWritePosition(), ring.loadFilledCount()};
}

/// The whole frames and the table position of a 32.32 delay.
std::uint32_t wholeFrames(std::int64_t delay) noexcept
{
    return static_cast<std::uint32_t>(delay >> 32);
}
std::uint32_t tablePosition(std::int64_t delay) noexcept
{
    // Inverts the fraction, because a longer delay means an earlier point between two samples. A
    // delay of 100.25 frames has the low word 0x40000000 and yields 0xBFFFFFFF, just under three
    // quarters of the way from the older neighbour to the newer one.
    return ~static_cast<std::uint32_t>(delay);
}

} // namespace

BufferReaderAtomProcessor::BufferReaderAtomProcessor(const engine::ProcessorPortLayout& layout,
                                                     const engine::VoiceDescription& voice)
    : mOutput(getBlockFrames(layout.oversamplingShift),
              layout.outportCodes.empty() ? 0 : engine::channelCountOfCode(layout.outportCodes[0])),
      mVoiceIndex(voice.voiceIndex),
      mOversamplingShift(layout.oversamplingShift)
{
}

// Sets everything the process functions use. The reader holds a reference to the set as well as
// the pointer to its voice's ring, so the ring's set stays alive while the pointer is in use. Null
// rings leave mRing null, and then no process function is offered.
void BufferReaderAtomProcessor::configure(const base::core::SmartPtr<SharedAudioBufferSet>& rings,
                                          std::int32_t interpolationMode, bool oversample, bool timeIsScalar)
{
    mRings = rings;
    mRing = rings != nullptr ? rings->ringOf(mVoiceIndex) : nullptr;
    mInterpolationMode = interpolationMode;
    mOversample = oversample;
    mTimeIsScalar = timeIsScalar;
    const std::uint32_t factor = oversample ? BufferWriterAtomProcessor::OVERSAMPLING_FACTOR : 1;
    // The factor 2^32 makes the product a 32.32 number: at 48000 Hz without oversampling, 0.01 s
    // becomes 480 whole frames. Without an engine the rate is 0, and every delay falls back to the
    // minimum.
    mTimeFactor = static_cast<float>(runningRate()) * static_cast<float>(factor) * 4294967296.0f;
    // One block plus 16 frames keeps the taps behind the write position. With 64 frames the
    // minimum is 80: the last frame, 63, starts no later than 17 frames before the write position,
    // and its sixteenth tap lies 2 frames before it.
    mMinimumDelay = (static_cast<std::int64_t>(factor) * getBlockFrames(mOversamplingShift) + 16) << 32;
}

// Accepts a new set of rings, an interpolation mode or the oversampling flag. An unknown id or an
// argument of the wrong type returns early and changes nothing.
void BufferReaderAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == RINGS_MESSAGE) {
        auto* rings = dynamic_cast<BufferRingsMessage*>(arguments);
        BASE_ASSERT(rings != nullptr, "A rings message without its rings");
        if (rings == nullptr) {
            return;
        }
        // The record keeps the replaced rings, so this drops no last reference here.
        mRings = rings->getRings();
        mRing = mRings != nullptr ? mRings->ringOf(mVoiceIndex) : nullptr;
    } else if (messageId == INTERPOLATION_MODE_MESSAGE && core::hasFirstArgument(arguments, engine::Arguments::INT32)) {
        mInterpolationMode = arguments->getInt32(0);
    } else if (messageId == OVERSAMPLE_MESSAGE && core::hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        mOversample = arguments->getBool(0);
    } else {
        return;
    }
    // Each of the accepted messages can change which process function fits, for instance when the
    // new set is null or the mode leaves its valid range.
    updateProcessFunc(nullptr);
}

engine::ProcessableAndProcessFunc BufferReaderAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    using Func = engine::ProcessableAndProcessFunc;
    if (mRing == nullptr || mOutput.getBuffer() == nullptr) {
        return {};
    }
    // Tested before the mode, because the per-channel path interpolates whatever the mode says. A
    // stereo ring with a scalar time goes on to the common path below.
    if (mRing->getChannelCount() == 2 && !mTimeIsScalar) {
        return Func::of(this, &BufferReaderAtomProcessor::processStereoPerChannelTime);
    }
    if (mInterpolationMode < NEAREST || mInterpolationMode > FIR) {
        return {};
    }
    return mRing->getChannelCount() == 2 ? Func::of(this, &BufferReaderAtomProcessor::processStereo)
                                         : Func::of(this, &BufferReaderAtomProcessor::processMono);
}

// Turns seconds into a 32.32 frame count that is at least mMinimumDelay. A negative time or NaN
// counts as 0 and so also yields the minimum.
std::int64_t BufferReaderAtomProcessor::delayOf(float time) const noexcept
{
    // About 2^62, which keeps the conversion to a signed 64-bit integer defined and the whole
    // frames, at most 2^30, within 32 bits.
    constexpr float LIMIT = 4.611686e18f;
    float product = time * mTimeFactor;
    // Only NaN differs from itself. It has to be caught before the clamp, which would let it
    // through.
    product = product == product ? std::clamp(product, 0.0f, LIMIT) : 0.0f;
    return std::max(static_cast<std::int64_t>(product), mMinimumDelay);
}

// Returns how many frames the caller may write, after setting the output's stride. On 0 the output
// has already been made silent, so the caller just returns.
std::uint32_t BufferReaderAtomProcessor::outputFramesFor(std::uint32_t frames, std::uint32_t channels) noexcept
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const std::uint32_t produced = frames * (mOversample ? BufferWriterAtomProcessor::OVERSAMPLING_FACTOR : 1);
    // An output too small for the oversampled frames stays silent rather than being overrun.
    const auto capacity = static_cast<std::uint64_t>(output.getChannelCount()) * getBlockFrames(mOversamplingShift);
    if (std::uint64_t{produced} * channels > capacity || output.getSampleSize() != sizeof(float)) {
        output.setConstant(0.0f);
        return 0;
    }
    output.setStride(output.getChannelCount());
    return produced;
}

// The time input has one value per frame before oversampling, so consecutive oversampled frames
// share a value. A constant input has stride 0 and gives its first float for any frame.
float BufferReaderAtomProcessor::timeAt(const engine::AudioBuffer& time, std::uint32_t frame) const noexcept
{
    const std::uint32_t index = mOversample ? frame / BufferWriterAtomProcessor::OVERSAMPLING_FACTOR : frame;
    return time.getSamples()[static_cast<std::size_t>(index) * static_cast<std::size_t>(time.getStride())];
}

// Copies in two parts when the range crosses the ring's end: from 1000 in a ring of 1024, 128
// floats are 24 from the end and 104 from the beginning. The start must already be masked, and the
// count may not exceed the length.
void BufferReaderAtomProcessor::copyFrames(std::uint32_t from, std::uint32_t floats, float* output) const noexcept
{
    const float* data = mRing->getData();
    const std::uint32_t length = mRing->getLength();
    const std::uint32_t first = std::min(floats, length - from);
    std::memcpy(output, data + from, first * sizeof(float));
    std::memcpy(output + first, data, (floats - first) * sizeof(float));
}

void BufferReaderAtomProcessor::processMono(const engine::Context* context)
{
    processOneTime<1>(context);
}

void BufferReaderAtomProcessor::processStereo(const engine::Context* context)
{
    processOneTime<2>(context);
}

// Handles mono and stereo with one time for all channels, in three ways: a plain copy for any mode
// but FIR, interpolation with one fixed position when the time is constant, and interpolation with
// a new delay for each frame otherwise.
template <std::uint32_t CHANNELS>
void BufferReaderAtomProcessor::processOneTime(const engine::Context* context)
{
    const engine::AudioBuffer* time = mTime.getBuffer();
    const std::uint32_t frames = outputFramesFor(context->blockFrames, CHANNELS);
    if (frames == 0) {
        return;
    }
    engine::AudioBuffer& output = *mOutput.getBuffer();
    if (time == nullptr) {
        output.setConstant(0.0f);
        return;
    }
    float* out = output.getSamples();
    const RingBlock ring = blockOf(*mRing);
    // The taps of output frame j centre on the frame 8 before the delay's.
    const std::uint32_t base = (ring.write - 8 * CHANNELS) & ring.mask;
    const auto read = [&](std::uint32_t j, std::uint32_t hi, std::uint32_t position) {
        // j − hi goes below zero and wraps as unsigned, which the mask puts right because the
        // length divides 2^32. In a mono ring of 1024 with the write position at 10, the base is
        // 2, and a delay of 80 gives 946 for frame 0.
        const std::uint32_t start = (base + CHANNELS * (j - hi)) & ring.mask;
        if constexpr (CHANNELS == 1) {
            out[j] = monoTaps(ring.data, ring.mask, start, position);
        } else {
            engine::readRingTaps(ring.data, ring.mask, start, position, out + 2 * j);
        }
    };
    if (mInterpolationMode != FIR || time->isConstant()) {
        // Outside FIR the first time value holds for the whole block, even if the input changes
        // within it.
        const std::int64_t delay = delayOf(time->getSamples()[0]);
        const std::uint32_t hi = wholeFrames(delay);
        if (mInterpolationMode != FIR) {
            // The copy begins once the fill reaches the delay less one block. For stereo, a delay
            // of 480 and 64 frames that is 2 × 416 = 832 floats, whereas the interpolating paths
            // wait for 960.
            const std::int64_t missing = static_cast<std::int64_t>(CHANNELS) * (std::int64_t{hi} - frames);
            if (missing > static_cast<std::int64_t>(ring.filled)) {
                output.setConstant(0.0f);
            } else {
                // The fraction of the delay is dropped, so the block is an exact copy from hi
                // frames back.
                copyFrames((ring.write - CHANNELS * hi) & ring.mask, CHANNELS * frames, out);
            }
            return;
        }
        // As the per-frame path: the taps need the delay's floats written since the start.
        if (ring.filled < std::uint64_t{CHANNELS} * hi) {
            output.setConstant(0.0f);
            return;
        }
        const std::uint32_t position = tablePosition(delay);
        for (std::uint32_t j = 0; j < frames; ++j) {
            read(j, hi, position);
        }
        return;
    }
    for (std::uint32_t j = 0; j < frames; ++j) {
        const std::int64_t delay = delayOf(timeAt(*time, j));
        const std::uint32_t hi = wholeFrames(delay);
        // Checked per frame because the delay moves: a frame that reaches back too far is silent
        // while its neighbours may sound.
        if (ring.filled < std::uint64_t{CHANNELS} * hi) {
            std::fill_n(out + CHANNELS * j, CHANNELS, 0.0f);
        } else {
            read(j, hi, tablePosition(delay));
        }
    }
}

// Gives the left and right channels separate delays, taken from the first two channels of the time
// input. Without two such channels the block is silent.
void BufferReaderAtomProcessor::processStereoPerChannelTime(const engine::Context* context)
{
    const engine::AudioBuffer* time = mTime.getBuffer();
    const std::uint32_t frames = outputFramesFor(context->blockFrames, 2);
    if (frames == 0) {
        return;
    }
    engine::AudioBuffer& output = *mOutput.getBuffer();
    if (time == nullptr || time->getChannelCount() < 2) {
        output.setConstant(0.0f);
        return;
    }
    float* out = output.getSamples();
    const auto [data, mask, write, filled] = blockOf(*mRing);
    const float* times = time->getSamples();
    const auto stride = static_cast<std::size_t>(time->getStride());
    for (std::uint32_t j = 0; j < frames; ++j) {
        const std::size_t index = mOversample ? j / BufferWriterAtomProcessor::OVERSAMPLING_FACTOR : j;
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            // A constant input holds both channels' times in its first floats.
            const std::int64_t delay = delayOf(times[index * stride + channel]);
            const std::uint32_t hi = wholeFrames(delay);
            // A channel stays silent until the ring holds more than its delay: for 480 frames,
            // more than 960 floats. The other channel is judged by its own time.
            if (2 * std::uint64_t{hi} >= filled) {
                out[2 * j + channel] = 0.0f;
                continue;
            }
            float wet[2];
            // The kernel produces both channels for one delay and only the one belonging to this
            // time is kept, so a frame takes up to two reads.
            engine::readRingTaps(data, mask, (write + 2 * j - 2 * hi) & mask, tablePosition(delay), wet);
            out[2 * j + channel] = wet[channel];
        }
    }
}

} // namespace kst::common_atoms
