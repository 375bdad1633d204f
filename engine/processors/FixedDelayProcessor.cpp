/*
 * Delays audio through a power-of-two ring, or avoids the work by forwarding. chooseProcessFunc
 * points the outport at the input, at silence or at mInternal, which process fills; it decides
 * from mDelay, mLine, mEnabled and mFlushCountdown, so setEnabled and replaceLine store their
 * changes before calling updateProcessFunc. setDelay and handleMessage both install a line through
 * replaceLine, which keeps the delay and its line in step. In each block process takes the delayed
 * frames out of the ring before it stores the new input.
 */
#include "engine/processors/FixedDelayProcessor.h"

#include "engine/processors/PortLayoutSupport.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/String.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace engine {

namespace {

constexpr std::uint32_t MIN_LINE_LENGTH = 16;

void checkDelay(std::int32_t frames)
{
    if (frames > FixedDelayProcessor::MAX_DELAY) {
        throw base::core::RuntimeException(base::core::String("Delay of ") + base::core::String::valueOf(frames) +
                                           " frames is longer than the longest fixed delay (" +
                                           base::core::String::valueOf(FixedDelayProcessor::MAX_DELAY) + " frames)");
    }
}

/// A silent line for a delay of at least one frame.
std::unique_ptr<SampleDelay> makeLine(std::int32_t frames, std::uint32_t channels)
{
    // A power of two lets process wrap positions with length - 1 as a mask, and the ring is never
    // shorter than the delay: 5 frames give 8, raised to 16; 1000 give 1024; MAX_DELAY is a power
    // of two itself and stays 1 << 20.
    const std::uint32_t length = std::max(std::bit_ceil(static_cast<std::uint32_t>(frames)), MIN_LINE_LENGTH);
    auto line = std::make_unique<SampleDelay>(static_cast<std::int32_t>(channels), length);
    line->setDelayTime(static_cast<std::uint32_t>(frames));
    return line;
}

template <std::uint32_t CHANNELS>
bool frameEquals(const float* a, const float* b) noexcept
{
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        if (a[channel] != b[channel]) {
            return false;
        }
    }
    return true;
}

/// Copies frames of the ring from position on, wrapping at its length.
template <std::uint32_t CHANNELS>
void readRing(const SampleDelay& line, std::uint32_t position, float* target, std::uint32_t frames) noexcept
{
    // Needs position < length and frames <= length. With a length of 1024, position 1000 and 100
    // frames, 24 frames come from the end of the ring and 76 from its start; without a wrap the
    // second copy has size 0.
    const std::uint32_t first = std::min(frames, line.getLength() - position);
    std::memcpy(target, line.getSamples() + std::size_t{position} * CHANNELS, std::size_t{first} * CHANNELS * 4);
    std::memcpy(target + std::size_t{first} * CHANNELS, line.getSamples(), std::size_t{frames - first} * CHANNELS * 4);
}

template <std::uint32_t CHANNELS>
void writeRing(SampleDelay& line, std::uint32_t position, const float* source, std::uint32_t frames) noexcept
{
    const std::uint32_t first = std::min(frames, line.getLength() - position);
    std::memcpy(line.getSamples() + std::size_t{position} * CHANNELS, source, std::size_t{first} * CHANNELS * 4);
    std::memcpy(line.getSamples(), source + std::size_t{first} * CHANNELS, std::size_t{frames - first} * CHANNELS * 4);
}

} // namespace

/// Message 0 with the line it installs; once delivered it holds the line that was replaced, and frees
/// whichever line it holds when it is destroyed, on whatever thread that is.
class FixedDelayProcessor::DelayMessage final : public Arguments {
public:
    DelayMessage(std::int32_t frames, std::unique_ptr<SampleDelay> line) : mLine(std::move(line))
    {
        addInt32(frames);
    }

    std::unique_ptr<SampleDelay>& line() noexcept { return mLine; }

private:
    std::unique_ptr<SampleDelay> mLine;
};

FixedDelayProcessor::FixedDelayProcessor(const ProcessorPortLayout& layout)
    : mInternal(channelsOfFirst(layout.outportCodes) == 0 ? 0 : getBlockFrames(layout.oversamplingShift),
                channelsOfFirst(layout.outportCodes))
{
    mOutput.setNext(&mInternal);
}

FixedDelayProcessor::~FixedDelayProcessor() = default;

Inport* FixedDelayProcessor::getInport(std::uint32_t index)
{
    return index == 0 ? &mInput : nullptr;
}

Outport* FixedDelayProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

void FixedDelayProcessor::onInportConnected(std::uint32_t)
{
    updateProcessFunc(nullptr);
}

void FixedDelayProcessor::onInportDisconnected(std::uint32_t)
{
    updateProcessFunc(nullptr);
}

std::uint32_t FixedDelayProcessor::getChannels() const noexcept
{
    const AudioBuffer* buffer = mInternal.getBuffer();
    return buffer != nullptr ? static_cast<std::uint32_t>(buffer->getChannelCount()) : 0;
}

std::unique_ptr<Arguments> FixedDelayProcessor::makeDelayMessage(std::int32_t latency) const
{
    return makeDelayMessage(latency, getChannels());
}

// channels must equal getChannels() of the processor that takes the message: process and
// setEnabled size their accesses to the line by that count, not by the line's own.
std::unique_ptr<Arguments> FixedDelayProcessor::makeDelayMessage(std::int32_t latency, std::uint32_t channels)
{
    const std::int32_t frames = std::max(latency, 0);
    checkDelay(frames);
    return std::make_unique<DelayMessage>(frames, frames == 0 || channels == 0 ? nullptr : makeLine(frames, channels));
}

void FixedDelayProcessor::handleMessage(std::uint32_t messageId, Arguments* arguments)
{
    if (messageId != SET_DELAY_MESSAGE || arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    auto* message = dynamic_cast<DelayMessage*>(arguments);
    const std::int32_t frames = std::max(arguments->getInt32(0), 0);
    if (message == nullptr) {
        if (frames <= MAX_DELAY) {
            setDelay(frames);
        }
        return;
    }
    // An unchanged delay keeps the running line with its audio; the new line stays in the message
    // and is freed with it.
    if (frames == mDelay) {
        return;
    }
    // Passing the argument moves the line out first, so the message holds null when the old line
    // is assigned to it and nothing is freed here.
    message->line() = replaceLine(frames, std::move(message->line()));
}

// The check and the allocation come before any change, so an exception leaves delay and line as
// they were. The replaced line is freed here, as the returned pointer is discarded.
void FixedDelayProcessor::setDelay(std::int32_t frames)
{
    frames = std::max(frames, 0);
    checkDelay(frames);
    if (frames != mDelay) {
        replaceLine(frames, frames == 0 || getChannels() == 0 ? nullptr : makeLine(frames, getChannels()));
    }
}

std::unique_ptr<SampleDelay> FixedDelayProcessor::replaceLine(std::int32_t frames, std::unique_ptr<SampleDelay> line)
{
    mDelay = frames;
    std::unique_ptr<SampleDelay> old = std::exchange(mLine, std::move(line));
    updateProcessFunc(nullptr);
    return old;
}

// Switching off leaves the countdown to process, which lets the tail out. Switching on again
// before it has run out keeps the line as it is, since process has fed it all along.
void FixedDelayProcessor::setEnabled(bool enabled)
{
    if (enabled == mEnabled) {
        return;
    }
    // A line whose flush has run out holds audio from before the switch-off, which must not come out again.
    if (enabled && mFlushCountdown <= 0 && mLine != nullptr) {
        std::memset(mLine->getSamples(), 0, std::size_t{mLine->getLength()} * getChannels() * sizeof(float));
        mLine->setConstantRun(0);
    }
    mEnabled = enabled;
    updateProcessFunc(nullptr);
}

ProcessableAndProcessFunc FixedDelayProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const std::uint32_t channels = getChannels();
    if (!mInput.isConnected()) {
        // Built without an engine (or for a port that is no audio port) it has no buffer and so no width, and no
        // silence of one: readers find no buffer, as before the first choice.
        mOutput.setNext(channels != 0 ? AudioOutport::getSilentOutport(channels) : &mInternal);
        return {};
    }
    // A positive delay can still lack a line: none is built for a processor without channels, and
    // its input is then forwarded too.
    if (mDelay <= 0 || mLine == nullptr || (!mEnabled && mFlushCountdown <= 0)) {
        mOutput.setNext(const_cast<Outport*>(mInput.getOutport()));
        return {};
    }
    mOutput.setNext(&mInternal);
    switch (channels) {
    case 1: return ProcessableAndProcessFunc::of(this, &FixedDelayProcessor::process<1>);
    case 2: return ProcessableAndProcessFunc::of(this, &FixedDelayProcessor::process<2>);
    case 4: return ProcessableAndProcessFunc::of(this, &FixedDelayProcessor::process<4>);
    case 8: return ProcessableAndProcessFunc::of(this, &FixedDelayProcessor::process<8>);
    default: base::core::reportAbort("Unreachable", __FILE__, __LINE__);
    }
}

template <std::uint32_t CHANNELS>
void FixedDelayProcessor::process(const Context* context)
{
    // The flush ran out in the previous block. Switching there would have shown readers later in that block the
    // input instead of the delayed tail; from here on they read the input itself.
    if (!mEnabled && mFlushCountdown <= 0) {
        updateProcessFunc(nullptr);
        return;
    }
    const std::uint32_t frames = context->blockFrames;
    SampleDelay& line = *mLine;
    const std::uint32_t length = line.getLength();
    const std::uint32_t mask = length - 1;
    const std::uint32_t write = line.getWritePosition();
    // Only this many frames come from the ring; the rest is input of this same block. A delay of
    // 100 in a block of 512 takes 100 frames from the ring and 412 from the start of the input; a
    // delay of 1000 takes all 512 from the ring.
    const std::uint32_t delayed = std::min(line.getDelayTime(), frames);
    const std::uint32_t read = (write - line.getDelayTime()) & mask;
    const AudioBuffer* in = mInput.getBuffer();
    // A source of another width than the line is read as silence rather than past its frames.
    if (in == nullptr || in->getChannelCount() != static_cast<std::int32_t>(CHANNELS)) {
        in = AudioOutport::getSilentOutport(CHANNELS)->getBuffer();
    }
    const float* source = in->getSamples();
    AudioBuffer& out = *mInternal.getBuffer();
    float* target = out.getSamples();

    if (!in->isConstant()) {
        line.setConstantRun(0);
        // The read must precede the write because their ranges can overlap: with a delay equal to
        // the length, read equals write, and the frames to put out are the very ones overwritten
        // next.
        readRing<CHANNELS>(line, read, target, delayed);
        std::memcpy(target + std::size_t{delayed} * CHANNELS, source, std::size_t{frames - delayed} * CHANNELS * 4);
        // A block longer than the ring leaves just its last frames there: with a length of 128 and
        // a block of 512, source frames 384 to 511.
        const std::uint32_t written = std::min(length, frames);
        writeRing<CHANNELS>(line, write, source + std::size_t{frames - written} * CHANNELS, written);
        line.setWritePosition((write + written) & mask);
        out.setStride(CHANNELS);
    } else if (static_cast<std::uint32_t>(line.getConstantRun()) >= length &&
               frameEquals<CHANNELS>(line.getSamples() + std::size_t{write} * CHANNELS, source)) {
        // The whole ring already holds this frame, so the output is constant too, and neither the
        // ring nor its write position has to change.
        for (std::uint32_t i = 0; i < AudioBuffer::VECTOR_FLOATS; ++i) {
            target[i] = source[i % CHANNELS];
        }
        out.setStride(0);
    } else {
        readRing<CHANNELS>(line, read, target, delayed);
        for (std::uint32_t frame = delayed; frame < frames; ++frame) {
            std::copy_n(source, CHANNELS, target + std::size_t{frame} * CHANNELS);
        }
        out.setStride(CHANNELS);
        const auto run = static_cast<std::uint32_t>(line.getConstantRun());
        const bool extendsRun =
            run > 0 && frameEquals<CHANNELS>(line.getSamples() + std::size_t{(write - 1) & mask} * CHANNELS, source);
        // A continued run writes just the part that lacks the value. With a length of 1024, a run
        // of 900 and a block of 512, 124 frames are written and the run becomes 1024; after a
        // change of value 512 are written and the run is 512.
        const std::uint32_t written = extendsRun ? std::min(frames, length - run) : std::min(frames, length);
        line.writeConstant(source, written);
        line.setConstantRun(static_cast<std::int32_t>(extendsRun ? std::min(run + frames, length) : written));
    }

    // While enabled, the countdown is reloaded in each processed block. Once off, a delay of 1000
    // in blocks of 512 goes to 488 and then to -24, so two more blocks are put out before the test
    // at the top ends the flush.
    mFlushCountdown = mEnabled ? mDelay : mFlushCountdown - static_cast<std::int32_t>(frames);
}

} // namespace engine
