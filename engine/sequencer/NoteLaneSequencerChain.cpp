/*
 * Plays the clip events of a block on four note lanes and mixes their audio into one stereo
 * buffer. processLanes cuts the block at the event times: handleEvent changes one pair at a cut,
 * then advanceLanes renders the lanes up to the next. startClip does not stop a voice it replaces
 * but sets its entry in mStopCountdown, which advanceLanes runs down before it calls stopLane.
 * Countdowns, gain clips and lanes share one index, pair * 2 + voice. Times inside a block are
 * samples in 24.8 fixed point, beat times are beats in 32.32.
 */
#include "engine/sequencer/NoteLaneSequencerChain.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/ClipEventNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SampleDelay.h"
#include "engine/graph/ActiveNoteSet.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

constexpr std::int64_t ONE_BEAT = std::int64_t{1} << 32;
constexpr double INVERSE_ONE_BEAT = 1.0 / 4294967296.0;

float beatsOf(std::int64_t beatTime) noexcept
{
    return static_cast<float>(static_cast<double>(beatTime) * INVERSE_ONE_BEAT);
}

/// Beats as beat time; a value that is no number counts as 0 and one past the range of beat time as its end.
std::int64_t beatTimeOf(double beats) noexcept
{
    if (!std::isfinite(beats)) {
        return 0;
    }
    // 2^31 beats: the largest whole number of beats beat time holds.
    constexpr double LIMIT = 2147483647.0;
    // The limit also keeps the cast defined: 2147483647 * 2^32 is 2^63 - 2^32, still inside 64
    // bits. The lowest result, its negative, lies above INT64_MIN, so a countdown made from it
    // cannot be taken for NO_COUNTDOWN.
    return static_cast<std::int64_t>(std::clamp(beats, -LIMIT, LIMIT) * static_cast<double>(ONE_BEAT));
}

/// An idle lane: no clip, no sounding note, no player rendering a tail.
bool isIdle(const AudioNoteLane& lane) noexcept
{
    return lane.getEvents() == nullptr && !engine::hasActiveNotes(lane.getSoundingNotes()) &&
           lane.getActivePlayers() == 0;
}

/// The new voice takes over a fade-out that the other voice is in.
void inheritFadeOut(AudioNoteLane& voice, AudioNoteLane& other) noexcept
{
    const AudioNoteLane::Ramp fade = other.getFade();
    // A falling ramp has a negative slope, so a fade-in of the other voice is not copied, nor is
    // the ramp with slope 0 that fadeOutPair sets for a fade without length.
    if (!fade.isIdle() && fade.slope < 0.0f) {
        voice.getFade() = fade;
    }
}

} // namespace

NoteLaneSequencerChain::NoteLaneSequencerChain(std::uint32_t blockFrames)
    : mAudioOutport(blockFrames, 2),
      mLanes{AudioNoteLane(blockFrames), AudioNoteLane(blockFrames), AudioNoteLane(blockFrames),
             AudioNoteLane(blockFrames)}
{
    // 0 would count as a countdown that has run out, and the array has no initializer of its own,
    // so it is filled before the first block.
    mStopCountdown.fill(NO_COUNTDOWN);
    setStarted(true);
}

NoteLaneSequencerChain::~NoteLaneSequencerChain() = default;

engine::Outport* NoteLaneSequencerChain::getOutport(std::uint32_t index)
{
    switch (index) {
    case 0: return &mAudioOutport;
    case 1: return &mLanes[0].getNoteOutport();
    default: return nullptr;
    }
}

void NoteLaneSequencerChain::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index != 0) {
        return;
    }
    if (outport != nullptr) {
        mInport.connect(outport);
    } else {
        mInport.disconnect();
    }
}

void NoteLaneSequencerChain::handleMessage(std::uint32_t, engine::Arguments*)
{
}

void NoteLaneSequencerChain::prepareBlock()
{
}

bool NoteLaneSequencerChain::setDelay(std::int32_t samples, DelayLines& lines) noexcept
{
    // All or none: a lane that refused would leave the lanes' audio out of step.
    for (const std::unique_ptr<engine::SampleDelay>& line : lines) {
        if (samples < 0 || line == nullptr || line->getChannels() != 1 ||
            static_cast<std::uint32_t>(samples) >= line->getLength() ||
            line->getDelayTime() != static_cast<std::uint32_t>(samples)) {
            return false;
        }
    }
    for (std::uint32_t index = 0; index < LANES; ++index) {
        mLanes[index].setDelay(samples, lines[index]);
    }
    return true;
}

GainEventsSource NoteLaneSequencerChain::currentGain(std::uint32_t index) const noexcept
{
    const ClipEventNode* clip = mGainClips[index];
    if (clip == nullptr) {
        return {};
    }
    return {clip->getGainEvents(), clip->getGainEventsVersion()};
}

void NoteLaneSequencerChain::forgetContent(const EngineObjectNode& content) noexcept
{
    for (std::uint32_t index = 0; index < LANES; ++index) {
        const NoteClipContentTimelineNode* played = mLanes[index].getContentNode();
        if (played != nullptr && static_cast<const EngineObjectNode*>(played) == &content) {
            mLanes[index].dropContent();
            // The gain clip goes with the content: currentGain follows this pointer at the next
            // block, even for a lane that plays nothing.
            mGainClips[index] = nullptr;
            mStopCountdown[index] = NO_COUNTDOWN;
        }
    }
}

void NoteLaneSequencerChain::processLanes(const engine::Context& context) noexcept
{
    engine::AudioBuffer* output = mAudioOutport.getBuffer();
    if (context.mHasStopped && output != nullptr) {
        output->setConstant(0.0f);
    }
    if (!mInport.isConnected()) {
        // The lanes keep their state; what the outports held last is not offered again.
        if (output != nullptr) {
            output->setConstant(0.0f);
        }
        mLanes[0].getNoteOutport().getBuffer()->clear();
        return;
    }
    for (std::uint32_t index = 0; index < LANES; ++index) {
        mLanes[index].beginBlock(context, currentGain(index));
    }

    const engine::EventBuffer<engine::ClipEvent>* events = mInport.getEvents<engine::ClipEvent>();
    const std::uint32_t count = events != nullptr ? events->getCount() : 0;
    const auto frames = std::min<std::uint32_t>(
        context.blockFrames, output != nullptr ? static_cast<std::uint32_t>(output->getCapacity()) : 0u);
    const auto end = static_cast<std::int32_t>(frames << 8);
    // The end of the span before event index: its time held inside the block, or the block's end
    // after the last event. In a block of 512 frames end is 131072, so an event at 140000 is
    // handled at the end.
    const auto splitAt = [&](std::uint32_t index) {
        return index < count ? std::clamp((*events)[index].time, 0, end) : end;
    };
    const std::int32_t first = splitAt(0);
    if (first > 0) {
        advanceLanes(context, 0, first);
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        const engine::ClipEvent& event = (*events)[index];
        const std::int32_t next = splitAt(index + 1);
        // The event takes effect before its span is rendered. Of two events at the same time the
        // first gets an empty span, so both are handled before a sample sounds.
        handleEvent(context, event);
        const std::int32_t at = std::clamp(event.time, 0, end);
        if (at < next) {
            advanceLanes(context, at, next);
        }
    }
    for (AudioNoteLane& lane : mLanes) {
        // Player stops that stopLane deferred wait for this flush after the last span. A buffer
        // nobody wrote is silenced because mixLanes adds the four buffers whatever they hold.
        lane.flushPending(context);
        if (!lane.isAudioWritten() && output != nullptr) {
            lane.getAudioOutport().getBuffer()->setConstant(0.0f);
        }
    }
    if (output == nullptr) {
        return;
    }
    mixLanes(*output,
             {mLanes[0].getAudioOutport().getBuffer(), mLanes[1].getAudioOutport().getBuffer(),
              mLanes[2].getAudioOutport().getBuffer(), mLanes[3].getAudioOutport().getBuffer()},
             frames);
    for (AudioNoteLane& lane : mLanes) {
        lane.getAudioOutport().getBuffer()->setConstant(0.0f);
    }
}

void NoteLaneSequencerChain::mixLanes(engine::AudioBuffer& output,
                                      const std::array<const engine::AudioBuffer*, LANES>& lanes,
                                      std::uint32_t frames) noexcept
{
    // The first add overwrites the output and the next two add onto it, so this order must stay
    // and the output needs no clearing beforehand.
    output.addTo(*lanes[0], *lanes[1], frames);
    output.add(*lanes[2], frames);
    output.add(*lanes[3], frames);
}

void NoteLaneSequencerChain::handleEvent(const engine::Context& context, const engine::ClipEvent& event) noexcept
{
    // The clip sequencer plays two lanes; a record naming another is no use as a pair's index.
    if (event.value != 0 && event.value != 1) {
        return;
    }
    switch (event.kind) {
    case engine::ClipEvent::LAUNCH_CLIP:
    case engine::ClipEvent::START_LOOP_PASS: startClip(context, event); break;
    case engine::ClipEvent::STOP_CLIP:
    case engine::ClipEvent::END_LOOP_PASS: stopPair(context, event); break;
    case engine::ClipEvent::FADE_OUT_CLIP: fadeOutPair(event); break;
    default: break;
    }
}

void NoteLaneSequencerChain::startClip(const engine::Context& context, const engine::ClipEvent& event) noexcept
{
    const auto* clip = dynamic_cast<const ClipEventNode*>(event.target);
    const auto* content =
        clip != nullptr ? dynamic_cast<const NoteClipContentTimelineNode*>(clip->getContentNode()) : nullptr;
    if (content == nullptr) {
        return;
    }
    const auto pair = static_cast<std::uint32_t>(event.value);
    const bool instrument = clip->isInstrumentNoteClip();

    // The voice: the idle current voice, or voice 0 for notes, else the other voice while the current one ends.
    const auto current = static_cast<std::uint32_t>(mCurrentVoice[pair]);
    AudioNoteLane& currentLane = getLane(pair, current);
    std::uint32_t voice = 0;
    if (isIdle(currentLane) || instrument) {
        mCurrentVoice[pair] = 0;
        getLane(pair, 0).setPrimary(true);
    } else {
        const bool playing = currentLane.getEvents() != nullptr;
        if (playing) {
            const std::int64_t crossfade = event.crossfadeLength.getRaw();
            // With a crossfade the old voice lasts exactly as long as its falling ramp. Without
            // one the countdown is the negated fade-in time: a time of 0 or more gives a countdown
            // that has run out, so the old voice stops at the start of the next span; a time of
            // -0.5 beats lets it play half a beat more.
            mStopCountdown[laneIndex(pair, current)] = crossfade >= 1 ? crossfade : -beatTimeOf(clip->getFadeInTime());
        }
        voice = 1 - current;
        mCurrentVoice[pair] = static_cast<std::int32_t>(voice);
        // While the old voice plays it stays primary; advanceLanes passes the role on when the
        // countdown stops it.
        getLane(pair, voice).setPrimary(!playing);
    }

    // Where the content and the arrangement clip's gain play from, and how far the pair's launch lies back.
    const std::int64_t contentPosition = event.startPosition.getRaw();
    // The gain events count from the clip's own start: with the transport at beat 10 and a clip
    // placed at beat 8 they play from beat 2.
    const std::int64_t gainPosition =
        event.isArrangement ? AudioNoteLane::positionAt(context, event.time) - clip->getTime().getRaw() : 0;
    // Later loop passes keep the launch position, so a fade-in longer than one pass goes on across
    // them instead of starting over.
    if (event.kind == engine::ClipEvent::LAUNCH_CLIP) {
        mPairStartBeat[pair] = event.beatTime.getRaw();
    }
    std::int64_t elapsed = event.beatTime.getRaw() - mPairStartBeat[pair];
    // The transport has jumped back since the launch: launched at beat 6 in a loop from 4 to 8, a
    // pass starting at beat 4 gives -2 + 4 = 2 beats elapsed.
    if (elapsed < 0 && context.mIsLoopEnabled) {
        elapsed += context.mLoopEnd - context.mLoopStart;
    }

    const std::uint32_t index = laneIndex(pair, voice);
    AudioNoteLane& lane = mLanes[index];
    // currentGain reads mGainClips, so the entry must be set before the gain is asked for below.
    mGainClips[index] = event.isArrangement ? clip : nullptr;
    // A countdown belongs to the clip it was set for, never to the one that takes the lane.
    mStopCountdown[index] = NO_COUNTDOWN;
    const GainEventsSource gain = currentGain(index);
    lane.loadClip(content, instrument, gain);
    lane.getSoundingNotes().clear();
    lane.getGain() = AudioNoteLane::Ramp{};
    if (!event.isArrangement && !instrument) {
        // Player stops still deferred in this lane are carried out now, before the new clip is
        // placed, and not at the end of the block.
        lane.flushPending(context);
    }
    lane.locate(context, event.time, event.beatTime.getRaw(), contentPosition, gainPosition);

    lane.getCrossfade() = AudioNoteLane::Ramp{};
    lane.getFade() = AudioNoteLane::Ramp{};
    const std::int64_t fadeLength = event.fadeLength.getRaw();
    const std::int64_t faded = elapsed - event.fadeOffset.getRaw();
    // A fade-in of 2 beats with half a beat gone starts at 0.25 and rises by 0.5 per beat. Once
    // its length has passed, the ramp keeps its default.
    if (fadeLength > 0 && faded < fadeLength) {
        const float slope = 1.0f / beatsOf(fadeLength);
        lane.getFade() = {beatsOf(faded) * slope, slope};
    }

    AudioNoteLane& other = getLane(pair, 1 - voice);
    const std::int64_t crossfade = event.crossfadeLength.getRaw();
    if (crossfade >= 1) {
        const float slope = 1.0f / beatsOf(crossfade);
        // Both ramps use one slope with opposite signs, so their levels add up to 1: after one
        // beat of a 4 beat crossfade the new voice is at 0.25 and the old one at 0.75.
        lane.getCrossfade() = {0.0f, slope};
        if (other.getEvents() != nullptr) {
            other.getCrossfade() = {1.0f, -slope};
            // Done last, since it replaces the fade set above: a fade-out under way goes on in the
            // new voice.
            inheritFadeOut(lane, other);
        }
    } else if (other.getEvents() != nullptr) {
        inheritFadeOut(lane, other);
    }
}

void NoteLaneSequencerChain::stopLane(const engine::Context& context, std::uint32_t index, std::int32_t time,
                                      bool deferPlayerStop) noexcept
{
    AudioNoteLane& lane = mLanes[index];
    lane.stopAll(context, time, deferPlayerStop);
    lane.endExpressions(time);
    // advanceLanes takes the primary role away beforehand when the other voice plays on, so the
    // position of that voice is not overwritten here.
    if (lane.isPrimary()) {
        lane.publishPlayPosition(-1.0f);
    }
    lane.clearClip();
    mGainClips[index] = nullptr;
    mStopCountdown[index] = NO_COUNTDOWN;
}

void NoteLaneSequencerChain::stopPair(const engine::Context& context, const engine::ClipEvent& event) noexcept
{
    const auto pair = static_cast<std::uint32_t>(event.value);
    // A crossfading pass's end leaves the voices to their countdowns, unless the transport stopped.
    const bool stopping = !event.isCrossfade;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        if (stopping && getLane(pair, voice).getEvents() != nullptr) {
            stopLane(context, laneIndex(pair, voice), event.time, !event.isArrangement);
        }
    }
    // After a transport stop the lanes that a crossfading pass left playing are stopped too,
    // whatever their countdowns say.
    if (context.mHasStopped) {
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            if (getLane(pair, voice).getEvents() != nullptr) {
                stopLane(context, laneIndex(pair, voice), event.time, true);
            }
        }
        mCurrentVoice[pair] = 0;
    }
}

void NoteLaneSequencerChain::fadeOutPair(const engine::ClipEvent& event) noexcept
{
    const auto pair = static_cast<std::uint32_t>(event.value);
    const std::int64_t fadeLength = event.fadeLength.getRaw();
    const std::int64_t fadeOffset = event.fadeOffset.getRaw();
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        AudioNoteLane& lane = getLane(pair, voice);
        if (lane.getEvents() == nullptr) {
            continue;
        }
        if (fadeLength <= 0) {
            // No time to fade in: silent at once.
            lane.getFade() = {0.0f, 0.0f};
        } else if (fadeLength > -fadeOffset) {
            // The fade may have begun earlier: a length of 4 beats and an offset of -1 start at
            // 0.75 and fall by 0.25 per beat. The test above keeps the starting level over 0.
            const float length = beatsOf(fadeLength);
            lane.getFade() = {1.0f + beatsOf(fadeOffset) / length, -1.0f / length};
        }
    }
}

void NoteLaneSequencerChain::advanceLanes(const engine::Context& context, std::int32_t from, std::int32_t to) noexcept
{
    // Fractions are cut off at both ends, so adjoining spans meet without a gap or overlap: an
    // event at sample 50.4 ends one span at 50 and starts the next there.
    const auto first = static_cast<std::uint32_t>(from) >> 8;
    const auto end = static_cast<std::uint32_t>(to) >> 8;
    const std::int64_t passed = AudioNoteLane::beatsAcross(context, first, end);
    // Up to the span's last sample: a lane whose countdown ends there still stops inside the span.
    const std::int64_t toLast =
        to >= 256 ? AudioNoteLane::beatsAcross(context, first, static_cast<std::uint32_t>(to - 256) >> 8) : 0;
    for (std::uint32_t index = 0; index < LANES; ++index) {
        AudioNoteLane& lane = mLanes[index];
        std::int64_t& countdown = mStopCountdown[index];
        if (lane.getEvents() == nullptr || countdown == NO_COUNTDOWN || toLast < countdown) {
            if (first < end) {
                lane.processRange(context, first, end);
            }
            // The marker is left alone: it is INT64_MIN, and taking beats from it would overflow.
            // A countdown of 3 beats goes on with 2 after a span of 1 beat.
            if (countdown != NO_COUNTDOWN) {
                countdown -= passed;
            }
            continue;
        }
        // A countdown already run out, or a transport without song beats, stops the lane at the span's start.
        const std::uint32_t stop = AudioNoteLane::sampleReaching(context, first, end, countdown);
        if (first < stop) {
            lane.processRange(context, first, stop);
        }
        // Lanes are stored pair by pair, so flipping the lowest bit gives the other voice: 2 and 3
        // belong together.
        AudioNoteLane& other = mLanes[index ^ 1];
        if (other.getEvents() != nullptr) {
            lane.setPrimary(false);
            other.setPrimary(true);
        }
        stopLane(context, index, static_cast<std::int32_t>(stop << 8), false);
        // Without its clip the lane renders only what its players still hold.
        lane.processRange(context, stop, end);
    }
}

} // namespace kst::core
