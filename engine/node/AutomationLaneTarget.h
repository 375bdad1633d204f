// engine/node/AutomationLaneTarget.h — what the rendering of an automation lane reads and writes of the value node
// that plays the lane's chain. The rendering lives in the sequencer domain, above the value nodes; the typed value
// layers implement these faces and say how the lane's block-end values become the node's: a float value takes its
// base and modulated values, a switch, a selector or a time signature the value its one lane passed on. A node
// hands out the face of its own value type only (ValueAtomNode::getFloatLaneTarget and the discrete ones).
//
// Audio thread, inside the automation lanes processor's block.
#pragma once

#include <cstdint>

namespace engine {
class EventBufferBase;
}

namespace kst::core {

class AutomationLaneTarget {
public:
    /// The node's flags byte (ValueAtomNode::Flag).
    virtual std::uint8_t getLaneFlags() const noexcept = 0;
    /// The recorder's override ends: neither arranger nor launcher automation is being written any more.
    virtual void endRecordingOverride() noexcept = 0;
    /// Stores whether the absolute lane plays a clip's automation and tells the value atom (message 15).
    virtual void setPlayingClipAutomation(bool on) noexcept = 0;
    /// Records the node's current value, normalised to 0..1, through the track's recorder, as a change made under
    /// the absolute lane or not; nothing while the track records nothing.
    virtual void recordLaneValue(bool underLane) noexcept = 0;

protected:
    ~AutomationLaneTarget() = default;
};

/// A decimal or MIDI parameter value, with an absolute, an additive and a multiplicative lane.
class FloatLaneTarget : public AutomationLaneTarget {
public:
    /// Where a multiplicative lane scales the value from: the minimum, the maximum or the centre of the range.
    enum Reference : std::int32_t { MINIMUM = 0, MAXIMUM = 1, CENTRE = 2 };

    /// The value the lane's base is while the absolute lane drives nothing.
    virtual float getLaneBaseValue() const noexcept = 0;
    virtual double getLaneMinimum() const noexcept = 0;
    virtual double getLaneMaximum() const noexcept = 0;
    /// A Reference; any other value scales from 0.
    virtual std::int32_t getMultiplicativeReference() const noexcept = 0;
    /// The block's values after the lane's delay: base (the node's value, when drivesBase), combined (the value
    /// the modulation lanes make of it) and whether a modulation lane plays; output is the lane's events for the
    /// block, which a started node plays. The manual and the recorder's override keep the node's values.
    virtual void takeFloatLaneValues(bool drivesBase, float base, float combined, bool modulated,
                                     const engine::EventBufferBase& output) noexcept = 0;

protected:
    ~FloatLaneTarget() = default;
};

/// A switch (bool), a selector (int) or the time signature (engine::TimeSignature), with one lane.
template <typename T>
class DiscreteLaneTarget : public AutomationLaneTarget {
public:
    /// The value the lane passed on by the block's end, after its delay (none while hasValue is false), and the
    /// lane's events for the block, which a started node plays.
    virtual void takeDiscreteLaneValue(bool hasValue, const T& value, const engine::EventBufferBase& output) noexcept = 0;

protected:
    ~DiscreteLaneTarget() = default;
};

} // namespace kst::core
