// engine/sequencer/FloatAutomationEventSequencerProcessor.h — the event sequencer that plays automation of decimal
// parameters. Between two points it sends the value along the segment's curve (AutomationCurves.h) as a chain of
// linear ramps of at most an eighth of a beat: each record carries the value to reach and the samples to take, the
// next ramp starting at the sample where the last one ends, so that the receiver moves the parameter sample by
// sample without a record per sample. A timeline without points sends the marker {time, 0, inactive, INT32_MIN}:
// the lane has no value. The additive and multiplicative lanes give theirs a stop value (0 and 1), sent at every
// stop in place of the held value; such a sequencer ignores locate events.
//
// Ramp lengths come from the tempo at the block's first sample; a tempo that is not a positive number gives values
// without ramps. Only decimal points play: another kind of point sends nothing, and as the end of a segment it
// counts as none. Audio thread only, as every event sequencer; built on the document thread through its processor
// creator.
#pragma once

#include "engine/sequencer/AutomationEventSequencers.h"
#include "engine/sequencer/ValueEventNodes.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::core {

template <typename D, typename In, typename Out>
class FloatAutomationEventSequencerProcessorBase : public AutomationEventSequencerProcessor<D, In, Out> {
public:
    /// rampSamples of the record that says the lane has no value.
    static constexpr std::int32_t NO_VALUE = INT32_MIN;
    /// The longest ramp: an eighth of a beat.
    static constexpr std::int64_t LONGEST_RAMP = std::int64_t{1} << 29;

    /// From now on a stop sends value, and locate events are ignored. Before the sequencer plays.
    void setStopValue(float value) noexcept
    {
        mHasStopValue = true;
        mStopValue = value;
    }
    /// Samples until the last ramp sent ends; -1 when none runs.
    std::int32_t getRampSamplesLeft() const noexcept { return mRampSamplesLeft; }

    /// The value along the segment from a to b at the fraction x: the curve of a shapes it inside (0, 1); beyond
    /// either end the line goes on straight.
    static double valueAt(const DecimalValueEventNode& a, const DecimalValueEventNode& b, double x) noexcept;

    // The template's hooks.
    /// {time, the point's value, isActive, no ramp}; nothing for a point that is not decimal.
    void emitValue(std::int32_t time, const EventNode& event, bool isActive) noexcept;
    void emitAtPoint(std::int32_t time, std::int32_t index) noexcept;
    void emitInsideSegment(std::int32_t time, std::int32_t index, bool atStop) noexcept;
    void emitNoEvents(std::int32_t time) noexcept;
    bool emitStopValue(std::int32_t time) noexcept;
    bool ignoresLocate() const noexcept { return mHasStopValue; }
    /// Also forgets the kept segment: playback starts, wraps or stops, and may go on with another timeline, one
    /// that took the place of the last.
    void stopAllPlayingEvents() noexcept
    {
        mSegment.index = INT32_MIN;
        AutomationEventSequencerProcessor<D, In, Out>::stopAllPlayingEvents();
    }
    /// Plays the stretch in sub-spans that end where ramps end, sending the next ramp there.
    void playStretch(std::int32_t from, std::int32_t to) noexcept;

protected:
    /// Fills the curve table unless the engine's creation has. Throws std::bad_alloc.
    FloatAutomationEventSequencerProcessorBase();

private:
    /// What a ramp needs of the points around an event index, read once and kept while the timeline read stands at
    /// the revision read: most blocks send many ramps along the segment the last one played.
    struct Segment {
        /// The index described; INT32_MIN: none yet.
        std::int32_t index = INT32_MIN;
        /// The timeline read, and its revision then.
        const EventTimelineNode* timeline = nullptr;
        std::uint64_t revision = 0;
        /// Whether a point follows index, and its sort time.
        bool hasNext = false;
        std::int64_t nextSortTime = 0;
        /// The decimal points at index and after; null when out of range or not decimal.
        const DecimalValueEventNode* a = nullptr;
        const DecimalValueEventNode* b = nullptr;
        /// With both points: their values and times, span(a, b) and a's curve row (null: a straight line).
        double aValue = 0.0;
        double bValue = 0.0;
        std::int64_t aTime = 0;
        std::int64_t bTime = 0;
        double span = 0.0;
        const float* row = nullptr;
        /// Whether ramps play along it: both points, b after a, and their values differ.
        bool ramps = false;
        /// With ramps: whether a whole longest ramp fits before b, the last position it may start at, and its
        /// part of the span.
        bool holdsLongest = false;
        std::int64_t lastLongestStart = 0;
        double longestStep = 0.0;
    };

    /// The segment between a and b (b may be null), without its next sort time.
    [[gnu::always_inline]] static inline Segment segmentOf(const DecimalValueEventNode& a,
                                                           const DecimalValueEventNode* b) noexcept;
    /// The value at the fraction x of a segment with both points (a's for x ≤ 0), the value remaining beats
    /// further on, and the value at the fraction ahead, both held at b's; inlined in the loop of ramps.
    [[gnu::always_inline]] static inline float valueOnSegment(const Segment& segment, double x) noexcept;
    [[gnu::always_inline]] static inline float rampEndOnSegment(const Segment& segment, double x,
                                                                std::int64_t remaining) noexcept;
    [[gnu::always_inline]] static inline float rampEndAt(const Segment& segment, double ahead) noexcept;
    /// The kept segment of index, read again when it describes another or the timeline changed since.
    [[gnu::always_inline]] inline const Segment& segmentAt(std::int32_t index) noexcept;
    /// Reads the segment of index into the kept one.
    const Segment& readSegment(std::int32_t index) noexcept;
    [[gnu::always_inline]] inline const DecimalValueEventNode* decimalAt(std::int32_t index) const noexcept;
    /// The point after index, null at the end or when it is not decimal.
    [[gnu::always_inline]] inline const DecimalValueEventNode* successorOf(std::int32_t index) const noexcept;
    /// The fraction of the segment from a to b at position; 1 for a segment without length.
    static double fractionAt(const Segment& segment, std::int64_t position) noexcept;
    /// Samples that beats take at the block's first tempo, truncated; 0 for a tempo or rate that is no positive
    /// number. The longest ramp's are kept for the tempo and rate they were computed at: most ramps are that long,
    /// and each waits on the samples of the one before.
    std::int32_t samplesFor(std::int64_t beats) noexcept;
    std::int32_t computeSamplesFor(std::int64_t beats) const noexcept;
    void send(std::int32_t time, float value, bool isActive, std::int32_t rampSamples) noexcept;
    /// Sends the value at the fraction x of the segment a→b and the ramp towards the value an eighth of a beat
    /// (or the rest of the segment) after position; continuation: only the ramp, when one follows.
    void emitSegment(std::int32_t time, const Segment& segment, bool continuation, double x,
                     std::int64_t position) noexcept;
    void emitPoint(std::int32_t time, std::int32_t index) noexcept;
    void emitBetween(std::int32_t time, std::int32_t index, bool continuation, double x) noexcept;
    /// At a ramp's end: the next ramp of the segment the position is in.
    void continueRamp(std::int32_t time, std::int64_t position) noexcept;
    /// Two samples after the one at which playback reaches the next point, at most to; to when there is none.
    std::int32_t nextPointTime(std::int32_t from, std::int32_t to) noexcept;
    /// From cursor, at which a ramp ends, on to the stretch's end to: ramp after ramp along one segment while
    /// nothing else happens (no point, loop end or stretch end inside a ramp), as playStretch's loop plays them
    /// with its constants read once. Returns where it stopped: cursor when it played none.
    std::int32_t playRamps(std::int32_t cursor, std::int32_t to) noexcept;

    bool mHasStopValue = false;
    float mStopValue = 0.0f;
    std::int32_t mRampSamplesLeft = -1;
    /// The in-block time at which the ramp being counted down was sent, or the stretch began.
    std::int32_t mRampSentAt = 0;
    /// samplesFor(LONGEST_RAMP) at mLongestRampTempo and mLongestRampRate; a NaN tempo matches none.
    double mLongestRampTempo = __builtin_nan("");
    double mLongestRampRate = 0.0;
    std::int32_t mLongestRampSamples = 0;
    /// While a stretch plays: mLongestRampSamples holds for the block's tempo and rate.
    bool mLongestRampKnown = false;
    Segment mSegment;
};

class FloatAutomationEventSequencerProcessor final
    : public FloatAutomationEventSequencerProcessorBase<FloatAutomationEventSequencerProcessor, engine::ClipEvent,
                                                        engine::InterpolatedAutomationEvent<float>> {
public:
    /// Throws std::bad_alloc.
    explicit FloatAutomationEventSequencerProcessor(const engine::ProcessorPortLayout& layout);
};

extern template class EventSequencerProcessorImpl<FloatAutomationEventSequencerProcessor, engine::ClipEvent,
                                                  engine::InterpolatedAutomationEvent<float>, PlayingEvent, 4>;
extern template class FloatAutomationEventSequencerProcessorBase<FloatAutomationEventSequencerProcessor,
                                                                 engine::ClipEvent,
                                                                 engine::InterpolatedAutomationEvent<float>>;

} // namespace kst::core
