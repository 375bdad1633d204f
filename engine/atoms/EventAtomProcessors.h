// engine/atoms/EventAtomProcessors.h — the processors of the event atoms: a comparison filter of decimal values or
// note triggers, an integer-event repeater, a gate detector of an audio level, an integer counter, the int event
// (every event as one integer) and the note triggers' velocities as gains. Event times are in 1/256 frame; the
// audio controls (interval, duration, thresholds, hold) are read at the block's first frame, channel 0.
//
// Built on the document thread, where each outport that may write a record a frame gets room for the block;
// processes, stops and takes its messages on the audio thread without locks or allocation. Every output but the
// gate detector's starts each block empty; the gate carries its value over.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {
class Arguments;
struct Context;
} // namespace engine

namespace kst::common_atoms {

/// Inport 0 decimal events (FloatEvent) or note triggers (NoteTriggerEvent, as 1.0 for a gate on, else 0.0);
/// outport 0 the decimal events whose value x passes the comparison against v, in double precision: "equal",
/// "greater_than", "less_than", "greater_than_or_equal", "less_than_or_equal", "not_equal" and the negations of
/// the four orders, which pass a NaN. A comparison ordinal outside 0..9 passes nothing.
class DecimalEventFilterAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::int32_t NOTE_TRIGGER_CODE = 14;

    explicit DecimalEventFilterAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// The comparison's ordinal of "kestrel_common_atoms.comparison" and the value v. Document thread, before
    /// the processor runs.
    void setComparison(std::int32_t ordinal, double value) noexcept;
    bool compare(double x) const noexcept;
    std::int32_t getComparison() const noexcept { return mComparison; }
    double getComparisonValue() const noexcept { return mValue; }

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

private:
    std::int32_t mComparison = 1;
    double mValue = 0.5;
    bool mNoteTriggers;
};

/// Inport 0 integer events, 1 the interval and 2 the duration in seconds (audio); outport 0 each event and then
/// its value again every period = max(1, trunc(rate × interval)) frames, count = trunc(rate × duration /
/// interval) − 1 times, across blocks, a new event starting over; at most one input event a frame. An interval
/// that is not above 0 or not finite repeats nothing. Stop forgets the repeats.
class EventRepeaterAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t INTERVAL_INPORT = 1;
    static constexpr std::uint32_t DURATION_INPORT = 2;

    explicit EventRepeaterAtomProcessor(const engine::ProcessorPortLayout& layout);

    void stop() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    /// The block's period in frames and repeat count from a rate and the two times, limited to int32.
    static void schedule(double rate, float interval, float duration, std::int32_t& period,
                         std::int32_t& count) noexcept;
    std::int32_t getRepeatsLeft() const noexcept { return mRepeatsLeft; }

private:
    std::int32_t mRepeatsLeft = 0;
    std::int32_t mFramesToNext = 0;
    std::int32_t mValue = 0;
};

/// Inport 0 the signal (channel 0 per frame), 1 the open and 2 the close threshold, 3 the hold time in seconds;
/// outport 0 the gate as a bool value stream. Closed, |x| > open opens it; open, |x| > open re-arms the hold of
/// trunc(rate × hold) frames and |x| < close counts it down, closing the gate on the frame that finds it at 1 or
/// less. Levels between the thresholds do neither. Starts closed with the record {0, false}.
class GateDetectorAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t OPEN_INPORT = 1;
    static constexpr std::uint32_t CLOSE_INPORT = 2;
    static constexpr std::uint32_t HOLD_INPORT = 3;

    explicit GateDetectorAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    /// trunc(rate × seconds) limited to int32; 0 for a time that is not finite.
    static std::int32_t holdFrames(double rate, float seconds) noexcept;
    bool isOpen() const noexcept { return mOpen; }

private:
    std::int32_t mHold = 0;
    bool mOpen = false;
};

/// Inport 0 integer events that set the value, 1 those that add to it (at equal times the add first); outport 0
/// the value after each, wrapped once by 16 above 15. Sums wrap as two's complement.
class IntCounterProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t SET_INPORT = 0;
    static constexpr std::uint32_t ADD_INPORT = 1;
    static constexpr std::int32_t MINIMUM = 0;
    static constexpr std::int32_t MAXIMUM = 15;

    explicit IntCounterProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    std::int32_t getValue() const noexcept { return mValue; }

private:
    std::int32_t mValue = 0;
};

/// Inport 0 events of any 8-byte records; outport 0 an integer event of the event value at each one's time.
/// Message 0 (one int32) sets the value.
class IntEventProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t EVENT_VALUE_MESSAGE = 0;

    explicit IntEventProcessor(const engine::ProcessorPortLayout& layout);

    void setEventValue(std::int32_t value) noexcept { mEventValue = value; }
    std::int32_t getEventValue() const noexcept { return mEventValue; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

private:
    std::int32_t mEventValue = 0;
};

/// Inport 0 note triggers, 1 the range r in decibels (audio, read at each trigger's frame); for each gate-on
/// trigger, outport 0 the gain 10^((velocity / 127 − 1) × r / 20) and outport 1 the value 1.0, at its time.
class NoteEventToDecimalEventAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t RANGE_INPORT = 1;

    explicit NoteEventToDecimalEventAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    /// The gain of a velocity byte over a range in decibels.
    static float gainOf(std::uint8_t velocity, float range) noexcept;
};

} // namespace kst::common_atoms
