/*
 * Decides what a track plays (a clip, the arrangement, a recording into a slot, or nothing) and
 * writes the clip events that start and stop it. Each block first settles a removed clip,
 * transport edges and jumps; it then tests the pending request at the ticks and counts the follow
 * action down between them. Requests and follow actions end in the same launch methods, which stop
 * what sounds before they start the next. mState holds what is chosen, while mIsSounding tells
 * whether its start has been written without a stop yet. Methods that write events need mContext,
 * which is set only while processf runs.
 */
#include "engine/sequencer/TrackSequencerProcessor.h"

#include "engine/sequencer/FollowActions.h"
#include "engine/sequencer/LauncherNodes.h"

#include "engine/node/DocumentSettings.h"

#include "engine/processors/GridStep.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/LaunchPoint.h"
#include "engine/graph/TimeSignature.h"

#include <cmath>

namespace kst::core {

namespace {

using engine::TransportTick;

// Beat time is 32.32, so a beat is 2^32 and 2^30 is a quarter of it. launchClipAt uses it as the
// least rest it grants an unlooped clip.
constexpr std::int64_t QUARTER_OF_A_BEAT = std::int64_t{1} << 30;

/// x modulo a positive length, in [0, length); a length of 0 or less leaves x as it is, as for an unlooped clip.
std::int64_t wrap(std::int64_t x, std::int64_t length) noexcept
{
    if (length <= 0) {
        return x;
    }
    // The remainder takes the sign of x in C++, so a negative one is lifted by one length: for x =
    // -1 and length 4 it is -1, and the result is 3.
    const std::int64_t remainder = x % length;
    return remainder < 0 ? remainder + length : remainder;
}

/// Beats of a document value as 32.32, or 0 for one that beat time cannot hold (NaN, infinite, huge).
std::int64_t beatsOrNone(double beats) noexcept
{
    return engine::BeatTime::fromBeatsChecked(beats).value_or(engine::BeatTime()).getRaw();
}

/// The time signature in force at the tick's sample.
engine::TimeSignatureWord wordAt(const engine::Context& context, std::int32_t sample) noexcept
{
    // The per-sample array wins, since the signature may change inside the block; the block's
    // single signature and then the default stand in when it is absent.
    if (context.timeSignatures != nullptr) {
        return context.timeSignatures[sample].getWord();
    }
    if (context.timeSignature != nullptr) {
        return context.timeSignature->getWord();
    }
    return engine::TimeSignature::getDefault().getWord();
}

TransportTick tickOf(const engine::GridStep& step, const TransportTick& like) noexcept
{
    // Starting from a copy keeps the fields that the grid step does not carry, such as
    // sampleOffset. A shifted tick therefore has the new place in the grid but still the sample of
    // the tick it came from.
    TransportTick tick = like;
    tick.beatTime = step.getPosition();
    tick.measure = step.getBar();
    tick.beat = step.getBeat();
    tick.tick = step.getTick();
    return tick;
}

/// The tick moved by span along the grid; nothing for a grid that cannot be stepped.
std::optional<TransportTick> shifted(const TransportTick& tick, std::int64_t span, engine::TimeSignatureWord word)
{
    if (!word.isSteppable()) {
        return std::nullopt;
    }
    engine::GridStep step(tick.beatTime, tick.measure, tick.beat, tick.tick);
    step.advance(engine::BeatTime::fromRaw(span), word);
    return tickOf(step, tick);
}

/// The grid tick after tick.
std::optional<TransportTick> nextStep(const TransportTick& tick, engine::TimeSignatureWord word)
{
    if (!word.isSteppable()) {
        return std::nullopt;
    }
    engine::GridStep step(tick.beatTime, tick.measure, tick.beat, tick.tick);
    step.next(word);
    return tickOf(step, tick);
}

/// The clip's launch quantisation with "default" resolved to the project's.
std::int32_t effectiveQuantization(std::int32_t quantization) noexcept
{
    // LaunchClipAction asks again in each playing block it waits through, so a change of the
    // project's setting also reaches a clip that is already pending.
    return quantization == engine::LaunchQuantization::DEFAULT ? gLaunchQuantization.load(std::memory_order_relaxed)
                                                               : quantization;
}

/// Where the clip's position is measured from: its loop start when it launches from there, else its play start.
std::int64_t clipStartOf(const ClipEventNode& clip, const ClipTiming& timing) noexcept
{
    return clip.getLaunchSettings().useLoopStartAsQuantizationReference ? timing.loopStart.getRaw()
                                                                        : timing.playStart.getRaw();
}

/// A message with the values fill adds, in a record from the pools; none without an owner or a free record.
template <typename Fill>
void sendToModel(TrackSequencerOwner* owner, std::uint32_t messageId, Fill fill) noexcept
{
    if (owner == nullptr) {
        return;
    }
    if (engine::Arguments* arguments = engine::Arguments::tryCreate()) {
        fill(*arguments);
        owner->sendMessageToModel(messageId, arguments);
    }
}

/// The follow-action code of the document's post-recording action; nothing for "off" and unknown values.
std::optional<std::int32_t> postRecordingFollowAction(std::int32_t action) noexcept
{
    static constexpr std::int32_t CODES[] = {
        FollowActions::PLAY_REMEMBERED_SLOT, FollowActions::RECORD_INTO_NEXT_FREE_SLOT, FollowActions::STOP,
        FollowActions::RETURN_TO_ARRANGEMENT, FollowActions::RETURN_TO_PREVIOUS_CLIP, FollowActions::PLAY_RANDOM,
    };
    // The document's values count from 1 and the table from 0: 3 reads CODES[2], which is STOP.
    // The range test has to come before the index.
    if (action < 1 || action > 6) {
        return std::nullopt;
    }
    return CODES[action - 1];
}

/// The lead test, then the plain one, each at the tick and, for a clip launched from its loop start, at the
/// tick moved by the clip's way from play start to loop start.
std::optional<TrackSequencerProcessor::Launch> dueForClip(const engine::Context& context, const TransportTick& tick,
                                                          const ClipEventNode* clip, std::int64_t lead,
                                                          bool mayCatchUp)
{
    // A null clip, whose launch stops the track, is tested with quantisation 0 and without the
    // loop shift; the checks of fromLoop below also guard the reads of clip.
    const std::int32_t quantization = clip != nullptr ? clip->getLaunchSettings().quantization : 0;
    const bool fromLoop = clip != nullptr && clip->getLaunchSettings().useLoopStartAsQuantizationReference;
    const engine::TimeSignatureWord word = wordAt(context, ClipEventSequencerProcessor::sampleOf(context, tick));
    const auto test = [&](const TransportTick& at, TrackSequencerProcessor::Launch launch)
        -> std::optional<TrackSequencerProcessor::Launch> {
        if (isLaunchPoint(at, quantization)) {
            launch.startFromLoop = fromLoop;
            return launch;
        }
        if (fromLoop) {
            // Here the clip starts at its play start early enough for its loop start to fall on
            // the launch point. With play start 1 and loop start 3 the shift is 2 beats: the tick
            // at beat 2 is tested as beat 4, and if 4 is a launch point the clip starts at beat 2
            // and reaches its loop start at 4.
            const ClipTiming timing = clip->readTiming();
            const std::optional<TransportTick> moved =
                shifted(at, timing.loopStart.getRaw() - timing.playStart.getRaw(), word);
            if (moved && isLaunchPoint(*moved, quantization)) {
                launch.startFromLoop = false;
                return launch;
            }
        }
        return std::nullopt;
    };
    // A crossfade has to begin before the launch point, so the tick ahead is tested first. If tick
    // is at beat 3.75, the next at 4 and the lead were 0.0625, the launch gets a fade offset of
    // 0.1875 and a fade length of 0.0625, which together end exactly at beat 4.
    if (mayCatchUp && lead > 0) {
        if (const std::optional<TransportTick> next = nextStep(tick, word)) {
            const TrackSequencerProcessor::Launch early{
                false, next->beatTime.getRaw() - lead - tick.beatTime.getRaw(), lead};
            if (const auto launch = test(*next, early)) {
                return launch;
            }
        }
    }
    return test(tick, {});
}

} // namespace

// Launch actions.

std::optional<std::int64_t>
TrackSequencerProcessor::LaunchAction::isDueImmediately(const TrackSequencerProcessor&) const noexcept
{
    // By default an action waits for a tick; LaunchClipAction below overrides this.
    return std::nullopt;
}

std::optional<TrackSequencerProcessor::Launch>
TrackSequencerProcessor::LaunchClipAction::isDueAtTick(const TrackSequencerProcessor&, const engine::Context& context,
                                                       const TransportTick& tick, bool mayCatchUp) const noexcept
{
    // The lead depends on both sides, the clip being left and the one being launched, so an
    // instrument-note clip on either side removes it.
    return dueForClip(context, tick, mClip, crossfadeLead(mRequestClip, mClip), mayCatchUp);
}

// The result is a fade length, not a time: 0 means due now without a fade, and only an empty
// optional means that the action goes on waiting for a tick. playBlock asks before it walks the
// ticks.
std::optional<std::int64_t>
TrackSequencerProcessor::LaunchClipAction::isDueImmediately(const TrackSequencerProcessor& sequencer) const noexcept
{
    if (mClip == nullptr) {
        return std::nullopt;
    }
    const ClipLaunchSettings& settings = mClip->getLaunchSettings();
    // Leaving the grid is allowed only when another clip is current and an anchor exists, because
    // launchClip then continues the running phase and needs no launch point. Launching the current
    // clip again does not count and falls to the quantisation test.
    if (sequencer.getCurrentClip() != nullptr && sequencer.hasLegatoAnchor() && mClip != sequencer.getCurrentClip() &&
        settings.mode == CONTINUE_IMMEDIATELY) {
        return crossfadeLead(mRequestClip, mClip);
    }
    if (effectiveQuantization(settings.quantization) == engine::LaunchQuantization::OFF) {
        return 0;
    }
    return std::nullopt;
}

void TrackSequencerProcessor::LaunchClipAction::execute(const TransportTick* tick, TrackSequencerProcessor& sequencer,
                                                        const engine::Context&, const Launch& launch) const noexcept
{
    sequencer.launchClip(tick, mClip, launch.startFromLoop, 0, launch.fadeOffset, launch.fadeLength, false);
}

std::optional<TrackSequencerProcessor::Launch>
TrackSequencerProcessor::LaunchClipFromBeatTimeAction::isDueAtTick(const TrackSequencerProcessor&,
                                                                   const engine::Context& context,
                                                                   const TransportTick& tick,
                                                                   bool mayCatchUp) const noexcept
{
    const std::int32_t quantization = mClip != nullptr ? mClip->getLaunchSettings().quantization : 0;
    const engine::TimeSignatureWord word = wordAt(context, ClipEventSequencerProcessor::sampleOf(context, tick));
    // The launch point is where the target position would have been played from the clip's start.
    const auto onGrid = [&](const TransportTick& at) {
        // With a target of 2.5 beats, the tick at beat 6.5 is moved back to 4; if 4 is a launch
        // point, the clip joins at 6.5 as though it had been started there from position 0.
        const std::optional<TransportTick> back = shifted(at, -mTarget.getRaw(), word);
        return back && isLaunchPoint(*back, quantization);
    };
    const std::int64_t lead = crossfadeLead(mRequestClip, mClip);
    // An unquantised launch may start its fade at the tick itself, so its offset is 0. A quantised
    // one looks one tick ahead, so that the fade ends on that tick. Without a lead, or when
    // catching up is not allowed, the test below launches at the tick with no fade.
    if (mayCatchUp && lead > 0) {
        if (!mShouldQuantize) {
            return Launch{false, 0, lead};
        }
        const std::optional<TransportTick> next = nextStep(tick, word);
        if (next && onGrid(*next)) {
            return Launch{false, next->beatTime.getRaw() - lead - tick.beatTime.getRaw(), lead};
        }
    }
    if (!mShouldQuantize || onGrid(tick)) {
        return Launch{};
    }
    return std::nullopt;
}

void TrackSequencerProcessor::LaunchClipFromBeatTimeAction::execute(const TransportTick* tick,
                                                                    TrackSequencerProcessor& sequencer,
                                                                    const engine::Context&,
                                                                    const Launch& launch) const noexcept
{
    // Taking both fade parts off makes the clip reach mTarget when the fade ends rather than when
    // it begins. The call bypasses launchClip, so the legato anchor stays as it was.
    sequencer.launchClipAt(tick, mClip, mTarget.getRaw() - launch.fadeOffset - launch.fadeLength, true,
                           launch.fadeOffset, launch.fadeLength, false);
}

std::optional<TrackSequencerProcessor::Launch>
TrackSequencerProcessor::RecordIntoSlotAction::isDueAtTick(const TrackSequencerProcessor& sequencer,
                                                           const engine::Context&, const TransportTick& tick,
                                                           bool) const noexcept
{
    // The project's quantisation is used because the request names a slot and no clip. During the
    // pre-roll the request stays pending, even on a launch point.
    if (sequencer.isInPreRoll() || !isLaunchPoint(tick, engine::LaunchQuantization::DEFAULT)) {
        return std::nullopt;
    }
    return Launch{};
}

void TrackSequencerProcessor::RecordIntoSlotAction::execute(const TransportTick* tick,
                                                            TrackSequencerProcessor& sequencer,
                                                            const engine::Context&, const Launch&) const noexcept
{
    sequencer.recordIntoSlot(tick, mSlot);
}

std::optional<TrackSequencerProcessor::Launch>
TrackSequencerProcessor::LaunchArrangementAction::isDueAtTick(const TrackSequencerProcessor&, const engine::Context&,
                                                              const TransportTick&, bool) const noexcept
{
    // Due at the first tick it is asked about, with no fade and no regard to the grid.
    return Launch{};
}

void TrackSequencerProcessor::LaunchArrangementAction::execute(const TransportTick* tick,
                                                               TrackSequencerProcessor& sequencer,
                                                               const engine::Context&, const Launch&) const noexcept
{
    sequencer.launchArrangement(tick);
}

// The sequencer.

TrackSequencerProcessor::TrackSequencerProcessor(const engine::ProcessorPortLayout&) {}

TrackSequencerProcessor::~TrackSequencerProcessor()
{
    cancelPendingAction();
}

engine::ProcessableAndProcessFunc TrackSequencerProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &TrackSequencerProcessor::processf);
}

// The crossfade lead for going from one clip to another, either of which may be null. Starting
// from silence or stopping a clip still gets the lead; two nulls, or an instrument-note clip on
// either side, get 0.
std::int64_t TrackSequencerProcessor::crossfadeLead(const ClipEventNode* from, const ClipEventNode* to) noexcept
{
    if ((from == nullptr && to == nullptr) || (from != nullptr && from->isInstrumentNoteClip()) ||
        (to != nullptr && to->isInstrumentNoteClip())) {
        return 0;
    }
    return CROSSFADE_LEAD;
}

// Runs the action's destructor but releases no memory, since the storage belongs to whoever placed
// the action there. Does nothing when no action is pending, so callers need not test first.
void TrackSequencerProcessor::cancelPendingAction() noexcept
{
    if (mPending != nullptr) {
        mPending->~LaunchAction();
        mPending = nullptr;
    }
}

// Called for each clip that launchClipAt makes current, also while the transport stands still and
// no event is written. Null, or a track without an owner, is ignored.
void TrackSequencerProcessor::take(const ClipEventNode* clip) noexcept
{
    if (clip != nullptr && mOwner != nullptr) {
        clip->setLauncher(mOwner);
    }
}

// Drops every pointer held here to clip: as the current, the previous, the pending or the
// follow-action clip. Pointers are compared and the clip itself is not read.
void TrackSequencerProcessor::forgetClip(const EngineObjectNode* clip) noexcept
{
    if (clip == nullptr) {
        return;
    }
    if (clip == mCurrentClip && mIsSounding) {
        // The stop event needs mContext, which is null between blocks, so a flag is left for
        // stopRemovedClip to act on in the next processf. Until then mIsSounding stays true
        // although mCurrentClip becomes null.
        mStopRemovedClip = true;
        cancelPendingAction();
        sendClipMessage(nullptr);
        clearFollowAction();
    }
    if (mPending != nullptr && mPending->getClip() == clip) {
        cancelPendingAction();
    }
    if (mCurrentClip == clip) {
        mCurrentClip = nullptr;
    }
    if (mPreviousClip == clip) {
        mPreviousClip = nullptr;
    }
    if (mFollowAction.active && mFollowAction.target == clip) {
        // Chosen again only after the current and previous clips were cleared above, so that the
        // new choice cannot come back to the forgotten clip through either of them. The countdown
        // keeps running with its remaining beats and lead.
        mFollowAction.target = resolveFollowActionTarget(mFollowAction.action);
        sendClipMessage(mFollowAction.target);
        if (mFollowAction.action == FollowActions::STOP) {
            sendBoolMessage(TrackSequencerOwner::QUEUED_STOP_MESSAGE);
        } else if (mFollowAction.action == FollowActions::RETURN_TO_ARRANGEMENT) {
            sendBoolMessage(TrackSequencerOwner::QUEUED_RETURN_TO_ARRANGEMENT_MESSAGE);
        }
    }
}

void TrackSequencerProcessor::processf(const engine::Context* context)
{
    mContext = context;
    clearEvents();
    // Has to come before the transport edges: the state still reads as a sounding clip, so a
    // transport stop in the same block would otherwise write a second stop and lower
    // mStartedClipCount twice.
    stopRemovedClip();
    followTransportEdges();
    followJump();
    // While the transport stands still, only an action that asks for it runs, at the start of the
    // block and without a tick. Otherwise the anchor is dropped, so the first clip launched after
    // a stop sets a new phase instead of continuing an old one.
    if (context->playing) {
        playBlock();
    } else if (mPending != nullptr && mPending->runsWhileStopped()) {
        runPendingAction(nullptr, Launch{true, 0, 0});
    } else {
        mHasLegatoAnchor = false;
    }
    mNeedsResync = false;
    publishStatus();
    mContext = nullptr;
}

void TrackSequencerProcessor::stopRemovedClip()
{
    if (!mStopRemovedClip) {
        return;
    }
    // Not done through stopCurrent, which leaves the state at Clip for its caller to replace; here
    // nothing follows, so the state itself goes to Stopped.
    writeEvent(engine::ClipEvent::STOP_CLIP, 0, beatAt(*mContext, 0), 0, 0, 0, mCurrentClip);
    --mStartedClipCount;
    mIsSounding = false;
    mStopRemovedClip = false;
    mHasLegatoAnchor = false;
    mState = State::Stopped;
}

// Where in the clip playback has to go on at blockBeat, as though it had run since its launch.
// Launched at beat 8 with its start at 1, the clip continues at beat 10 from 10 + 1 - 8 = 3. When
// the transport now lies before the launch, nothing is subtracted: at beat 2 it continues from 3,
// as if launched at beat 0.
std::int64_t TrackSequencerProcessor::continuedStartPosition(const ClipEventNode& clip,
                                                             std::int64_t blockBeat) const noexcept
{
    const std::int64_t start = blockBeat + clipStartOf(clip, clip.readTiming());
    return start - (start >= mLaunchBeat ? mLaunchBeat : 0);
}

void TrackSequencerProcessor::followTransportEdges()
{
    const engine::Context& context = *mContext;
    const std::int64_t c = beatAt(context, 0);
    // When the transport starts with a request waiting, the resync is skipped, so that the old
    // choice is not started just before the request replaces it.
    if (mNeedsResync && context.playing && !(context.mHasStarted && mPending != nullptr)) {
        if (mState == State::Clip && mCurrentClip != nullptr) {
            if (mIsSounding) {
                stopCurrent(0, c, 0, 0);
            }
            // Written directly rather than through launchClipAt: a resync is no new launch, so
            // mLaunchBeat, the follow action and the previous clip stay, and nothing is reported.
            // The count goes up again because stopCurrent lowered it.
            ++mStartedClipCount;
            writeEvent(engine::ClipEvent::LAUNCH_CLIP, 0, c, continuedStartPosition(*mCurrentClip, c), 0, 0,
                       mCurrentClip);
            mIsSounding = true;
            // What plays now is what a later marker move is measured against.
            mClipTiming = mCurrentClip->readTiming();
            mClipTimingVersion = mCurrentClip->getContentVersion();
        } else if (mState == State::Arrangement) {
            if (mIsSounding) {
                stopCurrent(0, c, 0, 0);
            }
            writeEvent(engine::ClipEvent::START_ARRANGEMENT, 0, c, c, 0, 0, nullptr);
            mIsSounding = true;
        }
        return;
    }
    if (context.mHasStopped && mIsSounding) {
        // stopCurrent turns a slot recording into Stopped. Putting the state back keeps the
        // track's choice across a transport stop.
        const State state = mState;
        stopCurrent(0, c, 0, 0);
        mState = state;
        return;
    }
    if (!context.playing || mState != State::Arrangement) {
        return;
    }
    const bool silencedByRecording = mIsArmed && !mArrangementPlaysWhileRecording;
    // Recording runs through the whole block with no edge in it, so a difference here comes from
    // arming the track or changing the setting during the recording. It takes effect at the start
    // of the block.
    if (context.mRecordStartSample < 0 && context.mRecordStopSample < 0 && context.mIsRecording) {
        if (mIsSounding && silencedByRecording) {
            stopCurrent(0, c, 0, 0);
        } else if (!mIsSounding && !silencedByRecording) {
            writeEvent(engine::ClipEvent::START_ARRANGEMENT, 0, c, c, 0, 0, nullptr);
            mIsSounding = true;
        }
    }
    if (const std::int32_t m = context.mRecordStopSample; m >= 0 && !mIsSounding) {
        const std::int64_t beat = beatAt(context, m);
        writeEvent(engine::ClipEvent::START_ARRANGEMENT, m * 256, beat, beat, 0, 0, nullptr);
        mIsSounding = true;
    }
    if (const std::int32_t o = context.mRecordStartSample; o >= 0 && mIsSounding && silencedByRecording) {
        stopCurrent(o * 256, beatAt(context, o), 0, 0);
    }
}

// Only the arrangement follows a jump; a playing clip runs on from its own launch beat.
void TrackSequencerProcessor::followJump()
{
    const engine::Context& context = *mContext;
    if (!context.mHasJumped || mState != State::Arrangement) {
        return;
    }
    // In the block where the transport starts, the arrangement's start already names the new
    // position. Otherwise a stop at the beat left and a start at the beat reached share one time,
    // and mIsSounding stays true across the pair. A negative jump sample counts as the start of
    // the block.
    if (mIsSounding && !context.mHasStarted && context.playing) {
        const std::int32_t time = std::max(context.mJumpSample, 0) * 256;
        writeEvent(engine::ClipEvent::STOP_ARRANGEMENT, time, context.mJumpFromBeatTime, 0, 0, 0, nullptr);
        writeEvent(engine::ClipEvent::START_ARRANGEMENT, time, context.mJumpToBeatTime, context.mJumpToBeatTime, 0, 0,
                   nullptr);
    }
    if (!context.playing) {
        const std::int64_t beat = beatAt(context, 0);
        writeEvent(engine::ClipEvent::LOCATE_ARRANGEMENT, 0, beat, beat, 0, 0, nullptr);
    }
}

void TrackSequencerProcessor::playBlock()
{
    const engine::Context& context = *mContext;
    const std::int64_t c = beatAt(context, 0);
    // With a request waiting, the earlier choice resumes only during the pre-roll, or when neither
    // the transport nor a recording starts in this block; otherwise the request is to be the first
    // thing heard. The branch for a clip asks for more: no request at all and no pre-roll.
    if (!mIsSounding && (mPending == nullptr || context.mIsInPreRoll ||
                         (!context.mHasStarted && context.mRecordStartSample < 0))) {
        if (mState == State::Clip && mCurrentClip != nullptr && mPending == nullptr && !context.mIsInPreRoll) {
            // A restart and not a new launch: with report false, mLaunchBeat and the time
            // signature stay as they were.
            launchClipAt(nullptr, mCurrentClip, continuedStartPosition(*mCurrentClip, c), false, 0, 0, true);
        } else if (mState == State::Arrangement &&
                   !(context.mIsRecording && mIsArmed && !mArrangementPlaysWhileRecording)) {
            writeEvent(engine::ClipEvent::START_ARRANGEMENT, 0, c, c, 0, 0, nullptr);
            mIsSounding = true;
        }
    }
    if (mPending != nullptr) {
        if (const std::optional<std::int64_t> fadeLength = mPending->isDueImmediately(*this)) {
            runPendingAction(nullptr, Launch{false, 0, *fadeLength});
        }
    }
    std::int32_t from = 0;
    for (std::int32_t index = 0; index < context.tickCount; ++index) {
        const TransportTick& tick = context.ticks[index];
        const std::int32_t sample = sampleOf(context, tick);
        // The countdown covers the samples up to this tick but not the tick's own, so a follow
        // action due earlier fires first, while on the same sample the request wins and clears it.
        // With ticks at samples 100 and 300 of a 512-frame block, the stretches are 0 to 100, 100
        // to 300 and 300 to 512.
        runFollowActionCountdown(from, sample);
        from = sample;
        if (mPending != nullptr) {
            // The early launch with a crossfade is open only from a clip or from silence. Out of
            // the arrangement, out of a slot recording, or in the block where the transport
            // starts, a launch waits for its own tick and takes no fade.
            const bool mayCatchUp = (mState == State::Clip || mState == State::Stopped) && !context.mHasStarted;
            if (const std::optional<Launch> launch = mPending->isDueAtTick(*this, context, tick, mayCatchUp)) {
                runPendingAction(&tick, *launch);
            }
        }
        // Comes after the request, so a clip launched at this very tick is compared with the
        // timing just stored for it and is not launched twice.
        if (tick.tick == 0 && mState == State::Clip && mCurrentClip != nullptr) {
            checkClipTiming(tick, sample);
        }
    }
    runFollowActionCountdown(from, static_cast<std::int32_t>(context.blockFrames));
}

void TrackSequencerProcessor::runPendingAction(const TransportTick* tick, const Launch& launch)
{
    // Cleared before the action runs, because the launch may schedule a follow action of its own
    // that must survive.
    clearFollowAction();
    // Out of the slot before it runs: the launch it makes ends any pending request, this one included, and the
    // action's own storage must outlive its call.
    LaunchAction* action = mPending;
    mPending = nullptr;
    action->execute(tick, *this, *mContext, launch);
    if (mPending == nullptr) {
        action->~LaunchAction();
    }
    sendMessage(TrackSequencerOwner::PENDING_ACTION_LAUNCHED_MESSAGE);
}

void TrackSequencerProcessor::checkClipTiming(const TransportTick& tick, std::int32_t sample)
{
    ClipEventNode* clip = mCurrentClip;
    const ClipTiming timing = clip->readTiming();
    if (timing.differsFrom(mClipTiming)) {
        const std::int64_t lead = clip->isInstrumentNoteClip() ? 0 : CROSSFADE_LEAD;
        const std::int64_t launchBeat = mLaunchBeat;
        // Starts the same clip again at the place the new markers give for the time since its
        // launch. The lead is added to the base because launchClip takes the fade off again:
        // launched at beat 8 with its start now at 1, the clip is at 12 - 8 + 1 = 5 when the tick
        // is at beat 12.
        launchClip(&tick, clip, true, tick.beatTime.getRaw() + lead - mLaunchBeat, 0, lead, true);
        // launchClip took the tick as the launch beat. The old one is put back, as later marker
        // moves and resyncs count from the real launch.
        mLaunchBeat = launchBeat;
        mClipTiming = timing;
    }
    // Reached with an unequal version when the content changed but the compared timing did not;
    // playback then goes on and only hears of the change. After a relaunch the version has just
    // been read afresh.
    if (const std::int32_t version = clip->getContentVersion(); version != mClipTimingVersion) {
        writeEvent(engine::ClipEvent::CLIP_TIMING_CHANGED, sample * 256, tick.beatTime.getRaw(), 0, 0, 0, clip);
        mClipTimingVersion = version;
    }
}

void TrackSequencerProcessor::publishStatus()
{
    LauncherStatus& launcher = status();
    launcher.followActionRunning = mFollowAction.active;
    launcher.beatsLeft =
        engine::BeatTime::fromRaw(mFollowAction.active ? mFollowAction.remaining - mFollowAction.lead : 0);
    // Without a clip or a slot recording there is no launch to show, so the launch fields go back
    // to their empty values, even while a follow action counts down.
    if (mState == State::Arrangement || mState == State::Stopped) {
        launcher.status = LauncherStatus::NONE;
        launcher.launchBeat = engine::BeatTime();
        launcher.counter = 0;
        launcher.beatsLeft = engine::BeatTime();
    }
}

// The one place where a clip becomes current. startPosition is the position in the clip at the
// event's own time, before the fade. report is false for a mere restart, and keepPending leaves a
// waiting request alive. A null clip stops the track.
void TrackSequencerProcessor::launchClipAt(const TransportTick* tick, ClipEventNode* clip, std::int64_t startPosition,
                                           bool report, std::int64_t fadeOffset, std::int64_t fadeLength,
                                           bool keepPending)
{
    const engine::Context& context = *mContext;
    LauncherStatus& launcher = status();
    ++launcher.counter;
    this->report(TrackSequencerOwner::LAUNCHED_REPORT, clip != nullptr ? clip->getObject() : nullptr);
    const std::int32_t time = timeOf(tick);
    const std::int64_t beat = beatOf(tick);
    const State stateBefore = mState;
    // Has to run while mState and mCurrentClip still describe the old playback, since stopCurrent
    // chooses its event by them. Both sides get the same fade, so one goes out while the other
    // comes in.
    if (mIsSounding) {
        stopCurrent(time, beat, fadeOffset, fadeLength);
    }
    // A clip launched again (the transport restarting it, its markers moving) is not the one before itself.
    if (clip != mCurrentClip) {
        mPreviousClip = mCurrentClip;
    }
    mCurrentClip = clip;
    take(clip);
    mState = clip != nullptr ? State::Clip : State::Stopped;
    if (clip != nullptr) {
        launcher = {LauncherStatus::CLIP_PLAYING, engine::BeatTime::fromRaw(referenceBeatOf(tick)), 0,
                    launcher.followActionRunning, engine::BeatTime()};
    } else {
        launcher = {LauncherStatus::NONE, engine::BeatTime(), 0, launcher.followActionRunning, engine::BeatTime()};
    }
    if (report) {
        mLaunchBeat = beat;
        if (tick != nullptr && clip != nullptr) {
            followTimeSignature(*tick, *clip);
        }
    }
    // With the transport stopped the clip is only chosen. No start is written and mIsSounding
    // stays false, which lets playBlock start it once the transport runs.
    if (clip == nullptr || !context.playing) {
        clearFollowAction();
        mClipTiming = ClipTiming();
        mClipTimingVersion = 0;
    } else {
        ++mStartedClipCount;
        writeEvent(engine::ClipEvent::LAUNCH_CLIP, time, beat, startPosition, fadeOffset, fadeLength, clip);
        mIsSounding = true;
        const ClipLaunchSettings& settings = clip->getLaunchSettings();
        const ClipTiming timing = clip->readTiming();
        const std::int64_t delay = beatsOrNone(settings.followActionDelay);
        // The delay counts from the launch point but the countdown from the event, which lies
        // earlier by both fade parts. A delay of 4 beats after a launch 0.25 early becomes 4.25.
        std::int64_t due = delay + (delay > 0 ? fadeOffset + fadeLength : 0);
        if (!timing.looped) {
            // An unlooped clip ends by itself, so its follow action comes no later than that end.
            // With the play end at 8 and a start at 2 the rest is 6: a delay of 4 stays 4, and a
            // delay of 0 becomes 6. A looped clip without a delay keeps 0 and gets no follow
            // action.
            const std::int64_t rest = std::max(timing.playEnd.getRaw() - startPosition, QUARTER_OF_A_BEAT);
            due = due <= 0 ? rest : std::min(due, rest);
        }
        if (stateBefore == State::RecordingIntoSlot || due < 1) {
            clearFollowAction();
        } else {
            scheduleFollowAction(time, beat, settings.followAction, due);
        }
        mClipTiming = timing;
        mClipTimingVersion = clip->getContentVersion();
    }
    if (!keepPending) {
        cancelPendingAction();
    }
}

// Works out where in the clip playback starts and passes it on to launchClipAt. base is the
// position wanted, relative to the clip's start, at the moment the fade ends; only the branch that
// continues the running phase measures at the event itself.
void TrackSequencerProcessor::launchClip(const TransportTick* tick, ClipEventNode* clip, bool startFromLoop,
                                         std::int64_t base, std::int64_t fadeOffset, std::int64_t fadeLength,
                                         bool keepPending)
{
    std::int64_t startPosition = base - fadeOffset - fadeLength;
    if (clip == nullptr) {
        mHasLegatoAnchor = false;
    } else {
        const ClipTiming timing = clip->readTiming();
        const std::int64_t from = startFromLoop && clip->getLaunchSettings().useLoopStartAsQuantizationReference
                                      ? timing.loopStart.getRaw()
                                      : timing.playStart.getRaw();
        const std::int64_t reference = referenceBeatOf(tick);
        const std::int64_t length = timing.loopLength.getRaw();
        const std::int64_t diff = timing.loopStart.getRaw() - from;
        const std::int32_t mode = clip->getLaunchSettings().mode;
        startPosition += from;
        if (mCurrentClip != nullptr && (mode == CONTINUE_WITH_QUANTIZATION || mode == CONTINUE_IMMEDIATELY) &&
            clip != mCurrentClip && mHasLegatoAnchor) {
            const std::int64_t phase = reference - mLegatoAnchor;
            // Continues the phase of the clip being left. If the anchor is at beat 4 and the
            // reference at 10, the phase is 6; a clip with both starts at 0 and a loop of 4 then
            // begins at 2. The fade is not taken off, because the phase already belongs to the
            // event's time, and the anchor stays for the next clip.
            startPosition = base + from + wrap(phase - (diff < phase ? diff : 0), length);
        } else {
            // Sets the anchor one loop length before the launch. A clip with both starts at 0 and
            // a loop of 4, launched at beat 8 without a fade, gives 8 + 0 - 0 - 4 = 4.
            mLegatoAnchor = reference + wrap(diff, length) - startPosition - std::max<std::int64_t>(length, 0);
            mHasLegatoAnchor = true;
        }
    }
    // Clears the queued clip before the launch, because launchClipAt may schedule a follow action
    // and send its target; in the other order this null would wipe that out.
    sendClipMessage(nullptr);
    launchClipAt(tick, clip, startPosition, true, fadeOffset, fadeLength, keepPending);
}

// Writes the stop that fits mState. For a clip or the arrangement the state stays, and the caller
// decides what follows; a slot recording drops its slot and becomes Stopped. The fade is used for
// clips only.
void TrackSequencerProcessor::stopCurrent(std::int32_t time, std::int64_t beat, std::int64_t fadeOffset,
                                          std::int64_t fadeLength)
{
    switch (mState) {
    case State::RecordingIntoSlot:
        mRecordSlot = nullptr;
        writeEvent(engine::ClipEvent::STOP_SLOT_RECORDING, time, beat, 0, 0, 0, nullptr);
        mState = State::Stopped;
        break;
    case State::Clip:
        --mStartedClipCount;
        writeEvent(engine::ClipEvent::STOP_CLIP, time, beat, 0, fadeOffset, fadeLength, mCurrentClip);
        break;
    case State::Arrangement:
        writeEvent(engine::ClipEvent::STOP_ARRANGEMENT, time, beat, 0, 0, 0, nullptr);
        break;
    case State::Stopped:
        return;
    }
    mIsSounding = false;
}

void TrackSequencerProcessor::leaveClip(std::int32_t time, std::int64_t beat)
{
    if (mIsSounding) {
        stopCurrent(time, beat, 0, 0);
    }
    mPreviousClip = mCurrentClip;
    mCurrentClip = nullptr;
}

// Leaves the old playback first, as the stop event is chosen by the old state.
// ARRANGEMENT_LAUNCHED is written even when the transport stands still; the start itself then
// waits for playBlock.
void TrackSequencerProcessor::launchArrangement(const TransportTick* tick)
{
    const std::int32_t time = timeOf(tick);
    const std::int64_t beat = beatOf(tick);
    leaveClip(time, beat);
    mState = State::Arrangement;
    if (mContext->playing) {
        writeEvent(engine::ClipEvent::START_ARRANGEMENT, time, beat, beat, 0, 0, nullptr);
        mIsSounding = true;
    }
    writeEvent(engine::ClipEvent::ARRANGEMENT_LAUNCHED, time, beat, 0, 0, 0, nullptr);
    clearFollowAction();
    cancelPendingAction();
}

void TrackSequencerProcessor::recordIntoSlot(const TransportTick* tick, MatrixSlotNode* slot)
{
    const std::int32_t time = timeOf(tick);
    const std::int64_t beat = beatOf(tick);
    leaveClip(time, beat);
    report(TrackSequencerOwner::SLOT_RECORDING_REPORT, nullptr);
    status() = {LauncherStatus::RECORDING_INTO_SLOT, engine::BeatTime::fromRaw(referenceBeatOf(tick)), 0,
                status().followActionRunning, engine::BeatTime()};
    if (slot == nullptr) {
        clearFollowAction();
        cancelPendingAction();
        return;
    }
    // Set only after leaveClip, because stopping an earlier slot recording clears mRecordSlot. The
    // follow action scheduled below also reads it as the remembered slot.
    mRecordSlot = slot;
    mState = State::RecordingIntoSlot;
    const std::optional<std::int32_t> action =
        postRecordingFollowAction(gClipLauncherPostRecordingAction.load(std::memory_order_relaxed));
    const std::int64_t delay = beatsOrNone(gClipLauncherPostRecordingActionTime.load(std::memory_order_relaxed));
    if (action && delay > 0) {
        scheduleFollowAction(time, beat, *action, delay);
    } else {
        clearFollowAction();
    }
    cancelPendingAction();
    if (mContext->playing) {
        writeEvent(engine::ClipEvent::START_SLOT_RECORDING, time, beat, 0, 0, 0, slot);
        mIsSounding = true;
    }
}

void TrackSequencerProcessor::followTimeSignature(const TransportTick& tick, const ClipEventNode& clip)
{
    const engine::TimeSignature* current = mOwner != nullptr ? mOwner->getCurrentTimeSignature() : nullptr;
    const engine::TimeSignatureWord word(clip.getTimeSignatureWord());
    if (current == nullptr || !word.isValid()) {
        return;
    }
    // Checks whether the launch falls on a bar line of the signature in force, in raw beat time.
    // With bars of 3 beats from beat 0, a launch at beat 7 leaves 1 and is off the grid. Testing
    // bar first keeps the remainder from dividing by 0.
    const auto bar = static_cast<std::int64_t>(std::llround(current->getWord().getBeatsPerBar() *
                                                            engine::BeatTime::ONE_BEAT));
    const bool offGrid = bar <= 0 || (tick.beatTime.getRaw() - current->startTime) % bar != 0;
    if (word.getWord() == current->value && !offGrid) {
        return;
    }
    // Even an equal signature is sent when the launch is off the grid, so that bars count from the
    // launch. A bar already begun counts as a full one: at measure 2, beat 1, the new signature
    // starts with measure 3.
    mOwner->followLauncherTimeSignature(
        {tick.beatTime.getRaw(), word.getWord(), tick.measure + (tick.beat != 0 ? 1 : 0), 0, true}, timeOf(&tick));
}

void TrackSequencerProcessor::scheduleFollowAction(std::int32_t time, std::int64_t beat, std::int32_t action,
                                                   std::int64_t delay)
{
    ClipEventNode* target = resolveFollowActionTarget(action);
    const bool leadless = action == FollowActions::RETURN_TO_ARRANGEMENT ||
                          action == FollowActions::PLAY_REMEMBERED_SLOT ||
                          action == FollowActions::RECORD_INTO_NEXT_FREE_SLOT;
    // The remaining beats are measured from the start of the event's sample, where the countdown
    // begins, and not from the beat itself, which may lie inside that sample. The lead makes an
    // action with a crossfade fire earlier, so that its fade ends when the delay does.
    mFollowAction = {true, beat + delay - beatAt(*mContext, time >> 8),
                     leadless ? 0 : crossfadeLead(mCurrentClip, target), action, target};
    sendClipMessage(target);
    if (action == FollowActions::STOP) {
        sendBoolMessage(TrackSequencerOwner::QUEUED_STOP_MESSAGE);
    } else if (action == FollowActions::RETURN_TO_ARRANGEMENT) {
        sendBoolMessage(TrackSequencerOwner::QUEUED_RETURN_TO_ARRANGEMENT_MESSAGE);
    }
}

// Reads the current and previous clips as they stand, so a launch has to update both before it
// schedules. Null when there is no owner or when the choice is not a clip event's node.
ClipEventNode* TrackSequencerProcessor::resolveFollowActionTarget(std::int32_t action) const noexcept
{
    if (mOwner == nullptr) {
        return nullptr;
    }
    FollowActionState state;
    state.slots = dynamic_cast<const MatrixTrackSlotsNode*>(mOwner->getLauncherSlots());
    state.currentClip = mCurrentClip;
    state.previousClip = mPreviousClip;
    state.rememberedSlot = mRecordSlot;
    state.random = mOwner->getRandomGenerator();
    return dynamic_cast<ClipEventNode*>(FollowActions::chooseFollowActionClip(action, state));
}

void TrackSequencerProcessor::runFollowActionCountdown(std::int32_t from, std::int32_t to)
{
    const std::int64_t* increments = mContext->mBeatIncrementPerSample;
    const std::uint32_t shift = mContext->oversamplingShift;
    const std::int64_t constantIncrement = increments == nullptr ? beatIncrementAt(*mContext, 0) : 0;
    std::int32_t sample = from;
    // Loops because a fired action may schedule another that is due in the same stretch. From 1
    // beat with no lead and 0.25 beats a sample, four steps reach 0 and the action fires on the
    // fifth sample. If the lead is reached just at the end of the stretch, the next call fires on
    // its first sample.
    while (sample < to && mFollowAction.active) {
        // Frames until the countdown reaches its lead, counted in locals.
        std::int64_t remaining = mFollowAction.remaining;
        const std::int64_t lead = mFollowAction.lead;
        if (increments != nullptr) {
            for (; sample < to && remaining > lead; ++sample) {
                remaining -= increments[sample >> shift];
            }
        } else {
            for (; sample < to && remaining > lead; ++sample) {
                remaining -= constantIncrement;
            }
        }
        mFollowAction.remaining = remaining;
        if (sample < to) {
            fireFollowAction(sample);
            // An action scheduled by the one just fired counts from this same sample, so the
            // sample's share is taken off before the loop moves on.
            mFollowAction.remaining -= increments != nullptr ? increments[sample >> shift] : constantIncrement;
            ++sample;
        }
    }
}

void TrackSequencerProcessor::fireFollowAction(std::int32_t sample)
{
    // A copy, since the launches below overwrite or clear mFollowAction while its values are still
    // needed.
    const FollowAction fired = mFollowAction;
    mFollowAction.active = false;
    TransportTick tick;
    // Remaining beats plus the sample's beat give the exact due beat, even if the countdown
    // overshot within a sample; the lead taken off gives the start of the fade. Due at 8 with a
    // lead of 0.0625, the tick is at 7.9375.
    tick.beatTime = engine::BeatTime::fromRaw(fired.remaining + beatAt(*mContext, sample) - fired.lead);
    tick.sampleOffset = static_cast<std::int64_t>(sample) << 32;
    if (const engine::TimeSignature* current = mOwner != nullptr ? mOwner->getCurrentTimeSignature() : nullptr;
        current != nullptr && current->getWord().isSteppable()) {
        // A tick of the grid's count for the time-signature follow-up of the clip it launches.
        engine::GridStep step(engine::BeatTime::fromRaw(current->startTime), current->startMeasure, 0, 0);
        step.advance(engine::BeatTime::fromRaw(tick.beatTime.getRaw() - current->startTime), current->getWord());
        tick.measure = step.getBar();
        tick.beat = step.getBeat();
        tick.tick = step.getTick();
    }
    switch (fired.action) {
    case FollowActions::RETURN_TO_ARRANGEMENT:
        report(TrackSequencerOwner::RETURNED_TO_ARRANGEMENT_REPORT, nullptr);
        launchArrangement(&tick);
        return;
    case FollowActions::RECORD_INTO_NEXT_FREE_SLOT: {
        const auto* slots = mOwner != nullptr ? dynamic_cast<const MatrixTrackSlotsNode*>(mOwner->getLauncherSlots())
                                              : nullptr;
        recordIntoSlot(&tick,
                       slots != nullptr ? FollowActions::findEmptySlotAfter(*slots, mRecordSlot).slot : nullptr);
        return;
    }
    case FollowActions::PLAY_REMEMBERED_SLOT:
        if (mRecordSlot != nullptr) {
            // The slot's clip is fetched as an argument, before the launch stops the recording and
            // clears mRecordSlot. As in the other launches of a clip or a stop here, keepPending
            // is true, so a waiting request outlives the follow action.
            launchClip(&tick, dynamic_cast<ClipEventNode*>(mRecordSlot->getClipNode()), true, 0, 0, fired.lead, true);
            return;
        }
        [[fallthrough]];
    case FollowActions::STOP:
        // Also reached when no slot is remembered. The null clip still gets the lead as fade
        // length, so the old clip fades out up to the due beat.
        mHasLegatoAnchor = false;
        sendClipMessage(nullptr);
        launchClipAt(&tick, nullptr, -fired.lead, true, 0, fired.lead, true);
        return;
    default:
        launchClip(&tick, fired.target, true, 0, 0, fired.lead, true);
        return;
    }
}

void TrackSequencerProcessor::writeEvent(engine::ClipEvent::Kind kind, std::int32_t time, std::int64_t beat,
                                         std::int64_t startPosition, std::int64_t fadeOffset, std::int64_t fadeLength,
                                         engine::Processable* target)
{
    // ARRANGEMENT_LAUNCHED is not among these kinds, so it goes out without the arrangement flag.
    const bool arrangement = kind == engine::ClipEvent::START_ARRANGEMENT ||
                             kind == engine::ClipEvent::STOP_ARRANGEMENT ||
                             kind == engine::ClipEvent::LOCATE_ARRANGEMENT;
    write({time, engine::BeatTime::fromRaw(beat), engine::BeatTime::fromRaw(startPosition), engine::BeatTime(),
           engine::BeatTime::fromRaw(fadeOffset), engine::BeatTime::fromRaw(fadeLength), target,
           engine::ClipEvent::getDefaultAuxiliary(), kind, 0, false, arrangement, false});
}

void TrackSequencerProcessor::report(std::int32_t kind, EngineObjectInterface* object) noexcept
{
    if (mOwner != nullptr) {
        mOwner->appendLaunchReport(0, kind, object);
    }
}

void TrackSequencerProcessor::sendClipMessage(const ClipEventNode* clip) noexcept
{
    sendToModel(mOwner, TrackSequencerOwner::QUEUED_CLIP_MESSAGE, [clip](engine::Arguments& arguments) {
        arguments.addEngineObject(const_cast<ClipEventNode*>(clip));
    });
}

void TrackSequencerProcessor::sendBoolMessage(std::uint32_t messageId) noexcept
{
    sendToModel(mOwner, messageId, [](engine::Arguments& arguments) { arguments.addBool(true); });
}

void TrackSequencerProcessor::sendMessage(std::uint32_t messageId) noexcept
{
    if (mOwner != nullptr) {
        mOwner->sendMessageToModel(messageId, nullptr);
    }
}

LauncherStatus& TrackSequencerProcessor::status() noexcept
{
    // The status kept here stands in without an owner, so callers can write to the reference
    // unconditionally.
    return mOwner != nullptr ? mOwner->getLauncherStatus() : mOwnStatus;
}

std::int64_t TrackSequencerProcessor::referenceBeatOf(const TransportTick* tick) const noexcept
{
    if (tick == nullptr) {
        return referenceBeatAt(*mContext, 0);
    }
    const std::int32_t sample = sampleOf(*mContext, *tick);
    // Carries the tick's distance from the start of its sample over to the reference beat. With
    // the transport at 4 and the reference at 20 on that sample, a tick at 4.01 gives 20.01.
    return tick->beatTime.getRaw() + referenceBeatAt(*mContext, sample) - beatAt(*mContext, sample);
}

std::int32_t TrackSequencerProcessor::timeOf(const TransportTick* tick) const noexcept
{
    // Event times count in 1/256 of a sample: sample 10 becomes 2560, and scheduleFollowAction
    // gets the sample back with a shift by 8. No tick means the start of the block.
    return tick != nullptr ? sampleOf(*mContext, *tick) * 256 : 0;
}

std::int64_t TrackSequencerProcessor::beatOf(const TransportTick* tick) const noexcept
{
    return tick != nullptr ? tick->beatTime.getRaw() : beatAt(*mContext, 0);
}

} // namespace kst::core
