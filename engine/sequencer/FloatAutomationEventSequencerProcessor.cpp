#include "engine/sequencer/FloatAutomationEventSequencerProcessor.h"

#include "engine/sequencer/AutomationCurves.h"

#include "engine/graph/Context.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kst::core {

namespace {

/// to − from, held at the int64 range's ends.
std::int64_t distance(std::int64_t from, std::int64_t to) noexcept
{
    std::int64_t result = 0;
    if (__builtin_sub_overflow(to, from, &result)) {
        return to > from ? INT64_MAX : INT64_MIN;
    }
    return result;
}

/// Beat times' difference as a double, exact enough however far apart they lie.
double span(std::int64_t from, std::int64_t to) noexcept
{
    return static_cast<double>(to) - static_cast<double>(from);
}

/// The value from a to b where the shape is t. Inlined: a ramp computes two.
[[gnu::always_inline]] inline double blend(double a, double b, double t) noexcept
{
    return a * (1.0 - t) + b * t;
}

/// The song position's advance between two samples of a block as EventSequencerProcessor::beatsBetween gives it,
/// with the block's constants read once: the loop of ramps measures each ramp with it.
class BlockBeats {
public:
    explicit BlockBeats(const engine::Context& context) noexcept
        : mContext(context), mTable(context.oversamplingShift == 0 ? context.beatTables[1] : nullptr),
          mFrames(static_cast<std::int32_t>(context.blockFrames)),
          mLast(std::min(mFrames, static_cast<std::int32_t>(context.beatTableFrames)))
    {
    }

    /// Whether the table holds every sample up to toSample, as since() needs.
    bool coversTo(std::int32_t toSample) const noexcept { return mTable != nullptr && toSample <= mLast; }
    std::int64_t between(std::int32_t fromSample, std::int32_t toSample) const noexcept
    {
        if (mTable != nullptr && (fromSample != 0 || toSample != mFrames) && fromSample >= 0 &&
            fromSample <= toSample && toSample <= mLast) {
            return mTable[toSample].getRaw() - mTable[fromSample].getRaw();
        }
        return EventSequencerProcessor::beatsBetween(mContext, fromSample, toSample);
    }

    const engine::BeatTime* table() const noexcept { return mTable; }
    /// The table's entry of a sample up to the one coversTo() held for.
    std::int64_t at(std::int32_t sample) const noexcept { return mTable[sample].getRaw(); }
    /// between(first, toSample) for toSample up to the one coversTo() held for, given first's entry (any value
    /// for the block's first sample): past it, two samples in order differ by their entries.
    std::int64_t since(std::int32_t first, std::int64_t firstBeat, std::int32_t toSample) const noexcept
    {
        return first > 0 && toSample >= first ? mTable[toSample].getRaw() - firstBeat : between(first, toSample);
    }

private:
    const engine::Context& mContext;
    const engine::BeatTime* mTable;
    std::int32_t mFrames;
    std::int32_t mLast;
};

/// shapeCurve of the curve whose row (null: a straight line) is given, for 0 < x < 1.
[[gnu::always_inline]] inline double shapeOn(const float* row, double x) noexcept
{
    return row == nullptr ? x : shapeInsideCurveRow(row, x);
}

/// valueAt's body, from value a to value b on a's curve row, inlined where a ramp is computed.
[[gnu::always_inline]] inline double valueAlong(double a, double b, const float* row, double x) noexcept
{
    return blend(a, b, x >= 1.0 ? x : (x > 0.0 ? shapeOn(row, x) : x));
}

/// The value at the fraction x of a segment (a for x ≤ 0), and the value at the fraction ahead held at b.
[[gnu::always_inline]] inline float valueInside(double a, double b, const float* row, double x) noexcept
{
    return x > 0.0 ? static_cast<float>(valueAlong(a, b, row, x)) : static_cast<float>(a);
}
[[gnu::always_inline]] inline float valueHeldAt(double a, double b, const float* row, double ahead) noexcept
{
    // Unlike valueAt, the ramp's end never overshoots the next point.
    return static_cast<float>(blend(a, b, ahead >= 1.0 ? 1.0 : (ahead > 0.0 ? shapeOn(row, ahead) : ahead)));
}

/// The common ramps of a segment with both points: of the longest length, with sub-spans that end at the ramp's
/// end or the stretch's, before the next point and the loop's end. Each then measures its sub-span by plain
/// differences of the table, from the block's first sample as the table gives them too, but for the block's whole
/// advance. Read once for a loop of ramps.
struct LongestRamps {
    const engine::BeatTime* table;
    double aValue;
    double bValue;
    /// The segment's curve row; null: a straight line.
    const float* row;
    /// The segment's start, as it is and as a double; its length as a double; the longest ramp's part of it.
    std::int64_t start;
    double startAsDouble;
    double span;
    double step;
    /// The last position with a whole longest ramp before the segment's end.
    std::int64_t lastStart;
    std::int64_t nextSortTime;
    /// A sub-span whose last sample passes this reaches the loop's end or the next point.
    std::int64_t limit;
    std::int32_t samples;
    /// The stretch's end, its sample, that sample's table entry and the advance from the block's first sample to
    /// it.
    std::int32_t to;
    std::int32_t toSample;
    std::int64_t toBeat;
    std::int64_t fromBlockStart;
};

/// Where a loop of ramps stands: at cursor and position; the last ramp's fraction ahead and value there (its
/// successor's start when that begins exactly there, as it mostly does); whether it played one, where the last
/// one's sub-span began and the samples left of it at its end.
struct RampRun {
    std::int32_t cursor;
    std::int64_t position;
    double carriedAt;
    float carried;
    bool played;
    std::int32_t subSpan;
    std::int32_t left;
};

/// Plays the ramps of the common case from run on, as playRamps plays them, writing their records in place.
/// Returns false before a ramp of another case, true where the loop of ramps ends.
template <typename Out, bool CURVED>
[[gnu::noinline]] bool playLongestRamps(const LongestRamps& ramps, RampRun& run,
                                        engine::EventBuffer<Out>& output) noexcept
{
    // Held in registers, the records' writes apart.
    const LongestRamps k = ramps;
    std::int32_t cursor = run.cursor;
    std::int32_t first = cursor >> 8;
    std::int64_t firstBeat = k.table[first].getRaw();
    // From the block's first sample the table measures the advances too, unless the stretch reaches the block's
    // end and the block's whole advance differs from the table's.
    if (first == 0 && k.fromBlockStart != k.toBeat - firstBeat) {
        return false;
    }
    // The position stays this far from the table's entry of the cursor's sample: wrapping sums give what adding
    // the table's differences gives.
    const std::uint64_t offset = static_cast<std::uint64_t>(run.position) - static_cast<std::uint64_t>(firstBeat);
    // The next point lies inside the stretch for every ramp of the loop or for none: its distance from the position
    // fits for every position the loop plays at, and the position's distance from the table's entries is the same
    // for every ramp (in what the table's differences hold).
    std::int64_t nearest = 0;
    std::int64_t farthest = 0;
    if (__builtin_sub_overflow(k.nextSortTime, k.lastStart, &nearest) ||
        __builtin_sub_overflow(k.nextSortTime, k.start, &farthest) ||
        distance(run.position, k.nextSortTime) <= k.toBeat - firstBeat) {
        return false;
    }
    // Inside [start, lastStart]: one unsigned comparison.
    const std::uint64_t longestStarts = static_cast<std::uint64_t>(k.lastStart) - static_cast<std::uint64_t>(k.start);
    const std::int64_t rampLength = std::int64_t{k.samples} << 8;
    // Where a ramp ending at or after the stretch's last whole sample leaves the loop: at the stretch's end, or
    // before a ramp that would start inside that sample.
    const std::int64_t lastSampleStart = std::int64_t{k.toSample} << 8;
    // Room for one record a ramp, or playRamps's own loop plays them, counting what the full output drops.
    const std::uint16_t held = output.getCount();
    // (Without a division: the room r falls short of d / length + 1 where r × length ≤ d, d being positive.)
    if (first >= k.toSample ||
        std::int64_t{output.getCapacity() - held} * rampLength <= std::int64_t{k.to - cursor}) {
        return false;
    }
    Out* const records = &output[0] + held;
    Out* next = records;
    double carriedAt = run.carriedAt;
    float carried = run.carried;
    std::int32_t subSpan = run.subSpan;
    std::int32_t left = 0;
    bool ended = false;
    std::int64_t position = run.position;
    // One ramp: its sub-span's last sample within the limit, its record, the position at its end.
    const auto play = [&](std::int32_t endSample) __attribute__((always_inline)) {
        const auto lastPosition =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(k.table[endSample - 1].getRaw()) + offset);
        if (lastPosition > k.limit) {
            return false;
        }
        const double x = (static_cast<double>(position) - k.startAsDouble) / k.span;
        // Past 0, as x is not below it.
        const double ahead = x + k.step;
        const double t = ahead >= 1.0 ? 1.0 : (CURVED ? shapeInsideCurveRow(k.row, ahead) : ahead);
        const auto target = static_cast<float>(blend(k.aValue, k.bValue, t));
        const float current = x == carriedAt ? carried : valueInside(k.aValue, k.bValue, k.row, x);
        carriedAt = ahead;
        carried = target;
        if (target != current) {
            // Field by field: the bytes between them stay as the buffer has them.
            next->time = cursor;
            next->value = target;
            next->isActive = true;
            next->rampSamples = k.samples;
            ++next;
        }
        position = static_cast<std::int64_t>(static_cast<std::uint64_t>(k.table[endSample].getRaw()) + offset);
        return true;
    };
    // The ramps that end before the stretch's last whole sample, then one that reaches it or the stretch's end.
    const std::int64_t lastInsideStart = lastSampleStart - rampLength;
    while (static_cast<std::uint64_t>(position) - static_cast<std::uint64_t>(k.start) <= longestStarts) {
        if (cursor < lastInsideStart) {
            const auto end = static_cast<std::int32_t>(cursor + rampLength);
            if (!play(end >> 8)) {
                break;
            }
            cursor = end;
            continue;
        }
        const std::int64_t rampEnd = std::int64_t{cursor} + rampLength;
        const bool last = rampEnd >= k.to;
        const std::int32_t end = last ? k.to : static_cast<std::int32_t>(rampEnd);
        const std::int32_t endSample = end >> 8;
        if (!play(endSample)) {
            break;
        }
        if (last) {
            // A ramp ends inside the stretch's last sample at most: what is left of it plays on after.
            left = std::max(k.samples - (endSample - (cursor >> 8)), 0);
            subSpan = cursor;
            ended = true;
        }
        cursor = end;
        break;
    }
    // The sub-span of the last ramp played, one ramp back unless it was the stretch's last.
    if (!ended && cursor != run.cursor) {
        subSpan = cursor - static_cast<std::int32_t>(rampLength);
    }
    if (next != records) {
        output.setCount(static_cast<std::uint16_t>(held + (next - records)));
    }
    run.played = run.played || cursor != run.cursor;
    ended = ended || !(k.start <= position);
    run.cursor = cursor;
    run.position = position;
    run.carriedAt = carriedAt;
    run.carried = carried;
    run.subSpan = subSpan;
    run.left = left;
    return ended;
}

} // namespace

template <typename D, typename In, typename Out>
FloatAutomationEventSequencerProcessorBase<D, In, Out>::FloatAutomationEventSequencerProcessorBase()
{
    fillAutomationCurveTable();
}

template <typename D, typename In, typename Out>
double FloatAutomationEventSequencerProcessorBase<D, In, Out>::valueAt(const DecimalValueEventNode& a,
                                                                      const DecimalValueEventNode& b,
                                                                      double x) noexcept
{
    return valueAlong(a.getValue(), b.getValue(), automationCurveRowOf(a.getCurve()), x);
}

template <typename D, typename In, typename Out>
inline auto FloatAutomationEventSequencerProcessorBase<D, In, Out>::segmentOf(const DecimalValueEventNode& a,
                                                                      const DecimalValueEventNode* b) noexcept
    -> Segment
{
    Segment segment;
    segment.a = &a;
    segment.b = b;
    segment.aValue = a.getValue();
    segment.aTime = a.getTime().getRaw();
    segment.row = automationCurveRowOf(a.getCurve());
    if (b != nullptr) {
        segment.bValue = b->getValue();
        segment.bTime = b->getTime().getRaw();
        segment.span = span(segment.aTime, segment.bTime);
    }
    return segment;
}

template <typename D, typename In, typename Out>
inline float FloatAutomationEventSequencerProcessorBase<D, In, Out>::valueOnSegment(const Segment& segment,
                                                                                   double x) noexcept
{
    return valueInside(segment.aValue, segment.bValue, segment.row, x);
}

template <typename D, typename In, typename Out>
inline float FloatAutomationEventSequencerProcessorBase<D, In, Out>::rampEndOnSegment(const Segment& segment,
                                                                                     double x,
                                                                                     std::int64_t remaining) noexcept
{
    return rampEndAt(segment, x + static_cast<double>(remaining) / segment.span);
}

template <typename D, typename In, typename Out>
inline float FloatAutomationEventSequencerProcessorBase<D, In, Out>::rampEndAt(const Segment& segment,
                                                                              double ahead) noexcept
{
    return valueHeldAt(segment.aValue, segment.bValue, segment.row, ahead);
}

template <typename D, typename In, typename Out>
inline auto FloatAutomationEventSequencerProcessorBase<D, In, Out>::segmentAt(std::int32_t index) noexcept
    -> const Segment&
{
    // A kept segment's timeline is never null: while no timeline is read the test fails before the revision.
    if (mSegment.index == index && mSegment.timeline == this->mTimeline &&
        mSegment.revision == this->mTimeline->getRevision()) [[likely]] {
        return mSegment;
    }
    return readSegment(index);
}

template <typename D, typename In, typename Out>
auto FloatAutomationEventSequencerProcessorBase<D, In, Out>::readSegment(std::int32_t index) noexcept
    -> const Segment&
{
    const std::int32_t count = this->eventCount();
    const DecimalValueEventNode* a = index >= 0 && index < count ? decimalAt(index) : nullptr;
    mSegment = a != nullptr ? segmentOf(*a, successorOf(index)) : Segment{};
    mSegment.index = index;
    mSegment.timeline = this->mTimeline;
    mSegment.revision = this->mTimeline->getRevision();
    mSegment.ramps = mSegment.a != nullptr && mSegment.b != nullptr && mSegment.bTime > mSegment.aTime &&
                     mSegment.bValue != mSegment.aValue;
    if (mSegment.ramps) {
        mSegment.holdsLongest = !__builtin_sub_overflow(mSegment.bTime, LONGEST_RAMP, &mSegment.lastLongestStart) &&
                                mSegment.lastLongestStart >= mSegment.aTime;
        mSegment.longestStep = static_cast<double>(LONGEST_RAMP) / mSegment.span;
    }
    mSegment.hasNext = index + 1 >= 0 && index + 1 < count;
    if (mSegment.b != nullptr) {
        // The point after index itself, whose class is final: no virtual call.
        mSegment.nextSortTime = mSegment.b->getSortTime().getRaw();
    } else if (mSegment.hasNext) {
        mSegment.nextSortTime = this->eventAt(index + 1).getSortTime().getRaw();
    }
    return mSegment;
}

template <typename D, typename In, typename Out>
inline const DecimalValueEventNode* FloatAutomationEventSequencerProcessorBase<D, In, Out>::decimalAt(
    std::int32_t index) const noexcept
{
    const ValueEventNode* point = this->eventAt(index).asValueEvent();
    return point != nullptr && point->getValueKind() == PointValueKind::DECIMAL
               ? static_cast<const DecimalValueEventNode*>(point)
               : nullptr;
}

template <typename D, typename In, typename Out>
inline const DecimalValueEventNode* FloatAutomationEventSequencerProcessorBase<D, In, Out>::successorOf(
    std::int32_t index) const noexcept
{
    return index + 1 < this->eventCount() ? decimalAt(index + 1) : nullptr;
}

template <typename D, typename In, typename Out>
double FloatAutomationEventSequencerProcessorBase<D, In, Out>::fractionAt(const Segment& segment,
                                                                         std::int64_t position) noexcept
{
    if (segment.bTime <= segment.aTime) {
        return 1.0;
    }
    return (static_cast<double>(position) - static_cast<double>(segment.aTime)) / segment.span;
}

template <typename D, typename In, typename Out>
std::int32_t FloatAutomationEventSequencerProcessorBase<D, In, Out>::samplesFor(std::int64_t beats) noexcept
{
    if (beats != LONGEST_RAMP) {
        return computeSamplesFor(beats);
    }
    if (mLongestRampKnown) {
        return mLongestRampSamples;
    }
    const engine::Context& context = *this->mContext;
    const double tempo = context.tempo != nullptr ? context.tempo[0] : 0.0;
    if (tempo != mLongestRampTempo || context.sampleRate != mLongestRampRate) {
        mLongestRampSamples = computeSamplesFor(beats);
        mLongestRampTempo = tempo;
        mLongestRampRate = context.sampleRate;
    }
    return mLongestRampSamples;
}

template <typename D, typename In, typename Out>
std::int32_t FloatAutomationEventSequencerProcessorBase<D, In, Out>::computeSamplesFor(
    std::int64_t beats) const noexcept
{
    const engine::Context& context = *this->mContext;
    const double tempo = context.tempo != nullptr ? context.tempo[0] : 0.0;
    const double rate = context.sampleRate;
    // A tempo of 0 would divide by zero, a NaN one convert NaN to an integer: both mean no ramp.
    if (!(tempo > 0.0) || !std::isfinite(tempo) || !(rate > 0.0) || !std::isfinite(rate)) {
        return 0;
    }
    const double samples = static_cast<double>(beats) * 0x1p-32 * 60.0 * rate / tempo;
    // A tempo slow enough to stretch an eighth of a beat past the int32 range gives the longest ramp it holds.
    return static_cast<std::int32_t>(std::clamp(samples, static_cast<double>(-INT32_MAX),
                                                static_cast<double>(INT32_MAX)));
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::send(std::int32_t time, float value, bool isActive,
                                                                  std::int32_t rampSamples) noexcept
{
    this->output().add(Out{time, value, isActive, rampSamples});
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::emitSegment(std::int32_t time,
                                                                         const Segment& segment,
                                                                         bool continuation, double x,
                                                                         std::int64_t position) noexcept
{
    float current = static_cast<float>(segment.aValue);
    if (segment.b == nullptr || segment.bValue == segment.aValue || segment.bTime == segment.aTime) {
        send(time, current, true, 0);
        mRampSamplesLeft = -1;
        return;
    }
    current = valueOnSegment(segment, x);
    const std::int64_t remaining = std::min(distance(position, segment.bTime), LONGEST_RAMP);
    const std::int32_t samples = samplesFor(remaining);
    const float target = samples > 0 ? rampEndOnSegment(segment, x, remaining) : current;
    if (samples != 0 && continuation) {
        // The receiver is already on its way: only a new ramp, none when the position has passed the segment.
        if (samples < 0) {
            return;
        }
    } else {
        send(time, current, true, 0);
        mRampSamplesLeft = -1;
        if (samples <= 0) {
            return;
        }
    }
    if (target != current) {
        send(time, target, true, samples);
    }
    mRampSamplesLeft = samples;
    mRampSentAt = time;
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::emitPoint(std::int32_t time, std::int32_t index) noexcept
{
    const DecimalValueEventNode* point = decimalAt(index);
    if (point == nullptr) {
        mRampSamplesLeft = -1;
        return;
    }
    if (this->mIsLocating) {
        send(time, static_cast<float>(point->getValue()), true, 0);
        mRampSamplesLeft = -1;
        return;
    }
    // A point crossed inside a span is reached after the span's start: its ramp runs from the point on.
    emitSegment(time, segmentOf(*point, successorOf(index)), false, 0.0,
                std::max(this->mPosition, point->getTime().getRaw()));
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::emitBetween(std::int32_t time, std::int32_t index,
                                                                         bool continuation, double x) noexcept
{
    const DecimalValueEventNode* a = decimalAt(index);
    if (a == nullptr) {
        mRampSamplesLeft = -1;
        return;
    }
    const DecimalValueEventNode* b = successorOf(index);
    if (this->mIsLocating) {
        const bool flat = b == nullptr || b->getValue() == a->getValue();
        send(time, static_cast<float>(flat ? a->getValue() : valueAt(*a, *b, x)), true, 0);
        mRampSamplesLeft = -1;
        return;
    }
    emitSegment(time, segmentOf(*a, b), continuation, x, this->mPosition);
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::continueRamp(std::int32_t time,
                                                                          std::int64_t position) noexcept
{
    const Segment& segment = segmentAt(this->mEventIndex);
    if (segment.a != nullptr && segment.b != nullptr && segment.aTime <= position && segment.bTime > segment.aTime) {
        emitSegment(time, segment, true, fractionAt(segment, position), position);
    }
    if (mRampSamplesLeft == 0) {
        mRampSamplesLeft = -1;
    }
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::emitValue(std::int32_t time, const EventNode& event,
                                                                       bool isActive) noexcept
{
    mRampSamplesLeft = -1;
    const ValueEventNode* point = event.asValueEvent();
    if (point != nullptr && point->getValueKind() == PointValueKind::DECIMAL) {
        send(time, static_cast<float>(static_cast<const DecimalValueEventNode*>(point)->getValue()), isActive, 0);
    }
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::emitAtPoint(std::int32_t time,
                                                                         std::int32_t index) noexcept
{
    emitPoint(time, index);
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::emitInsideSegment(std::int32_t time, std::int32_t index,
                                                                               bool atStop) noexcept
{
    const DecimalValueEventNode* a = decimalAt(index);
    const DecimalValueEventNode* b = successorOf(index);
    emitBetween(time, index, atStop,
                a != nullptr && b != nullptr ? fractionAt(segmentOf(*a, b), this->mPosition) : 0.0);
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::emitNoEvents(std::int32_t time) noexcept
{
    send(time, 0.0f, false, NO_VALUE);
    mRampSamplesLeft = -1;
}

template <typename D, typename In, typename Out>
bool FloatAutomationEventSequencerProcessorBase<D, In, Out>::emitStopValue(std::int32_t time) noexcept
{
    if (!mHasStopValue) {
        return false;
    }
    send(time, mStopValue, true, 0);
    mRampSamplesLeft = -1;
    return true;
}

template <typename D, typename In, typename Out>
std::int32_t FloatAutomationEventSequencerProcessorBase<D, In, Out>::nextPointTime(std::int32_t from,
                                                                                  std::int32_t to) noexcept
{
    if (!this->mIsPlaying) {
        return to;
    }
    const Segment& segment = segmentAt(this->mEventIndex);
    if (!segment.hasNext) {
        return to;
    }
    const std::int64_t beats = distance(this->mPosition, segment.nextSortTime);
    // Most sub-spans end before the next point: no search then.
    if (beats > this->beatsBetween(from >> 8, to >> 8)) {
        return to;
    }
    // A point at or before the position is crossed at the sub-span's start.
    const std::int32_t crossing = beats > 0 ? this->timeReached(beats, from, to) : (from >> 8) << 8;
    // Two samples on, so that the point is crossed inside the sub-span however the position advances.
    const std::int64_t end = std::int64_t{crossing} + 512;
    return end < to ? static_cast<std::int32_t>(end) : to;
}

template <typename D, typename In, typename Out>
std::int32_t FloatAutomationEventSequencerProcessorBase<D, In, Out>::playRamps(std::int32_t cursor,
                                                                              std::int32_t to) noexcept
{
    if (mRampSamplesLeft != 0 || !this->mIsPlaying) {
        return cursor;
    }
    const Segment& segment = segmentAt(this->mEventIndex);
    if (!segment.ramps) {
        return cursor;
    }
    const BlockBeats beats(*this->mContext);
    if (!beats.coversTo(to >> 8)) {
        return cursor;
    }
    // The kept segment itself: the calls below may read it again, but then find the same.
    const Segment& along = segment;
    const std::int32_t longest = samplesFor(LONGEST_RAMP);
    // A sub-span whose last sample passes this reaches the loop's end or the next point.
    const std::int64_t limit = std::min(this->hasLoop() ? this->mLoopEnd : INT64_MAX, along.nextSortTime);
    const bool longestFits = longest > 0 && along.holdsLongest;
    const std::int32_t toSample = to >> 8;
    const LongestRamps longestRamps{beats.table(), along.aValue, along.bValue, along.row, along.aTime,
                                    static_cast<double>(along.aTime), along.span, along.longestStep,
                                    along.lastLongestStart, along.nextSortTime, limit, longest, to, toSample,
                                    beats.at(toSample), beats.between(0, toSample)};
    const auto playLongest = along.row != nullptr ? playLongestRamps<Out, true> : playLongestRamps<Out, false>;
    engine::EventBuffer<Out>& output = this->output();
    RampRun run{cursor, this->mPosition, __builtin_nan(""), 0.0f, false, cursor, 0};
    while (along.aTime <= run.position) {
        if (longestFits && (playLongest(longestRamps, run, output) || !(along.aTime <= run.position))) {
            break;
        }
        const std::int64_t position = run.position;
        cursor = run.cursor;
        const std::int64_t remaining = std::min(distance(position, along.bTime), LONGEST_RAMP);
        const std::int32_t samples = remaining == LONGEST_RAMP ? longest : computeSamplesFor(remaining);
        if (samples <= 0) {
            break;
        }
        // continueRamp's: a ramp follows, sent unless it goes nowhere.
        const double x = fractionAt(along, position);
        const double ahead = x + static_cast<double>(remaining) / along.span;
        const float target = rampEndAt(along, ahead);
        const float current = x == run.carriedAt ? run.carried : valueOnSegment(along, x);
        run.carriedAt = ahead;
        run.carried = target;
        if (target != current) {
            output.add(Out{cursor, target, true, samples});
        }
        run.played = true;
        run.subSpan = cursor;
        // The sub-span: to the ramp's end, unless the next point or the stretch's end comes first.
        const std::int32_t first = cursor >> 8;
        // Past the block's first sample the advances are differences of the table, from first's entry.
        const std::int64_t firstBeat = first > 0 ? beats.at(first) : 0;
        std::int32_t end = to;
        if (distance(position, along.nextSortTime) <= beats.since(first, firstBeat, toSample)) {
            this->mPosition = position;
            end = nextPointTime(cursor, to);
        }
        const std::int64_t rampEnd = std::int64_t{cursor} + std::int64_t{samples} * 256;
        end = rampEnd < end ? static_cast<std::int32_t>(rampEnd) : end;
        if (position + beats.since(first, firstBeat, (end - 256) >> 8) > limit) {
            // A loop end or a point inside: the template plays the sub-span, and the loop ends here.
            this->mCurrentTime = cursor;
            this->mPosition = position;
            mRampSamplesLeft = samples;
            mRampSentAt = cursor;
            this->processBetweenInputEvents(cursor, end);
            if (mRampSamplesLeft > 0) {
                mRampSamplesLeft = std::max(mRampSamplesLeft - ((end >> 8) - (mRampSentAt >> 8)), 0);
            }
            return end;
        }
        run.position = position + beats.since(first, firstBeat, end >> 8);
        run.left = std::max(samples - ((end >> 8) - first), 0);
        run.cursor = end;
        if (run.left != 0 || end >= to) {
            break;
        }
    }
    if (run.played) {
        this->mCurrentTime = run.subSpan;
        this->mPosition = run.position;
        mRampSamplesLeft = run.left;
        mRampSentAt = run.subSpan;
    }
    return run.cursor;
}

template <typename D, typename In, typename Out>
void FloatAutomationEventSequencerProcessorBase<D, In, Out>::playStretch(std::int32_t from, std::int32_t to) noexcept
{
    // Nothing a stretch reads changes before it ends: the loop and the tempo are read once, the points when the
    // timeline changed.
    this->refreshLoop();
    samplesFor(LONGEST_RAMP);
    mLongestRampKnown = true;
    std::int32_t cursor = from;
    do {
        cursor = playRamps(cursor, to);
        if (cursor >= to) {
            break;
        }
        // A ramp that ended here, at the stretch's start included, is followed by the next before playing on.
        if (mRampSamplesLeft == 0) {
            this->mCurrentTime = cursor;
            continueRamp(cursor, this->mPosition);
        }
        // Pieces end where a ramp ends and just after the next point is reached, so that the ramp a point sends
        // is counted down in the sub-spans after it.
        std::int32_t end = nextPointTime(cursor, to);
        if (mRampSamplesLeft > 0) {
            const std::int64_t rampEnd = std::int64_t{cursor} + std::int64_t{mRampSamplesLeft} * 256;
            end = rampEnd < end ? static_cast<std::int32_t>(rampEnd) : end;
        }
        mRampSentAt = cursor;
        this->processBetweenInputEvents(cursor, end);
        // Counted from where the ramp began, as a loop wrap inside the sub-span sends a new one; a new ramp shorter
        // than the rest of the sub-span is followed at the sub-span's end.
        if (mRampSamplesLeft > 0) {
            mRampSamplesLeft = std::max(mRampSamplesLeft - ((end >> 8) - (mRampSentAt >> 8)), 0);
        }
        cursor = end;
    } while (cursor < to);
    mLongestRampKnown = false;
}

FloatAutomationEventSequencerProcessor::FloatAutomationEventSequencerProcessor(const engine::ProcessorPortLayout&) {}

template class EventSequencerProcessorImpl<FloatAutomationEventSequencerProcessor, engine::ClipEvent,
                                           engine::InterpolatedAutomationEvent<float>, PlayingEvent, 4>;
template class FloatAutomationEventSequencerProcessorBase<FloatAutomationEventSequencerProcessor, engine::ClipEvent,
                                                          engine::InterpolatedAutomationEvent<float>>;

} // namespace kst::core
