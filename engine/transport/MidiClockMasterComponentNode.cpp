/*
 * Turns the transport's recorded history into MIDI clock, start, continue, stop and song position
 * events. The setters and handleMessage store an offset and two switches, and processf reads them
 * as it walks the block frame by frame, looking at the transport as it was processingDelay frames
 * earlier. In each frame a transport change is answered first, and a start or a followed jump
 * resets the running, target and emitted positions together. The emitted position then takes a
 * limited step towards the target, and a clock goes out if its count of 24ths moved. The last play
 * state, stop position and start frame carry over from block to block.
 */
#include "engine/transport/MidiClockMasterComponentNode.h"

#include "engine/model/core/MidiClockMasterComponent.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/HistoryRing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kst::core {

namespace {

// Raw beat times hold 2^32 units a beat, so a raw 6442450944 is 1.5 beats.
constexpr double ONE_BEAT = 4294967296.0;
/// The largest song position pointer: 14 bits of sixteenths.
constexpr double MAX_SIXTEENTHS = 16383.0;

} // namespace

// The static_cast checks nothing, so object must be a MidiClockMasterComponent.
EngineObjectNode* MidiClockMasterComponentNode::createFor(EngineObject& object)
{
    auto& component = static_cast<MidiClockMasterComponent&>(object);
    auto* node = new MidiClockMasterComponentNode(&component, sourceNodeOf(component.getSourceToPull()));
    node->setOffsetMilliseconds(component.getOffsetInMilliseconds());
    node->setSongPositionEnabled(component.getEnableSongPositionPointer());
    node->setStartStopEnabled(component.getEnableStartStop());
    return node;
}

void MidiClockMasterComponentNode::setOffsetMilliseconds(double milliseconds) noexcept
{
    mOffsetMilliseconds = std::isfinite(milliseconds) ? milliseconds : 0.0;
}

std::int32_t MidiClockMasterComponentNode::offsetFramesAt(double sampleRate) const noexcept
{
    // Truncates towards zero: 10 ms at 48000 Hz gives 480 frames, and -0.01 ms gives 0.
    const double frames = std::trunc(mOffsetMilliseconds * sampleRate / 1000.0);
    if (!std::isfinite(frames)) {
        return 0;
    }
    // Clamped before the cast, because converting a double outside int32 is undefined.
    return static_cast<std::int32_t>(std::clamp(frames, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                 static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

void MidiClockMasterComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case OFFSET_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            setOffsetMilliseconds(arguments->getDouble(0));
        }
        break;
    case SONG_POSITION_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mSongPosition = arguments->getBool(0);
        }
        break;
    case START_STOP_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mStartStop = arguments->getBool(0);
        }
        break;
    default: ComponentNode::handleMessage(messageId, arguments); break;
    }
}

engine::ProcessableAndProcessFunc MidiClockMasterComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &MidiClockMasterComponentNode::processf);
}

void MidiClockMasterComponentNode::sendSongPosition(std::int32_t time, double beats)
{
    // Sixteenths, rounded half away from zero, within the pointer's 14 bits: a position before 0 sends 0.
    const auto sixteenths = static_cast<std::int32_t>(std::clamp(std::round(4.0 * beats), 0.0, MAX_SIXTEENTHS));
    // The low seven bits go first: beat 100 is sixteenth 400, sent as 16 and then 3.
    sendShort(time, SONG_POSITION, sixteenths & 0x7F, (sixteenths >> 7) & 0x7F);
}

// The position at a frame of the current block, without the processing delay. It comes from the
// beat table where that covers the frame, otherwise from the block's start plus the tempo's
// advance: at 120 beats a minute and 48000 Hz, frame 480 adds 0.02 beats.
double MidiClockMasterComponentNode::blockPosition(const engine::Context& context, std::uint32_t frame,
                                                   double tempo) const noexcept
{
    // The table is indexed in frames before oversampling: with a shift of 1, frame 100 reads entry
    // 50.
    const std::uint32_t index = frame >> context.oversamplingShift;
    if (context.beatTables[0] != nullptr && index < context.beatTableFrames) {
        return static_cast<double>(context.beatTables[0][index].getRaw()) / ONE_BEAT;
    }
    const double start = static_cast<double>(context.beatPositions[0].getRaw()) / ONE_BEAT;
    return start + (context.playing ? frame * tempo / 60.0 * context.inverseSampleRate : 0.0);
}

void MidiClockMasterComponentNode::processf(const engine::Context* context)
{
    // Cleared ahead of the early return, so a block without history sends nothing left from the
    // last one.
    output().clear();
    const auto* positions = context->mBeatTimeHistory;
    const auto* flags = context->mTransportFlagsHistory;
    const auto* tempi = context->mTempoHistory;
    if (positions == nullptr || flags == nullptr || tempi == nullptr || !(context->sampleRate > 0.0)) {
        return;
    }
    const std::int64_t frames = context->blockFrames;
    if (context->mHasStarted) {
        mStartFrame = 0;
    }
    const std::int64_t delay = std::max(context->processingDelay, 0);
    const double secondsPerFrame = context->inverseSampleRate;
    const std::int32_t offset = offsetFramesAt(context->sampleRate);
    // A delay of nearly two seconds plus the block reaches past the rings: their oldest entry stands in.
    const std::int64_t deepest =
        std::max(0, std::min({positions->getCapacity(), flags->getCapacity(), tempi->getCapacity()}) - 1);
    for (std::int64_t i = 0; i < frames; ++i) {
        // With no delay the block's last frame reads the newest entry, lag 0, and its first reads
        // lag frames - 1. The delay moves every read that much further back.
        const auto lag = static_cast<std::int32_t>(std::clamp<std::int64_t>(frames + delay - 1 - i, 0, deepest));
        const double t = static_cast<double>(positions->getAgo(lag)) / ONE_BEAT;
        const bool playing = (flags->getAgo(lag) & 1u) != 0;
        const double tempo = tempi->getAgo(lag);
        // Frames that still precede the delayed start. With a delay of 1000 and blocks of 512, the
        // whole first block is before it; mStartFrame is then -512, and the start falls on frame
        // 488 of the second.
        const bool before = i < delay + mStartFrame;
        const auto time = static_cast<std::int32_t>(i * 256);
        if (!before && playing && !mWasPlaying) {
            if (mSongPosition) {
                if (mStartStop) {
                    sendShort(time, STOP);
                }
                sendSongPosition(time, t);
            }
            if (mStartStop) {
                // CONTINUE when a song position was just sent or play resumes within 0.1 beat of
                // the last stop: stopped at 8.0, a start at 8.05 continues and one at 0 starts
                // over. The initial stop position of -1 makes a first play from 0 a START.
                sendShort(time, mSongPosition || std::abs(mStopPosition - t) < 0.1 ? CONTINUE : START);
            }
            mWasPlaying = true;
            // All three move together, so the chase begins without an error carried over from the
            // old position.
            mRunning = mTarget = mEmitted = t;
        } else if (!playing) {
            if (mWasPlaying) {
                if (mStartStop) {
                    sendShort(time, STOP);
                }
                mStopPosition = blockPosition(*context, static_cast<std::uint32_t>(i), tempo);
            }
        } else if (!before && context->mHasJumped && i == context->mJumpSample && mSongPosition) {
            if (mStartStop) {
                sendShort(time, STOP);
            }
            sendSongPosition(time, t);
            if (mStartStop) {
                sendShort(time, CONTINUE);
            }
            mRunning = mTarget = mEmitted = t;
        } else if (i == delay + mStartFrame) {
            // Reached when the history already read as playing before the start frame, so there
            // was no change from stopped to playing to catch above.
            if (mStartStop) {
                sendShort(time, START);
            }
            mRunning = mTarget = mEmitted = t;
        }

        // This runs while the transport is stopped too, so clocks keep going out at the history's
        // tempo. A tempo that is not finite counts as 0, which leaves the 20 beats a minute floor
        // below.
        const double perFrame = secondsPerFrame / 60.0 * (std::isfinite(tempo) ? tempo : 0.0);
        mRunning += perFrame;
        // A positive offset puts the target ahead of the transport; the callback's length is taken
        // off it.
        mTarget = mRunning + perFrame * (static_cast<double>(offset) - context->callbackFrames);
        // The step stays between half and double the tempo and within 20 to 300 beats a minute: at
        // 120 the limits are 60 and 240. They cross below 10 and above 600, where 700 gives 350
        // against 300.
        const double lowest = std::max(20.0 * secondsPerFrame / 60.0, perFrame / 2.0);
        const double highest = std::min(300.0 * secondsPerFrame / 60.0, 2.0 * perFrame);
        // The lower bound wins where the two cross.
        mEmitted += std::max(lowest, std::min(mTarget - mEmitted, highest));
        const double count = std::floor(24.0 * mEmitted);
        // Compared in both directions, so a reset to an earlier position also sends a clock. At
        // 120 beats a minute and 48000 Hz a steady clock comes every 1000 frames.
        if (std::abs(count - mLastClockCount) >= 1.0) {
            mLastClockCount = count;
            sendShort(time, TIMING_CLOCK);
        }
        mWasPlaying = playing;
    }
    // Counts the start back by each block and stops at INT32_MIN. There, even the largest delay
    // leaves the sum negative, so an old start matches no frame again.
    if (mStartFrame > INT32_MIN) {
        mStartFrame = std::max<std::int64_t>(mStartFrame - frames, INT32_MIN);
    }
}

} // namespace kst::core
