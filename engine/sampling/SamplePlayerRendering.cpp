// The sample player's voice rendering: one sample loop per playback mode and variant (oversampled, position
// control, accumulate, stereo) as template instances, so that no loop tests a flag per sample.
#include "engine/sampling/SamplePlayerProcessor.h"
#include "engine/sampling/SamplePlayerFixedPoint.h"

#include "engine/media/SampleInterpolation.h"
#include "engine/media/SampleStream.h"
#include "engine/media/SimpleSamplePrimeLocation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kst::common_atoms {

namespace {

// Renders one voice's block of samples into interleaved stereo output and moves the voice on.
// renderVoice rejects voices that cannot sound, asks for sample data around the current head,
// derives the fixed-point increment and picks a loop from a table. That loop cleans the control
// inputs, refreshes the cached pitch ratio and calls the sample function of its mode, which reads
// the heads, advances them and reports how far the voice moved in file frames. The distance then
// drives the gain fades. Positions and steps are 64-bit fixed point with whole frames above bit
// 32, and what must last between calls lives in SamplePlayerVoice.
constexpr double FIXED = FIXED_POINT_ONE;

// NaN and infinities become 0, because one such value would otherwise stay in the cached pitch,
// the head positions or the phase and spoil later samples too.
float finiteInput(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}

// Negates in unsigned arithmetic, so even the smallest 64-bit value, which has no positive signed
// counterpart, gives a defined result.
std::uint64_t magnitude(std::int64_t step) noexcept
{
    return step < 0 ? 0 - static_cast<std::uint64_t>(step) : static_cast<std::uint64_t>(step);
}

struct Frame {
    float left;
    float right;
};

/// The four heads' windows of one call, empty at its start.
template <bool STEREO>
struct Windows {
    // One window per head, since the heads read different places of the sample. The index passed
    // to read must therefore belong to the head that is read.
    engine::InterpolationWindow<STEREO ? 2 : 1> heads[4];

    [[gnu::always_inline]] Frame read(engine::SampleStream& stream, const SamplePlayerReadHead& head, std::size_t index,
               std::uint64_t step) noexcept
    {
        if constexpr (STEREO) {
            const std::array<float, 2> both =
                engine::readInterpolatedStereo(stream, head.mHeadPosition, step, heads[index]);
            return {both[0] * head.mHeadWeight, both[1] * head.mHeadWeight};
        } else {
            const float value = engine::readInterpolatedMono(stream, head.mHeadPosition, step, heads[index]) *
                                head.mHeadWeight;
            // Mono fills both sides, so the code that mixes and writes frames needs no channel
            // case.
            return {value, value};
        }
    }
};

// A reversed head runs against the signed step: with a step of -2 frames it moves 2 frames up.
void advance(SamplePlayerReadHead& head, std::int64_t step) noexcept
{
    head.mHeadPosition += head.mHeadReversed ? -step : step;
}

/// The position under position control: the play range scaled by the input.
std::int64_t controlledPosition(const SamplePlayerVoice& voice, float input) noexcept
{
    // Input 0 gives the start and 1 the end. With a range of 100 to 300 frames, 0.25 gives 150.
    // The input is not clamped, so values outside 0 to 1 land outside the range. The span is
    // already fixed point, hence the division by FIXED before the conversion.
    const double span = static_cast<double>(voice.mSampleEndPosition - voice.mSampleStartPosition);
    return voice.mSampleStartPosition + toFixedPoint(span * finiteInput(input) / FIXED);
}

/// Speed-driven granular play position: the speed moves it, reversed while a ping-pong pass runs backwards.
void followSpeed(SamplePlayerVoice& voice, float speed) noexcept
{
    voice.mSpeedInput = speed;
    const std::int64_t playSpeed = toFixedPoint(speed * voice.mRateRatio);
    voice.mPlaySpeed = voice.mPingPongReversed == voice.mPlayReversed ? playSpeed : -playSpeed;
    // The position moves before the bounds are applied, because applyPlayPositionBounds judges the
    // new position and may wrap it, clamp it or start the end fade.
    voice.mPlayPosition += voice.mPlaySpeed;
    SamplePlayerProcessor::applyPlayPositionBounds(voice, speed);
}

// Starts the idle head on the far side of the loop and makes it current, while the old head keeps
// moving and fades out. The jump comes early by the crossfade, so the new head begins outside the
// loop and reaches its boundary about when the fade is over.
void loopJump(SamplePlayerVoice& voice, std::int64_t step) noexcept
{
    const bool backwards = step < 0;
    const std::int64_t loopStart = voice.mLoopStartPosition;
    const std::int64_t loopEnd = voice.mLoopEndPosition;
    const std::int64_t crossfade = voice.mLoopCrossfadeFrames;
    const std::int64_t position = voice.mHeads[static_cast<std::size_t>(voice.mCurrentHead)].mHeadPosition;
    // The distance past the boundary the head is running towards, negative while it is still short
    // of it. At loop end 1000 and head 903 this is -97.
    const std::int64_t past = backwards == voice.mPingPongReversed ? position - loopEnd : loopStart - position;
    std::int64_t into = 0;
    if (loopEnd > loopStart) {
        // How far the head is into the crossfade, kept so that the jump loses no fraction. With
        // loop 400 to 1000, crossfade 100 and head 903 this is 3, so a forward loop restarts at
        // 303. After 100 more frames the heads stand at 1003 and 403, exactly one loop length
        // apart. The remainder takes the sign of its left side, so a negative one is lifted into
        // range, and an empty loop skips the division.
        into = (past + crossfade) % (loopEnd - loopStart);
        if (into < 0) {
            into += loopEnd - loopStart;
        }
    }
    const std::int32_t next = voice.mCurrentHead ^ 1;
    SamplePlayerReadHead& head = voice.mHeads[static_cast<std::size_t>(next)];
    // True when the new pass runs upwards from the loop start: a plain loop played forwards, or a
    // ping-pong loop whose current pass runs down. Otherwise the new head starts above the loop
    // end and runs down. In a plain loop both branches leave mHeadReversed false, so the sign of
    // the step alone sets the direction.
    if (backwards == (voice.mActiveLoopMode == 2 ? !voice.mPingPongReversed : false)) {
        head.mHeadPosition = std::max<std::int64_t>(0, loopStart - crossfade + into);
        head.mHeadReversed = backwards;
    } else {
        head.mHeadPosition = loopEnd + crossfade - into;
        head.mHeadReversed = !backwards;
    }
    voice.mPingPongReversed = head.mHeadReversed;
    // The return pass of a ping-pong loop plays with inverted polarity.
    head.mHeadWeight = head.mHeadReversed ? -1.0f : 1.0f;
    // Phase 1 gives the old head the full weight in directSample, and it falls to 0 from there.
    // The step is per file frame: a crossfade of 100 frames gives 0.01, and none gives 1, which
    // ends the fade after one frame of movement.
    voice.mCrossfadePhase = 1.0f;
    voice.mLoopCrossfadeStep = crossfade > 0 ? static_cast<float>(FIXED / static_cast<double>(crossfade)) : 1.0f;
    voice.mCurrentHead = next;
}

/// Mode 0: the current head, crossfaded with the other while a loop jump's fade runs; m is the step's size.
template <bool POSITION, bool STEREO>
[[gnu::always_inline]] inline Frame directSample(SamplePlayerVoice& voice, engine::SampleStream& stream, Windows<STEREO>& windows, float drive,
                   float& moved) noexcept
{
    if constexpr (POSITION) {
        const std::int64_t position = controlledPosition(voice, drive);
        // The jump from the previous position serves as the step for interpolation and as the
        // distance moved, so the gain fades stand still while the position input does.
        const std::uint64_t step = magnitude(position - voice.mPlayPosition);
        voice.mPlayPosition = position;
        voice.mHeads[0].mHeadPosition = position;
        moved = static_cast<float>(static_cast<double>(step) / FIXED);
        return windows.read(stream, voice.mHeads[0], 0, step);
    } else {
        // The drive scales speed and pitch together here. Twelve semitones up (ratio 2), an
        // increment of 1 frame and a drive of 0.5 give a step of 1 frame. The sign carries the
        // direction.
        const std::int64_t step =
            toFixedPoint(voice.mCachedPitchRatio * static_cast<double>(voice.mIncrement) * drive / FIXED);
        voice.mSpeedInput = drive;
        const std::uint64_t size = magnitude(step);
        const auto current = static_cast<std::size_t>(voice.mCurrentHead);
        const std::size_t other = current ^ 1u;
        Frame value = windows.read(stream, voice.mHeads[current], current, size);
        const float x = voice.mCrossfadePhase;
        if (x != 0.0f) {
            // Smoothstep weight of the old head: 1 at phase 1, 0.5 at 0.5 and 0 at 0, level at
            // both ends. Outside a fade the second read is skipped.
            const float w = x * x * (3.0f - 2.0f * x);
            const Frame old = windows.read(stream, voice.mHeads[other], other, size);
            value = {(1.0f - w) * value.left + w * old.left, (1.0f - w) * value.right + w * old.right};
        }
        // Both heads move even when only one sounds, as the old one must keep running through a
        // fade. Until the loop has been entered, a negative drive cannot push them past the end of
        // the sample where playback began.
        for (std::size_t index = 0; index < 2; ++index) {
            SamplePlayerReadHead& head = voice.mHeads[index];
            advance(head, step);
            if (drive < 0.0f && !voice.mInLoop) {
                head.mHeadPosition = voice.mPlayReversed ? std::min(head.mHeadPosition, voice.mSampleEndPosition)
                                                         : std::max(head.mHeadPosition, voice.mSampleStartPosition);
            }
        }
        // During a fade the reported position follows the head being left, and it changes over
        // only when the fade is done.
        const SamplePlayerReadHead& playing = voice.mHeads[voice.mCrossfadePhase != 0.0f ? other : current];
        voice.mPlayPosition = playing.mHeadPosition;
        if (voice.mFadeMode == 1 && drive < 0.0f && !voice.mInLoop &&
            (voice.mPlayReversed ? voice.mPlayPosition >= voice.mSampleEndPosition
                                 : voice.mPlayPosition <= voice.mSampleStartPosition)) {
            voice.mEnding = true;
        }
        const std::int64_t head = voice.mHeads[current].mHeadPosition;
        if (voice.mActiveLoopMode == 0) {
            if (voice.mPlayReversed ? head < voice.mFadeOutStart : head >= voice.mFadeOutStart) {
                voice.mEnding = true;
            }
        } else {
            // mInLoop is only ever set here, so the loop stays in force after the head leaves its
            // range. A voice that starts before the loop plays its lead-in first.
            if (head >= voice.mLoopStartPosition && head < voice.mLoopEndPosition) {
                voice.mInLoop = true;
            }
            // No jump starts during a running fade, since there are only two heads and the second
            // is still sounding.
            if (voice.mCrossfadePhase == 0.0f && voice.mInLoop) {
                // The actual direction of travel: a reversed head under a negative step runs
                // forwards. The forward lead is limited to mLoopStartPosition, so that the new
                // head has enough sample before the loop. With loop start 50, crossfade 100 and
                // loop end 1000 the jump comes at 950 and lands on frame 0.
                const bool forwards = voice.mHeads[current].mHeadReversed == (step < 0);
                const bool due = forwards ? head >= voice.mLoopEndPosition -
                                                        std::min(voice.mLoopCrossfadeFrames, voice.mLoopStartPosition)
                                          : head < voice.mLoopStartPosition + voice.mLoopCrossfadeFrames;
                if (due) {
                    loopJump(voice, step);
                }
            }
        }
        // The fade advances by file frames, not output samples, so at a step of 2 frames a
        // 100-frame crossfade lasts 50 samples.
        if (voice.mCrossfadePhase > 0.0f) {
            voice.mCrossfadePhase = std::max(
                0.0f, voice.mCrossfadePhase - voice.mLoopCrossfadeStep * static_cast<float>(size / FIXED));
        }
        moved = static_cast<float>(static_cast<double>(size) / FIXED);
        return value;
    }
}

/// Mode 1: two grains crossfaded with an equal-power-like curve, a new one whenever the phase passes 1.
template <bool POSITION, bool STEREO>
[[gnu::always_inline]] inline Frame granularSample(SamplePlayerVoice& voice, engine::SampleStream& stream, Windows<STEREO>& windows, float drive,
                     float grainLength, float spread, float& moved) noexcept
{
    // The drive is absent from this step, which is what separates pitch from speed: the drive
    // moves only the play position from which new grains start.
    const std::int64_t step = toFixedPoint(voice.mCachedPitchRatio * static_cast<double>(voice.mIncrement) / FIXED);
    const std::uint64_t size = magnitude(step);
    const auto current = static_cast<std::size_t>(voice.mCurrentHead);
    const std::size_t other = current ^ 1u;
    const float x = voice.mCrossfadePhase;
    // Gives 0 at 0, 1 at 1 and about 0.707 at 0.5, so two unrelated grains keep roughly constant
    // power halfway through the fade.
    const auto curve = [](float y) { return 1.8284f * y - 0.8284f * y * y; };
    const Frame in = windows.read(stream, voice.mHeads[current], current, size);
    const Frame out = windows.read(stream, voice.mHeads[other], other, size);
    const float fadeIn = curve(x);
    const float fadeOut = curve(1.0f - x);
    const Frame value{in.left * fadeIn + out.left * fadeOut, in.right * fadeIn + out.right * fadeOut};
    advance(voice.mHeads[0], step);
    advance(voice.mHeads[1], step);
    if constexpr (POSITION) {
        voice.mPlayPosition = controlledPosition(voice, drive);
        voice.mPlaySpeed = 0;
    } else {
        followSpeed(voice, drive);
    }
    voice.mCrossfadePhase += voice.mCrossfadeStep;
    // By now the other head has faded to nothing, so it can be moved without a click. It becomes
    // the current head and fades in, while the former current one fades out.
    if (voice.mCrossfadePhase >= 1.0f) {
        // In output samples, as the render rate gives them; at least one, and bounded for lengths from outside.
        const double grain = std::clamp(static_cast<double>(grainLength * voice.mRenderRate), 1.0, 1.0e9);
        // Starts the grain so far back that its head meets the play position at the end of its
        // fade-in. At a step of 2 frames, a play speed of 1 and a grain of 100 samples it starts
        // 100 frames behind: 100 samples later it has moved 200 and the play position 100. This
        // needs mPlaySpeed as just updated above.
        const double back = static_cast<double>(step - voice.mPlaySpeed) * grain;
        // The spread is a share of the grain's length in file frames, so longer grains scatter
        // further, and a spread of 0 gives no jitter.
        const double jitter = static_cast<double>(spread) * voice.mFileSampleRate * grainLength *
                              (static_cast<double>(voice.mRandom()) / FIXED - 0.5);
        const std::int64_t start =
            std::max<std::int64_t>(0, toFixedPoint((static_cast<double>(voice.mPlayPosition) - back) / FIXED));
        SamplePlayerReadHead& head = voice.mHeads[other];
        head.mHeadPosition = start + toFixedPoint(jitter);
        head.mHeadWeight = 1.0f;
        voice.mCurrentHead = static_cast<std::int32_t>(other);
        voice.mCrossfadeStep = static_cast<float>(1.0 / grain);
        // Subtracting 1 rather than setting 0 keeps the overshoot, so grain lengths that are no
        // whole number of samples stay right on average. The grain's minimum of one sample keeps
        // the new step at 1 or below.
        voice.mCrossfadePhase -= 1.0f;
    }
    moved = static_cast<float>(static_cast<double>(size) / FIXED);
    return value;
}

/// Mode 2: two pairs of heads on the grid of the note's period, the new pair fading in over one period.
template <bool POSITION, bool STEREO>
[[gnu::always_inline]] inline Frame pitchSynchronousSample(SamplePlayerVoice& voice, engine::SampleStream& stream, Windows<STEREO>& windows,
                             float drive, float grainRate, float pitch, float& moved) noexcept
{
    const double base = voice.mCachedPitchRatio * static_cast<double>(voice.mIncrement);
    // Heads 0 and 2 form the outgoing pair and 1 and 3 the incoming one. Each pair takes its rate
    // from its first head, so both its heads move in parallel.
    const std::int64_t stepA = toFixedPoint(base * voice.mHeads[0].mHeadRate / FIXED);
    const std::int64_t stepB = toFixedPoint(base * voice.mHeads[1].mHeadRate / FIXED);
    const float x = voice.mCrossfadePhase;
    const float w = x * x * (3.0f - 2.0f * x);
    const Frame a0 = windows.read(stream, voice.mHeads[0], 0, magnitude(stepA));
    const Frame a2 = windows.read(stream, voice.mHeads[2], 2, magnitude(stepA));
    const Frame b1 = windows.read(stream, voice.mHeads[1], 1, magnitude(stepB));
    const Frame b3 = windows.read(stream, voice.mHeads[3], 3, magnitude(stepB));
    const Frame value{(1.0f - w) * (a0.left + a2.left) + w * (b1.left + b3.left),
                      (1.0f - w) * (a0.right + a2.right) + w * (b1.right + b3.right)};
    advance(voice.mHeads[0], stepA);
    advance(voice.mHeads[2], stepA);
    advance(voice.mHeads[1], stepB);
    advance(voice.mHeads[3], stepB);
    if constexpr (POSITION) {
        const std::int64_t position = controlledPosition(voice, drive);
        voice.mPlaySpeed = position - voice.mPlayPosition;
        voice.mPlayPosition = position;
    } else {
        followSpeed(voice, drive);
    }
    voice.mCrossfadePhase += voice.mCrossfadeStep;
    if (voice.mCrossfadePhase >= 1.0f) {
        voice.mCurrentHead = 0;
        // The note's period in file frames: key 69 without pitch offset at 44100 Hz gives about
        // 100.2. The limits keep extreme pitches from producing a vanishing or endless fade.
        const float period = std::clamp(
            voice.mFileSampleRateF / (440.0f * std::exp2((static_cast<float>(voice.mKey) + pitch - 69.0f) / 12.0f)),
            2.0f, 8000.0f);
        voice.mCrossfadeStep = voice.mRateRatioF / period;
        voice.mCrossfadePhase -= 1.0f;
        // The pair that has just faded in becomes the outgoing pair without a break, since its
        // weight is now 1. Head 2 needs only position and weight, because its rate is read from
        // head 0. The copies must come before heads 1 and 3 are set anew.
        voice.mHeads[0] = voice.mHeads[1];
        voice.mHeads[2].mHeadPosition = voice.mHeads[3].mHeadPosition;
        voice.mHeads[2].mHeadWeight = voice.mHeads[3].mHeadWeight;
        const double rate = grainRate;
        const double newStep = static_cast<double>(voice.mIncrement) * voice.mCachedPitchRatio * rate;
        // Spacing of the grid in file frames. The rate cancels out, so it changes how fast the
        // heads run but not where they start, and a rate of 0 gives 0/0. That case and a negative
        // increment fall back to a grid of 0: both heads start at one place and the first takes
        // the full weight.
        double grid = 2.0 * period * (newStep / FIXED) / (voice.mRateRatioF * rate);
        if (!std::isfinite(grid) || grid <= 0.0) {
            grid = 0.0;
        }
        const double cycles = grid > 0.0 ? static_cast<double>(voice.mPlayPosition) / (grid * FIXED) : 0.0;
        // How far the play position lies between two grid points. With a grid of 200 frames and
        // position 250 the phase is 0.25, so the heads start at 200 and 400 with weights 0.75 and
        // 0.25.
        const double phase = cycles - std::floor(cycles);
        // The phase left over, divided by its step, is the fraction of a sample since the wrap
        // really fell due. The new heads start ahead by that much, which keeps the timing finer
        // than one sample.
        const double ahead = voice.mCrossfadeStep > 0.0f ? newStep * (voice.mCrossfadePhase / voice.mCrossfadeStep) : 0.0;
        const std::int64_t first =
            voice.mPlayPosition - toFixedPoint(grid * phase) + toFixedPoint(ahead / FIXED);
        voice.mHeads[1].mHeadPosition = std::max<std::int64_t>(0, first);
        voice.mHeads[3].mHeadPosition = std::max<std::int64_t>(0, first + toFixedPoint(grid));
        voice.mHeads[1].mHeadWeight = static_cast<float>(1.0 - phase);
        voice.mHeads[3].mHeadWeight = static_cast<float>(phase);
        voice.mHeads[1].mHeadRate = static_cast<float>(rate);
    }
    // Fades here follow the base increment, without pitch, grain rate or drive, so they run on
    // even while the play position stands still.
    moved = static_cast<float>(static_cast<double>(magnitude(voice.mIncrement)) / FIXED);
    return value;
}

/// Mode 0 at 1x without position control, over frames where nothing but the current head moves: constant speed
/// and pitch inputs, no loop, no crossfade, no fade running and the end fade's start not reached. The heads, the
/// step and the gain stay in locals, as the general loop must keep them in the voice across its reads. Answers the
/// frames it rendered from first on, 0 when the voice is not in that state; the rest go to the general loop.
template <bool ACCUMULATE, bool STEREO>
std::uint32_t renderSteadyDirect(SamplePlayerVoice& voice, engine::SampleStream& stream, Windows<STEREO>& windows,
                                 std::uint32_t first, std::uint32_t end, float* output,
                                 const SamplePlayerInputs& inputs) noexcept
{
    // A stride of 0 means one value for the whole block. The other conditions exclude what would
    // change the gain or involve the second head from frame to frame.
    if (inputs.drive.stride != 0 || inputs.keytrackedPitch.stride != 0 || inputs.pitchOffset.stride != 0 ||
        voice.mActiveLoopMode != 0 || voice.mCrossfadePhase != 0.0f || voice.mEnding || voice.mFadeInActive ||
        voice.mFadeMode == 1) {
        return 0;
    }
    const float drive = finiteInput(inputs.drive.at(first));
    const auto current = static_cast<std::size_t>(voice.mCurrentHead);
    SamplePlayerReadHead& head = voice.mHeads[current];
    if (drive < 0.0f || head.mHeadReversed) {
        return 0;
    }
    const float pitch = finiteInput(inputs.keytrackedPitch.at(first)) * voice.mKeytrackAmount +
                        finiteInput(inputs.pitchOffset.at(first));
    // Same calculation and cache as in renderLoop, so returning 0 further down leaves nothing the
    // general loop would not have set itself.
    if (pitch != voice.mCachedPitch) {
        voice.mCachedPitchRatio = std::exp2(static_cast<double>(pitch) / 12.0);
        voice.mCachedPitch = pitch;
    }
    const std::int64_t step =
        toFixedPoint(voice.mCachedPitchRatio * static_cast<double>(voice.mIncrement) * drive / FIXED);
    if ((step < 0) != voice.mPlayReversed) {
        return 0;
    }
    // Frames whose advanced head stays short of the end fade's start.
    const std::int64_t room = voice.mPlayReversed ? head.mHeadPosition - voice.mFadeOutStart
                                                  : voice.mFadeOutStart - 1 - head.mHeadPosition;
    const std::uint64_t size = magnitude(step);
    if (room < 0) {
        return 0;
    }
    // A step of 0 never reaches the fade, so the whole block qualifies and the division by 0 is
    // avoided.
    const std::uint32_t frames = size == 0 ? end - first
                                           : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                 end - first, static_cast<std::uint64_t>(room) / size));
    SamplePlayerReadHead playing = head;
    const float gain = voice.mGain;
    float* out = output + static_cast<std::size_t>(first) * 2;
    for (std::uint32_t frame = 0; frame < frames; ++frame, out += 2) {
        const Frame value = windows.read(stream, playing, current, size);
        if constexpr (ACCUMULATE) {
            out[0] += value.left * gain;
            out[1] += value.right * gain;
        } else {
            out[0] = value.left * gain;
            out[1] = value.right * gain;
        }
        playing.mHeadPosition += step;
    }
    // Leaves the voice as the general loop would have after the same frames, including the silent
    // head, which moves along there too.
    if (frames > 0) {
        SamplePlayerReadHead& other = voice.mHeads[current ^ 1u];
        const std::int64_t moved = step * static_cast<std::int64_t>(frames);
        other.mHeadPosition += other.mHeadReversed ? -moved : moved;
        head.mHeadPosition = playing.mHeadPosition;
        voice.mPlayPosition = playing.mHeadPosition;
        voice.mSpeedInput = drive;
    }
    return frames;
}

template <int MODE, bool OVERSAMPLED, bool POSITION, bool ACCUMULATE, bool STEREO>
void renderLoop(SamplePlayerVoice& voice, engine::SampleStream& stream, std::uint32_t first, std::uint32_t end,
                float* output, const SamplePlayerInputs& inputs) noexcept
{
    constexpr std::uint32_t SUB_FRAMES = OVERSAMPLED ? 4 : 1;
    Windows<STEREO> windows;
    // The fast path takes what it can from the front and the loop below continues at the next
    // frame, sharing the same windows.
    if constexpr (MODE == 0 && !OVERSAMPLED && !POSITION) {
        first += renderSteadyDirect<ACCUMULATE, STEREO>(voice, stream, windows, first, end, output, inputs);
    }
    for (std::uint32_t frame = first; frame < end; ++frame) {
        const float drive = finiteInput(inputs.drive.at(frame));
        const float keytracked = finiteInput(inputs.keytrackedPitch.at(frame)) * voice.mKeytrackAmount;
        const float grainLength = finiteInput(inputs.grainLength.at(frame));
        const float grainRate = finiteInput(inputs.grainRate.at(frame));
        const float spread = finiteInput(inputs.spread.at(frame));
        for (std::uint32_t sub = 0; sub < SUB_FRAMES; ++sub) {
            // Of the inputs only the pitch offset is read per sub-frame. When oversampled, each
            // frame needs four consecutive values, even at stride 0, where the same four serve
            // every frame.
            const float pitch =
                keytracked + finiteInput(inputs.pitchOffset.samples[static_cast<std::size_t>(frame) *
                                                                        static_cast<std::size_t>(inputs.pitchOffset.stride) +
                                                                    sub]);
            if (pitch != voice.mCachedPitch) {
                voice.mCachedPitchRatio = std::exp2(static_cast<double>(pitch) / 12.0);
                voice.mCachedPitch = pitch;
            }
            float moved = 0.0f;
            Frame value;
            if constexpr (MODE == 0) {
                value = directSample<POSITION, STEREO>(voice, stream, windows, drive, moved);
            } else if constexpr (MODE == 1) {
                value = granularSample<POSITION, STEREO>(voice, stream, windows, drive, grainLength, spread, moved);
            } else {
                value = pitchSynchronousSample<POSITION, STEREO>(voice, stream, windows, drive, grainRate, pitch, moved);
            }
            // Indexed from the start of the block, not from first, with two floats per sub-frame:
            // oversampled, frame 3 and sub-frame 2 write at 28 and 29.
            float* out = output + (static_cast<std::size_t>(frame) * SUB_FRAMES + sub) * 2;
            if constexpr (ACCUMULATE) {
                out[0] += value.left * voice.mGain;
                out[1] += value.right * voice.mGain;
            } else {
                out[0] = value.left * voice.mGain;
                out[1] = value.right * voice.mGain;
            }
            // The fades run in file time; a step of 0 moves neither (a fade of no frames would give NaN).
            if (moved > 0.0f) {
                // An ending voice fades from whatever gain it has, so a release during the fade-in
                // makes no jump. The sample above was written with the gain before this change.
                if (voice.mEnding) {
                    voice.mGain = std::max(0.0f, voice.mGain + voice.mFadeOutStep * moved);
                } else if (voice.mFadeInActive) {
                    voice.mGain += voice.mFadeInStep * moved;
                    if (voice.mGain >= voice.mFadeInTarget) {
                        voice.mGain = voice.mFadeInTarget;
                        voice.mFadeInActive = false;
                    }
                }
            }
        }
    }
}

using RenderLoop = void (*)(SamplePlayerVoice&, engine::SampleStream&, std::uint32_t, std::uint32_t, float*,
                            const SamplePlayerInputs&) noexcept;

// Builds one row of the table, where the index of a loop is the number whose bits switch its
// features. The bit order must match the one renderVoice uses to form variant.
template <int MODE, std::size_t... VARIANTS>
constexpr std::array<RenderLoop, sizeof...(VARIANTS)> loopsOf(std::index_sequence<VARIANTS...>) noexcept
{
    return {&renderLoop<MODE, (VARIANTS & 8) != 0, (VARIANTS & 4) != 0, (VARIANTS & 2) != 0, (VARIANTS & 1) != 0>...};
}

/// Mode by variant: bit 3 oversampled, bit 2 position control, bit 1 accumulate, bit 0 stereo.
constexpr std::array<std::array<RenderLoop, 16>, 3> RENDER_LOOPS = {
    loopsOf<0>(std::make_index_sequence<16>()),
    loopsOf<1>(std::make_index_sequence<16>()),
    loopsOf<2>(std::make_index_sequence<16>()),
};

} // namespace

// Returns false before anything is written, so output and position then keep their old contents
// even when accumulate is false. The voice must have its mPrimeLocation set.
bool SamplePlayerProcessor::renderVoice(SamplePlayerVoice& voice, bool positionControl, std::uint32_t first,
                                        std::uint32_t end, float* output, float& position,
                                        const SamplePlayerInputs& inputs, bool accumulate) noexcept
{
    engine::SampleStream* stream = voice.mPrimeLocation->getSampleStream();
    if (stream == nullptr || !voice.mActive) {
        return false;
    }
    // A starting voice may have gain 0, so a running fade-in is let through. The negated
    // comparison also stops a gain that is NaN.
    if (!voice.mFadeInActive && !(voice.mGain > 0.0f)) {
        return false;   // faded out, for good
    }
    if (voice.mPlaybackMode < 0 || voice.mPlaybackMode > 2) {
        return false;   // no mode the front end sends
    }
    // One second ahead of the current head, in the playing direction, stays loaded.
    const std::int64_t head = std::max<std::int64_t>(
        0, voice.mHeads[static_cast<std::size_t>(voice.mCurrentHead & 3)].mHeadPosition >> 32);
    const std::int64_t ahead = voice.mPlayReversed ? std::max<std::int64_t>(0, head - voice.mFileSampleRateInt)
                                                   : head + voice.mFileSampleRateInt;
    voice.mPrimeLocation->setRange(std::min(head, ahead), std::max(head, ahead), false, true);

    // Must be set before the loop runs, as every mode takes its step from it. It is negative for
    // reversed playback: 12 semitones at rate ratio 1 give 2 frames per sample, or -2 reversed.
    voice.mIncrement = toFixedPoint(std::exp2(static_cast<double>(voice.mBaseSemitones) / 12.0) *
                                      (voice.mPlayReversed ? -1.0 : 1.0) * voice.mRateRatio);
    const std::size_t variant = (voice.mOversampled ? 8u : 0u) | (positionControl ? 4u : 0u) |
                                (accumulate ? 2u : 0u) | (voice.mChannelCount > 1 ? 1u : 0u);
    RENDER_LOOPS[static_cast<std::size_t>(voice.mPlaybackMode)][variant](voice, *stream, first, end, output, inputs);
    // The play position in seconds of the file, as it stands after the block.
    position = static_cast<float>(static_cast<double>(voice.mPlayPosition) / FIXED) / voice.mFileSampleRateF;
    return true;
}

void SamplePlayerProcessor::applyPlayPositionBounds(SamplePlayerVoice& voice, double speed) noexcept
{
    const std::int64_t position = voice.mPlayPosition;
    if (voice.mActiveLoopMode != 0) {
        if (position >= voice.mLoopStartPosition && position < voice.mLoopEndPosition) {
            voice.mInLoop = true;
        }
        if (voice.mInLoop) {
            const bool past = speed >= 0.0 ? position >= voice.mLoopEndPosition : position < voice.mLoopStartPosition;
            if (past) {
                if (voice.mActiveLoopMode == 1) {
                    // Shifts by a whole loop length to keep the overshoot: in a loop of 400 to
                    // 1000, position 1003 becomes 403. One call shifts by one length at most.
                    const std::int64_t length = voice.mLoopEndPosition - voice.mLoopStartPosition;
                    voice.mPlayPosition += speed >= 0.0 ? -length : length;
                } else {
                    voice.mPingPongReversed = !voice.mPingPongReversed;
                }
            }
            // Once inside the loop, neither the end fade nor the limit at the sample's edge below
            // applies.
            return;
        }
    } else if (voice.mPlayReversed ? position < voice.mFadeOutStart : position >= voice.mFadeOutStart) {
        voice.mEnding = true;
    }
    const bool against = voice.mPlayReversed ? speed > 0.0 : speed < 0.0;
    if (against) {
        const bool passed = voice.mPlayReversed ? position > voice.mSampleEndPosition
                                                : position < voice.mSampleStartPosition;
        if (passed) {
            // A forward voice driven backwards stops at the sample start and waits there for the
            // speed to turn, unless mFadeMode is 1, which ends it.
            voice.mPlayPosition = voice.mPlayReversed ? voice.mSampleEndPosition : voice.mSampleStartPosition;
            if (voice.mFadeMode == 1) {
                voice.mEnding = true;
            }
        }
    }
}

} // namespace kst::common_atoms
