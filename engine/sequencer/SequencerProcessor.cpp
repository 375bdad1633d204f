/*
 * Works out where the transport stands at one sample of a block, in 32.32 beat time, from whatever
 * the block context offers. Each position query prefers the transport's own per-sample table and
 * falls back to an estimate from the first sample's tempo. The functions keep no state between
 * calls.
 */
#include "engine/sequencer/SequencerProcessor.h"

#include <algorithm>
#include <memory>

namespace kst::core {

namespace {

/// The first sample's tempo as a beat increment per sample, 32.32; 0 without tempo or rate.
std::int64_t incrementAtTempo(const engine::Context& context) noexcept
{
    double tempo = 0.0;
    if (context.tempo != nullptr) {
        tempo = context.tempo[0];
    } else if (context.secondsPerBeat > 0.0) {
        tempo = 60.0 / context.secondsPerBeat;
    }
    // Written as negated comparisons so that a NaN tempo or rate also gives 0.
    if (!(tempo > 0.0) || !(context.sampleRate > 0.0)) {
        return 0;
    }
    // At 120 beats per minute and 48000 Hz this is 2 / 48000 x 2^32, cut down to 178956.
    return static_cast<std::int64_t>(tempo / 60.0 / context.sampleRate * engine::BeatTime::ONE_BEAT);
}

} // namespace

ClipEventSequencerProcessor::ClipEventSequencerProcessor()
    : mEvents(new engine::EventBuffer<engine::ClipEvent>(CAPACITY)),
      mOutport(std::unique_ptr<engine::EventBufferBase>(mEvents))
{
}

std::int64_t ClipEventSequencerProcessor::beatAt(const engine::Context& context, std::int32_t sample) noexcept
{
    if (context.beatTables[0] != nullptr) {
        // The tables have one entry per sample before oversampling: with a shift of 1, samples 6
        // and 7 both read entry 3.
        return context.beatTables[0][sample >> context.oversamplingShift].getRaw();
    }
    if (!context.playing) {
        return context.mEndBeatTime;
    }
    return context.mEndBeatTime + sample * incrementAtTempo(context);
}

std::int64_t ClipEventSequencerProcessor::referenceBeatAt(const engine::Context& context, std::int32_t sample) noexcept
{
    if (context.mContinuousBeatTimePerSample != nullptr) {
        return context.mContinuousBeatTimePerSample[sample >> context.oversamplingShift];
    }
    return beatAt(context, sample);
}

std::int64_t ClipEventSequencerProcessor::beatIncrementAt(const engine::Context& context, std::int32_t sample) noexcept
{
    if (context.mBeatIncrementPerSample != nullptr) {
        return context.mBeatIncrementPerSample[sample >> context.oversamplingShift];
    }
    return context.playing ? incrementAtTempo(context) : 0;
}

std::int32_t ClipEventSequencerProcessor::sampleOf(const engine::Context& context, const engine::TransportTick& tick) noexcept
{
    // Rounded up: the fraction of a tick's offset lies at or below its sample.
    const std::int64_t sample = (tick.sampleOffset + 0xFFFFFFFFLL) >> 32;
    // An offset of 2.25 gives sample 3; in a block of 64 an offset of 63.5 gives 63, and an empty
    // block gives 0.
    const auto last = static_cast<std::int64_t>(context.blockFrames);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sample, 0, last > 0 ? last - 1 : 0));
}

} // namespace kst::core
