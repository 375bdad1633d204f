// engine/control/ValueAtomNodeWithAutomation.h — the two value layers over ValueAtomNodeImpl: float values (decimal
// and MIDI parameter nodes) with three automation lanes and a separate output value, and discrete values (integer,
// indexed and boolean nodes) with one lane, whose last value is their output. Derived provides the process
// functions; a float Derived also getMinimum and getMaximum, an integer one the same as int32.
//
// Threads as ValueAtomNodeImpl.
#pragma once

#include "engine/control/ValueAtomNodeImpl.h"
#include "engine/control/ValueRange.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"

#include "engine/node/AutomationLaneTarget.h"

#include "engine/graph/TimeSignature.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kst::core {

class ValueAtom;

template <typename Derived>
class ValueAtomNodeWithFloatAutomation
    : public ValueAtomNodeImpl<float, Derived, engine::InterpolatedAutomationEvent<float>>,
      public FloatLaneTarget {
    using Impl = ValueAtomNodeImpl<float, Derived, engine::InterpolatedAutomationEvent<float>>;

public:
    /// The last automation value's marker, and the output value's before anything set it.
    static constexpr float MARKER = -9999.123f;
    /// The value (float) and the display flag (byte) the front end reads.
    static constexpr std::size_t DISPLAY_RECORD_SIZE = 6;
    static constexpr AutomationValueKind AUTOMATION_KIND = AutomationValueKind::DECIMAL;
    static constexpr engine::Arguments::Tag VALUE_TAG = engine::Arguments::DOUBLE;

    static bool isAcceptable(float value) noexcept { return std::isfinite(value); }
    /// A double as the float block holds it: beyond the float's range (1e300) it saturates, and the value's
    /// range then clamps it as it clamps any value above or below; an infinity or not a number stays what it is,
    /// a value refused.
    static float narrowed(double value) noexcept
    {
        return std::isinf(value) ? static_cast<float>(value) : saturated(value);
    }
    /// The same, an infinity saturating too: for the document's own value, which must give the node one.
    static float saturated(double value) noexcept
    {
        constexpr double LARGEST = std::numeric_limits<float>::max();
        return std::isnan(value) ? std::numeric_limits<float>::quiet_NaN()
                                 : static_cast<float>(std::clamp(value, -LARGEST, LARGEST));
    }
    static float valueOf(const engine::Arguments& arguments) { return narrowed(arguments.getDouble(0)); }
    static double reportedValue(float value) noexcept { return value; }
    static float displayedValue(float value) noexcept { return value; }

    double normalize(float value) const noexcept
    {
        return normalizeInRange(value, derived().getMinimum(), derived().getMaximum());
    }
    float fromNormalized(double normalized) const noexcept
    {
        return narrowed(valueInRange(normalized, derived().getMinimum(), derived().getMaximum()));
    }
    bool isStepped() const override { return false; }

    /// What the process function steers the block to.
    float getOutputValue() const noexcept { return mOutputValue; }
    /// The start test: a change automation has not reported, or a lane moved the output while stopped.
    bool hasPendingStartOutput() const noexcept
    {
        return Impl::hasPendingStartOutput() || mOutputMovedWhileStopped;
    }
    void start() override
    {
        Impl::start();
        mOutputMovedWhileStopped = false;
    }
    void setOutputValue(float value) noexcept
    {
        mOutputValue = value;
        this->noteChange();
    }

    // The lane rendering's face: the last value is the value the lanes' base holds, the last automation value the
    // one reported, the output value the modulated one.
    FloatLaneTarget* getFloatLaneTarget() noexcept override { return this; }
    std::uint8_t getLaneFlags() const noexcept override { return this->getFlags(); }
    void endRecordingOverride() noexcept override { this->endRecordingOverrideForLane(); }
    void setPlayingClipAutomation(bool on) noexcept override { this->setPlayingClipAutomationForLane(on); }
    void recordLaneValue(bool underLane) noexcept override { this->recordLaneValueForLane(underLane); }
    float getLaneBaseValue() const noexcept override { return this->getLastValue(); }
    double getLaneMinimum() const noexcept override { return derived().getMinimum(); }
    double getLaneMaximum() const noexcept override { return derived().getMaximum(); }
    std::int32_t getMultiplicativeReference() const noexcept override
    {
        if constexpr (requires(const Derived& node) { node.getValueOrigin(); }) {
            return derived().getValueOrigin();
        } else {
            return MINIMUM;
        }
    }
    /// Unless the value is overridden: the base becomes the value, combined the output value; then the value is
    /// reported when it changed (message 0) and the display and the started node take the block.
    void takeFloatLaneValues(bool drivesBase, float base, float combined, bool modulated,
                             const engine::EventBufferBase& output) noexcept override
    {
        using Flag = ValueAtomNode::Flag;
        if (!this->hasFlag(Flag::MANUAL_OVERRIDE | Flag::RECORDING_OVERRIDE)) {
            if (drivesBase) {
                this->setLastValue(base);
            }
            // A lane plays into a stopped node too (a track resting at a render's start); parked, the node would
            // go on giving its old block once started.
            if (!this->isStarted() && combined != mOutputValue) {
                mOutputMovedWhileStopped = true;
            }
            setOutputValue(combined);
            if constexpr (requires(Derived& node) { node.setDisplayFlag(true); }) {
                static_cast<Derived&>(*this).setDisplayFlag(modulated);
            }
        }
        const float value = this->getLastValue();
        // A value that is no number differs from every value, itself included.
        if (value != this->getLastAutomationValue() && this->getAutomationChain() != nullptr &&
            !this->hasFlag(Flag::RECORDING_OVERRIDE)) {
            postValueMessage(*this, ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE, static_cast<double>(value));
            this->setLastAutomationValue(value);
        }
        this->takeLaneOutputForLane(output, mOutputValue, this->hasFlag(Flag::HAS_MODULATION));
    }

protected:
    ValueAtomNodeWithFloatAutomation(ValueAtom& atom, float initialValue) : Impl(atom, initialValue, MARKER) {}

private:
    const Derived& derived() const noexcept { return static_cast<const Derived&>(*this); }

    float mOutputValue = MARKER;
    bool mOutputMovedWhileStopped = false;
};

template <typename Derived, typename T>
class ValueAtomNodeWithDiscreteAutomation : public ValueAtomNodeImpl<T, Derived, engine::AutomationEvent<T>>,
                                            public DiscreteLaneTarget<T> {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, engine::TimeSignature>,
                  "discrete values are int, bool or the time signature");
    using Impl = ValueAtomNodeImpl<T, Derived, engine::AutomationEvent<T>>;

public:
    static constexpr bool BOOLEAN = std::is_same_v<T, bool>;
    /// The value as an int32.
    static constexpr std::size_t DISPLAY_RECORD_SIZE = 4;
    static constexpr AutomationValueKind AUTOMATION_KIND =
        BOOLEAN ? AutomationValueKind::BOOLEAN : AutomationValueKind::ENUMERATION;
    static constexpr engine::Arguments::Tag VALUE_TAG = BOOLEAN ? engine::Arguments::BOOL : engine::Arguments::INT32;

    static constexpr bool isAcceptable(T) noexcept { return true; }
    static T valueOf(const engine::Arguments& arguments)
    {
        if constexpr (BOOLEAN) {
            return arguments.getBool(0);
        } else {
            return arguments.getInt32(0);
        }
    }
    static T reportedValue(T value) noexcept { return value; }
    static std::int32_t displayedValue(T value) noexcept { return static_cast<std::int32_t>(value); }

    double normalize(T value) const noexcept
    {
        if constexpr (BOOLEAN) {
            return value ? 1.0 : 0.0;
        } else {
            return normalizeInRange(value, derived().getMinimum(), derived().getMaximum());
        }
    }
    T fromNormalized(double normalized) const noexcept
    {
        if constexpr (BOOLEAN) {
            return normalized >= 0.5;
        } else {
            return stepInRange(normalized, derived().getMinimum(), derived().getMaximum());
        }
    }
    bool isStepped() const override { return true; }

    /// The output is the last value.
    void setOutputValue(T value) noexcept { this->setLastValue(value); }

    // The lane rendering's face.
    DiscreteLaneTarget<bool>* getBoolLaneTarget() noexcept override
    {
        if constexpr (std::is_same_v<T, bool>) {
            return this;
        } else {
            return nullptr;
        }
    }
    DiscreteLaneTarget<int>* getIntLaneTarget() noexcept override
    {
        if constexpr (std::is_same_v<T, int>) {
            return this;
        } else {
            return nullptr;
        }
    }
    DiscreteLaneTarget<engine::TimeSignature>* getTimeSignatureLaneTarget() noexcept override
    {
        if constexpr (std::is_same_v<T, engine::TimeSignature>) {
            return this;
        } else {
            return nullptr;
        }
    }
    std::uint8_t getLaneFlags() const noexcept override { return this->getFlags(); }
    void endRecordingOverride() noexcept override { this->endRecordingOverrideForLane(); }
    void setPlayingClipAutomation(bool on) noexcept override { this->setPlayingClipAutomationForLane(on); }
    void recordLaneValue(bool underLane) noexcept override { this->recordLaneValueForLane(underLane); }
    /// The lane's value unless the value is overridden or the lane passed none on: the output value, reported
    /// (message 0) when it changed; the display and the started node take it.
    void takeDiscreteLaneValue(bool hasValue, const T& value, const engine::EventBufferBase& output) noexcept override
    {
        using Flag = ValueAtomNode::Flag;
        const bool overridden = this->hasFlag(Flag::MANUAL_OVERRIDE | Flag::RECORDING_OVERRIDE);
        const T played = overridden || !hasValue ? this->getCurrentValue() : value;
        if (played != this->getLastValue()) {
            this->setLastValue(played);
            postValueMessage(*this, ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE, Derived::reportedValue(played));
        }
        this->takeLaneOutputForLane(output, played, true);
    }

protected:
    ValueAtomNodeWithDiscreteAutomation(ValueAtom& atom, T initialValue, T lastAutomationMarker)
        : Impl(atom, initialValue, lastAutomationMarker)
    {
    }

private:
    const Derived& derived() const noexcept { return static_cast<const Derived&>(*this); }
};

} // namespace kst::core
