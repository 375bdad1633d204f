/*
 * Turns the transport's seconds into frame and quarter-frame counts and sends a record when a
 * count moves. processf clears the outport, then compares a stopped position with mLastFrame or
 * walks a playing block sample by sample. Both paths lead to sendFullFrame or sendQuarterFrame,
 * which number the frame through timecodeAt. The last counts and the piece index live on between
 * blocks, and setRate decides how seconds become frames.
 */
#include "engine/transport/MidiTimecodeComponentNode.h"

#include "engine/model/core/MidiTimecodeComponent.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/SelectableNoteSource.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

using engine::NoteEvent;

constexpr std::int32_t QUARTER_FRAME = 0xF1;
/// Frames of ten minutes at 29.97 frames a second, and of each minute after the first of ten.
constexpr std::int64_t DROP_TEN_MINUTES = 17982;
// The first minute of ten keeps its 1800 numbers and the nine others lose two each: 1800 + 9 ×
// 1798 = 17982.
constexpr std::int64_t DROP_MINUTE = 1798;

/// floor(x) within int64, 0 for NaN: the transport's seconds come from outside the block.
std::int64_t floorOf(double x) noexcept
{
    if (!(x == x)) {
        return 0;
    }
    constexpr double LIMIT = 9.0e15;
    // Converting a double outside int64's range is undefined in C++, so the value is bounded
    // first, infinities included. The bound also stays below 2^53, where a double still holds
    // whole numbers exactly.
    return static_cast<std::int64_t>(std::floor(x < -LIMIT ? -LIMIT : x > LIMIT ? LIMIT : x));
}

} // namespace

MidiTimecodeComponentNode::Timecode MidiTimecodeComponentNode::timecodeOf(std::int64_t frame,
                                                                           std::int32_t wholeFrames,
                                                                           bool dropFrame) noexcept
{
    std::int64_t number = frame < 0 ? 0 : frame;
    const std::int64_t perSecond = wholeFrames > 0 ? wholeFrames : 24;
    if (dropFrame) {
        // Two frame numbers skipped at each minute that ten does not divide.
        const std::int64_t tens = number / DROP_TEN_MINUTES;
        const std::int64_t rest = number % DROP_TEN_MINUTES;
        // Each full ten minutes adds 18 skipped numbers. Within the rest, subtracting 2 moves the
        // step to the minute's end: frame 1799 adds nothing and reads 00:00:59:29, while frame
        // 1800 gives 1798 / 1798 = 1, becomes 1802 and reads 00:01:00:02. For a rest of 0 or 1 the
        // division truncates to 0.
        number += 18 * tens + 2 * ((rest - 2) / DROP_MINUTE);
    }
    const std::int64_t seconds = number / perSecond;
    return {static_cast<std::int32_t>(seconds / 3600 % 24), static_cast<std::int32_t>(seconds / 60 % 60),
            static_cast<std::int32_t>(seconds % 60), static_cast<std::int32_t>(number % perSecond)};
}

EngineObjectNode* MidiTimecodeComponentNode::createFor(EngineObject& object)
{
    auto& component = static_cast<MidiTimecodeComponent&>(object);
    auto* node = new MidiTimecodeComponentNode(&component, sourceNodeOf(component.getSourceToPull()));
    const std::int32_t rate = integerOf(component.getMidiTimecodeRate());
    const MidiTimecodeComponent::Rate frames = MidiTimecodeComponent::rateOf(rate);
    node->setRate(frames.framesPerSecond, frames.wholeFrames, rate);
    return node;
}

void MidiTimecodeComponentNode::setRate(double framesPerSecond, std::int32_t wholeFrames, std::int32_t rate) noexcept
{
    // The rate's own figures replace a frame speed that is not finite and positive, or a whole
    // count outside its range, so neither the multiplication in processf nor the division in
    // timecodeOf meets an unusable value.
    const MidiTimecodeComponent::Rate own = MidiTimecodeComponent::rateOf(rate);
    mFramesPerSecond = std::isfinite(framesPerSecond) && framesPerSecond > 0.0 ? framesPerSecond : own.framesPerSecond;
    mWholeFrames = wholeFrames > 0 && wholeFrames < 128 ? wholeFrames : own.wholeFrames;
    mRate = rate;
}

void MidiTimecodeComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != RATE_MESSAGE) {
        ComponentNode::handleMessage(messageId, arguments);
        return;
    }
    // The count and tags are checked before the values are read; a message of another shape leaves
    // the present rate in force.
    if (hasFirstArgument(arguments, engine::Arguments::DOUBLE) && arguments->getCount() >= 3 &&
        arguments->getTag(1) == engine::Arguments::INT32 && arguments->getTag(2) == engine::Arguments::INT32) {
        setRate(arguments->getDouble(0), arguments->getInt32(1), arguments->getInt32(2));
    }
}

engine::ProcessableAndProcessFunc MidiTimecodeComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &MidiTimecodeComponentNode::processf);
}

MidiTimecodeComponentNode::Timecode MidiTimecodeComponentNode::timecodeAt(std::int64_t frame) const noexcept
{
    return timecodeOf(frame, mWholeFrames, mRate == DROP_FRAME_RATE);
}

void MidiTimecodeComponentNode::processf(const engine::Context* context)
{
    // Cleared ahead of the early returns, so that a block that sends nothing does not hand on the
    // previous block's records.
    output().clear();
    if (context->mBeatTimeHistory == nullptr || !(context->sampleRate > 0.0)) {
        return;
    }
    if (!context->playing) {
        mRunning = false;
        const std::int64_t frame = floorOf(context->mTimeInSeconds * mFramesPerSecond);
        // With mLastFrame at 100, frames 100 and 101 stay silent, while 99 or 102 sends a full
        // frame and becomes the new reference. A silent frame does not move the reference.
        if (frame < mLastFrame || frame > mLastFrame + 1) {
            sendFullFrame(0, frame);
        }
        return;
    }
    if (!mRunning) {
        mRunning = true;
        // A start forgets the old counts, so the first sample at a time of 0 or later differs from
        // -1 and sends piece 0 at once, with a freshly latched timecode.
        mLastFrame = mLastQuarterFrame = -1;
        mPiece = 0;
    }
    const double secondsPerFrame = context->inverseSampleRate;
    for (std::uint32_t i = 0; i < context->blockFrames; ++i) {
        // Computed from the sample index and not summed up, so rounding errors do not build up
        // over the block.
        const double t = context->mTimeInSeconds + i * secondsPerFrame;
        // Four counts a frame: at 24 frames a second and 48 kHz this changes every 500 samples.
        const std::int64_t quarter = floorOf(4.0 * t * mFramesPerSecond);
        const std::int64_t frame = floorOf(t * mFramesPerSecond);
        const auto time = static_cast<std::int32_t>(i * 256);
        // Tested before the quarter count, so the full frame with the new position precedes the
        // quarter frame that the same sample may send.
        if (context->mHasJumped && context->mJumpSample == static_cast<std::int32_t>(i)) {
            sendFullFrame(time, frame);
        }
        if (quarter != mLastQuarterFrame) {
            mLastFrame = frame;
            mLastQuarterFrame = quarter;
            sendQuarterFrame(time, frame);
        }
    }
}

void MidiTimecodeComponentNode::sendQuarterFrame(std::int32_t time, std::int64_t frame)
{
    if (mPiece == 0) {
        // All eight pieces describe this one frame. The transport moves on about two frames while
        // they go out, and reading the time afresh for each piece would mix digits of different
        // frames.
        mLatched = timecodeAt(frame);
    }
    const Timecode& code = mLatched;
    std::int32_t data = 0;
    // The piece number sits in the high nibble and four bits or fewer of a field in the low one:
    // 37 seconds (0x25) go out as 0x25 in piece 2 and 0x32 in piece 3. The last piece shares its
    // nibble between rate and hour: rate 2 at hour 17 gives 0x75.
    switch (mPiece) {
    case 0: data = code.frames & 0x0F; break;
    case 1: data = 0x10 | ((code.frames >> 4) & 1); break;
    case 2: data = 0x20 | (code.seconds & 0x0F); break;
    case 3: data = 0x30 | ((code.seconds >> 4) & 3); break;
    case 4: data = 0x40 | (code.minutes & 0x0F); break;
    case 5: data = 0x50 | ((code.minutes >> 4) & 3); break;
    case 6: data = 0x60 | (code.hours & 0x0F); break;
    default: data = 0x70 | ((mRate & 3) << 1) | ((code.hours >> 4) & 1); break;
    }
    sendShort(time, QUARTER_FRAME, data);
    mPiece = (mPiece + 1) % 8;
}

void MidiTimecodeComponentNode::sendFullFrame(std::int32_t time, std::int64_t frame)
{
    // Forgetting the quarter count makes processf send a quarter frame at the jump's own sample,
    // even if the new position falls in the same quarter as the old one.
    mLastQuarterFrame = -1;
    mLastFrame = frame;
    const Timecode code = timecodeAt(frame);
    NoteEvent event(time, NoteEvent::SYSTEM_EXCLUSIVE, 0, 0, 0.0f);
    // The hour byte carries the rate in bits 5 and 6, which an hour up to 23 leaves free: hour 17
    // at rate 2 is 0x11 | 0x40 = 0x51.
    const std::uint8_t bytes[FULL_FRAME_BYTES] = {0xF0,
                                                  0x7F,
                                                  0x7F,
                                                  0x01,
                                                  0x01,
                                                  static_cast<std::uint8_t>(code.hours | ((mRate << 5) & 0x60)),
                                                  static_cast<std::uint8_t>(code.minutes),
                                                  static_cast<std::uint8_t>(code.seconds),
                                                  static_cast<std::uint8_t>(code.frames),
                                                  0xF7};
    event.sysexLength = FULL_FRAME_BYTES;
    std::copy(bytes, bytes + FULL_FRAME_BYTES, event.sysexBytes);
    output().add(event);
}

} // namespace kst::core
