#include "engine/processors/MusicalTime.h"

#include "engine/graph/Context.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

std::int64_t beatAt(const Context& context, std::uint32_t position, std::int64_t frame) noexcept
{
    const BeatTime* table = context.beatTables[position];
    if (table != nullptr && context.beatTableFrames != 0) {
        const auto index = static_cast<std::uint64_t>(std::max<std::int64_t>(frame, 0)) >> context.oversamplingShift;
        return table[std::min<std::uint64_t>(index, context.beatTableFrames - 1)].getRaw();
    }
    std::int64_t beat = context.beatPositions[position].getRaw();
    if (context.playing && context.tempo != nullptr && context.sampleRate > 0.0) {
        beat += static_cast<std::int64_t>(static_cast<double>(frame) * *context.tempo / 60.0 / context.sampleRate *
                                          BeatTime::ONE_BEAT);
    }
    return beat;
}

} // namespace

BeatTime getBeatIncrementPerSample(const BeatAtFrame& at, const Context& context) noexcept
{
    // Rounded up: a position between two frames belongs to the later one.
    const std::int64_t frame = (at.frame >> 32) + ((at.frame & 0xFFFFFFFF) != 0 ? 1 : 0);
    return BeatTime::fromRaw(at.base.getRaw() + beatAt(context, 0, frame) - beatAt(context, 1, frame));
}

double TempoMap::secondsAt(double beat) const noexcept
{
    const TempoSegment* segments = mContext.tempoSegments;
    std::uint32_t found = 0;
    for (std::uint32_t i = 0; i < mContext.tempoSegmentCount; ++i) {
        if (segments[i].startBeat <= beat) {
            found = i;
        }
    }
    const TempoSegment& segment = segments[found];
    if (beat == segment.startBeat) {
        return segment.startSeconds;
    }
    // The map comes from the document: a tempo that would not move time runs at the transport's instead.
    const double secondsPerBeat = std::isfinite(segment.beatsPerMinute) && segment.beatsPerMinute > 0.0
                                      ? 60.0 / segment.beatsPerMinute
                                      : mContext.secondsPerBeat;
    const double linear = segment.startSeconds + (beat - segment.startBeat) * secondsPerBeat;
    if (beat < segment.startBeat || segment.logCoefficient == 0.0) {
        return linear;
    }
    // A ramp whose logarithm has no finite value here (its tempo reached 0 or turned, or values that are not
    // numbers) runs on at its start tempo: a player must not take an infinity or a NaN as its position.
    const double argument = beat * segment.a + segment.b;
    const double ramp = argument > 0.0 ? segment.startSeconds + segment.logCoefficient * std::log(argument) - segment.m
                                       : linear;
    return std::isfinite(ramp) ? ramp : linear;
}

double TempoMap::beatTimeToSeconds(BeatTime from, BeatTime to) const noexcept
{
    if (!mContext.tempoMapActive || mContext.tempoSegments == nullptr || mContext.tempoSegmentCount == 0) {
        return static_cast<double>(to.getRaw() - from.getRaw()) / BeatTime::ONE_BEAT * mContext.secondsPerBeat;
    }
    return secondsAt(static_cast<double>(to.getRaw()) / BeatTime::ONE_BEAT) -
           secondsAt(static_cast<double>(from.getRaw()) / BeatTime::ONE_BEAT);
}

} // namespace engine
