/*
 * Delays a stereo signal through a ring of interleaved floats. setMaxDelayTime allocates the ring,
 * and chooseProcessFunc offers processf only once that ring exists and the ports fit, so the size
 * has to be set before the function is chosen. In each block processf gathers the port buffers and
 * the ring into one DelayLineRun, lets the kernel do the work and keeps the write position it
 * returns. It also tracks how much of the ring has been written, which is what stop relies on to
 * clear no more than it must.
 */
#include "engine/atoms/AudioDelayProcessor.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"
#include "engine/graph/Engine.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kst::common_atoms {

namespace {

// Both the channel count that the process function accepts and the number of floats one frame
// takes in the ring.
constexpr std::uint32_t STEREO = 2;
/// The copy of the ring's first floats past its end.
constexpr std::uint32_t MIRROR = 4;

/// A float audio buffer of the inport, or null.
const engine::AudioBuffer* floatAudio(engine::Inport* inport) noexcept
{
    // A dynamic_cast of a null pointer gives null, so a missing inport, one of another type, one
    // without a buffer and one with samples of another size all end in the same null result.
    auto* audio = dynamic_cast<engine::AudioInport*>(inport);
    const engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

// The rate after oversampling: 48000 with a shift of 1 gives 96000. Without an engine, or with a
// rate that is NaN, not positive or at least 4.0e9, the result is 0. The upper bound lies below
// 2^32, which keeps the conversion to 32 bits defined, and the mask keeps the shift count below
// 32.
std::uint32_t engineRate(std::uint8_t shift) noexcept
{
    const engine::Engine* running = engine::Engine::getCurrent();
    const double rate = running != nullptr ? running->getContext().sampleRate : 0.0;
    return rate > 0.0 && rate < 4.0e9 ? static_cast<std::uint32_t>(rate) << (shift & 31u) : 0u;
}

} // namespace

AudioDelayProcessor::AudioDelayProcessor(const engine::ProcessorPortLayout& layout)
    : mChannelCount(layout.inportCodes.empty() ? 0 : engine::channelCountOfCode(layout.inportCodes[0])),
      mOversamplingShift(layout.oversamplingShift)
{
    createPorts(layout);
    // Puts silence on the output from the start, since no process function may ever be chosen to
    // write it.
    if (auto* output = dynamic_cast<engine::AudioOutport*>(getOutport(0)); output != nullptr && output->getBuffer()) {
        output->getBuffer()->setConstant(0.0f);
    }
}

// For 1 s at 48000 Hz and 2 channels the product is 96000, so 3 × 96000 + 32 = 288032 floats are
// required and the length becomes 524288, as 262144 is too short. A time of 0 leaves only the
// margin and gives 32.
std::uint32_t AudioDelayProcessor::lineLengthFor(double seconds, std::uint32_t rate, std::uint32_t channels) noexcept
{
    const float time = std::isfinite(seconds) && seconds > 0.0 ? static_cast<float>(seconds) : 0.0f;
    // In double precision from the single-precision factors; an overlong time (or one that is infinite as a
    // float) asks for the longest ring.
    const double frames = double{static_cast<float>(rate)} * double{time} * double{static_cast<float>(channels)};
    const double required = 3.0 * std::trunc(frames) + READ_MARGIN;
    // Written as a negated comparison so that NaN, which an infinite time multiplied by a rate of
    // 0 produces, also takes the longest ring instead of reaching the integer conversion.
    if (!(required < static_cast<double>(MAX_LINE_LENGTH))) {
        return static_cast<std::uint32_t>(MAX_LINE_LENGTH);
    }
    std::uint64_t length = 1;
    while (length < static_cast<std::uint64_t>(required)) {
        length <<= 1;
    }
    return static_cast<std::uint32_t>(length);
}

// The new ring is allocated before any member changes, so when the allocation fails the old ring,
// its length and its positions are still intact. On success the reset frees the old ring, and both
// counters return to 0 to match the zeroed memory.
void AudioDelayProcessor::setMaxDelayTime(double seconds)
{
    const std::uint32_t length = lineLengthFor(seconds, engineRate(mOversamplingShift), mChannelCount);
    // calloc: a long ring's pages stay untouched until the delay reaches them.
    auto* ring = static_cast<float*>(std::calloc(std::size_t{length} + MIRROR, sizeof(float)));
    if (ring == nullptr) {
        throw std::bad_alloc();
    }
    mDelayLine.reset(ring);
    mLineLength = length;
    mWritePosition = 0;
    mWritten = 0;
}

bool AudioDelayProcessor::isStereo() const noexcept
{
    // The const_cast is needed only to call getOutport from a const method; nothing is modified.
    auto* self = const_cast<AudioDelayProcessor*>(this);
    auto* output = dynamic_cast<engine::AudioOutport*>(self->getOutport(0));
    const engine::AudioBuffer* buffer = output != nullptr ? output->getBuffer() : nullptr;
    // This tests the number of inports, not their types or buffers. Those are looked at again in
    // each block by processf.
    return mChannelCount == STEREO && getNumInports() > FEEDBACK_INPORT && buffer != nullptr &&
           buffer->getChannelCount() == STEREO && buffer->getSampleSize() == sizeof(float);
}

engine::ProcessableAndProcessFunc AudioDelayProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (mDelayLine == nullptr || !isStereo()) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &AudioDelayProcessor::processf);
}

void AudioDelayProcessor::stop()
{
    if (mDelayLine != nullptr) {
        std::memset(mDelayLine.get(), 0, std::size_t{mWritten} * sizeof(float));
        // The mirror lies past the ring's end, outside the range that mWritten can cover, so it
        // has to be cleared separately.
        std::memset(mDelayLine.get() + mLineLength, 0, MIRROR * sizeof(float));
        mWritten = 0;
    }
}

void AudioDelayProcessor::processf(const engine::Context* context)
{
    // Neither the cast nor the buffer is checked here, because chooseProcessFunc offers this
    // function only after isStereo has accepted both.
    engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(getOutport(0))->getBuffer();
    const engine::AudioBuffer* signal = floatAudio(getInport(SIGNAL_INPORT));
    const engine::AudioBuffer* time = floatAudio(getInport(TIME_INPORT));
    const engine::AudioBuffer* mix = floatAudio(getInport(MIX_INPORT));
    const engine::AudioBuffer* feedback = floatAudio(getInport(FEEDBACK_INPORT));
    // An unusable input silences the block and returns before the kernel runs, so the ring and the
    // write position stay as they were.
    if (signal == nullptr || signal->getChannelCount() != static_cast<std::int32_t>(STEREO) || time == nullptr ||
        mix == nullptr || feedback == nullptr) {
        output.setConstant(0.0f);
        return;
    }
    const engine::DelayLineRun run{signal->getSamples(),
                                   static_cast<std::size_t>(signal->getStride()),
                                   time->getSamples(),
                                   static_cast<std::size_t>(time->getStride()),
                                   mix->getSamples(),
                                   static_cast<std::size_t>(mix->getStride()),
                                   feedback->getSamples(),
                                   static_cast<std::size_t>(feedback->getStride()),
                                   output.getSamples(),
                                   mDelayLine.get(),
                                   mLineLength,
                                   static_cast<float>(context->sampleRate * 1024.0),
                                   context->blockFrames};
    const std::uint32_t start = mWritePosition;
    mWritePosition = engine::runDelayLine(run, start);
    // A block that wrapped, or as long as the ring, may have written anywhere.
    const bool wrapped = mWritePosition < start || std::uint64_t{run.frames} * STEREO >= mLineLength;
    // Going from position 0 to 128 leaves mWritten at 128. A later block that starts near the end
    // and comes out at a lower position sets it to the whole length, where it remains until stop
    // or a new ring.
    mWritten = wrapped ? mLineLength : std::max(mWritten, mWritePosition);
    // Marks the samples as interleaved stereo again, since the constructor or a silent block may
    // have left the buffer constant.
    output.setStride(static_cast<std::int32_t>(STEREO));
}

} // namespace kst::common_atoms
