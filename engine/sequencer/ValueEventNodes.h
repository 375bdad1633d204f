// engine/sequencer/ValueEventNodes.h — the nodes of automation points: an event node that also holds the value the
// automation sequencers send when playback reaches the point. Each node takes its value from its event when it is
// made and follows its value messages (4, and a decimal point's curve 6, a time signature's start, measure and
// ticks 5 to 7); each such message tells the sequencers reading the timeline that the point's value changed, so that
// the edit plays from the next block.
//
// Built on the document thread; from then on changed only by the messages the audio thread applies.
#pragma once

#include "engine/sequencer/EventNodes.h"

#include "engine/graph/TimeSignature.h"

#include <cstdint>

namespace kst::core {

/// What an automation point holds; a sequencer sends only the kinds its value can take.
enum class PointValueKind : std::uint8_t { BOOL, INTEGER, INDEXED, DECIMAL, TIME_SIGNATURE };

/// The base of the points' nodes: its kind, so that a sequencer reading a timeline the front end filled with
/// another kind of point finds out without a type query on the audio thread.
class ValueEventNode : public EventNode {
public:
    /// Message 4: the point's value (bool, int32 or double by the point's kind).
    static constexpr std::uint32_t VALUE_MESSAGE = 4;

    PointValueKind getValueKind() const noexcept { return mValueKind; }
    const ValueEventNode* asValueEvent() const noexcept override { return this; }

protected:
    ValueEventNode(EngineObjectInterface* object, engine::BeatTime time, PointValueKind kind) noexcept
        : EventNode(object, time, engine::BeatTime()), mValueKind(kind)
    {
    }

    /// Tells the sequencers that the point's value changed when taken. Audio thread.
    void valueTaken(bool taken)
    {
        if (taken) {
            tellSequencersChanged(true);
        }
    }

private:
    const PointValueKind mValueKind;
};

/// The node of a "bool_value_event".
class BoolValueEventNode final : public ValueEventNode {
public:
    BoolValueEventNode(EngineObjectInterface* object, engine::BeatTime time, bool value) noexcept
        : ValueEventNode(object, time, PointValueKind::BOOL), mValue(value)
    {
    }

    /// Message 4 (bool); the event node's own messages otherwise. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    bool getValue() const noexcept { return mValue; }

private:
    bool mValue;
};

/// The node of an "integer_value_event", and the base of the indexed one's.
class IntegerValueEventNode : public ValueEventNode {
public:
    IntegerValueEventNode(EngineObjectInterface* object, engine::BeatTime time, std::int32_t value) noexcept
        : IntegerValueEventNode(object, time, value, PointValueKind::INTEGER)
    {
    }

    /// Message 4 (int32: the value, or an indexed point's item position); the event node's own messages otherwise.
    /// Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    std::int32_t getValue() const noexcept { return mValue; }

protected:
    IntegerValueEventNode(EngineObjectInterface* object, engine::BeatTime time, std::int32_t value,
                          PointValueKind kind) noexcept
        : ValueEventNode(object, time, kind), mValue(value)
    {
    }

private:
    std::int32_t mValue;
};

/// The node of an "indexed_value_event": its value is the chosen item's position in the value type's list (-1
/// when no item has the event's id), not the id the front end stores.
class IndexedValueEventNode final : public IntegerValueEventNode {
public:
    IndexedValueEventNode(EngineObjectInterface* object, engine::BeatTime time, std::int32_t itemIndex) noexcept
        : IntegerValueEventNode(object, time, itemIndex, PointValueKind::INDEXED)
    {
    }
};

/// The node of a "decimal_value_event" (the tempo's among them): the value, and the curve of the segment that
/// begins at the point (0 a straight line).
class DecimalValueEventNode final : public ValueEventNode {
public:
    /// Message 6: the curve (double); message 4 carries the value.
    static constexpr std::uint32_t CURVE_MESSAGE = 6;

    DecimalValueEventNode(EngineObjectInterface* object, engine::BeatTime time, double value, double curve) noexcept
        : ValueEventNode(object, time, PointValueKind::DECIMAL), mValue(value), mCurve(curve)
    {
    }

    /// Messages 4 and 6, each then told to the sequencers reading the owning timeline node, which send the value
    /// again; the event node's own messages otherwise. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    double getValue() const noexcept { return mValue; }
    double getCurve() const noexcept { return mCurve; }

private:
    double mValue;
    double mCurve;
};

/// The node of a "time_signature_event": the packed word, and where bars and ticks count from (its start time,
/// with the bar and tick there).
class TimeSignatureEventNode final : public ValueEventNode {
public:
    /// Message 5: the start time (beat time), sent right after the event's time (message 0).
    static constexpr std::uint32_t START_TIME_MESSAGE = 5;
    /// Messages 6 and 7: the measure and the ticks (int32); message 4 carries the word (int32).
    static constexpr std::uint32_t MEASURE_MESSAGE = 6;
    static constexpr std::uint32_t TICKS_MESSAGE = 7;

    TimeSignatureEventNode(EngineObjectInterface* object, engine::BeatTime time, std::uint32_t word,
                           std::int32_t measure, std::int32_t ticks) noexcept
        : ValueEventNode(object, time, PointValueKind::TIME_SIGNATURE), mStartTime(time), mWord(word),
          mMeasure(measure), mTicks(ticks)
    {
    }

    /// Messages 4 to 7; the event node's own messages otherwise. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    engine::BeatTime getStartTime() const noexcept { return mStartTime; }
    std::uint32_t getWord() const noexcept { return mWord; }
    std::int32_t getMeasure() const noexcept { return mMeasure; }
    std::int32_t getTicks() const noexcept { return mTicks; }

    /// The record the transport counts from: never one a launcher clip set.
    engine::TimeSignature getTimeSignature() const noexcept
    {
        return engine::TimeSignature{mStartTime.getRaw(), mWord, mMeasure, mTicks, false};
    }

private:
    engine::BeatTime mStartTime;
    std::uint32_t mWord;
    std::int32_t mMeasure;
    std::int32_t mTicks;
};

/// Installs the node factories of the value event classes; once at start-up.
void installValueEventNodeFactories();

} // namespace kst::core
