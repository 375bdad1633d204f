// engine/model/core/AnalysisDisplays.h — analysis displays whose settings reach their node through a record of
// their own, and the value LEDs, whose node rests at a value their class chooses. A spectrum analyser's window
// function reaches the node as the enumeration value's ordinal, which picks the node's window table (the ordinals
// have gaps, so a value's position in the list would pick the wrong one); the front end can ask a VU meter to
// reset its peak-hold value.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/SpectrumAnalyserComponentBase.h"
#include "engine/model/core/ValueLedAtomBase.h"
#include "engine/model/core/VuMeterAtomBase.h"

#include <cstdint>

namespace kst::core {

class SpectrumAnalyserComponent : public SpectrumAnalyserComponentBase {
public:
    /// The message to the node: the window function's ordinal (int32). The schema sends the other settings.
    static constexpr std::uint32_t WINDOW_FUNCTION_MESSAGE = 3;

    using SpectrumAnalyserComponentBase::SpectrumAnalyserComponentBase;

    /// Stores a value that differs, then sends the node the value's ordinal, changed or not.
    void setWindowFunction(const orrery::core::EnumValue* value) override;
};

class VuMeterAtom : public VuMeterAtomBase {
public:
    /// The message to the node, without arguments: reset the peak-hold value, in the meter's slot too.
    static constexpr std::uint32_t RESET_PEAK_HOLD_MESSAGE = 2;
    /// The message to the node: the meter's channel count (int32), 0 for one it cannot measure.
    static constexpr std::uint32_t CHANNEL_COUNT_MESSAGE = 3;

    using VuMeterAtomBase::VuMeterAtomBase;

    /// The meter's channel count for the channel_count value's ordinal: parent and stereo 2, scalar and mono 1,
    /// quad 4, octa 8, anything else 0.
    static std::int32_t channelsOf(const orrery::core::EnumValue* value) noexcept;

    /// Stores a value that differs, then sends the node the channel count it maps to.
    void setChannelCount(const orrery::core::EnumValue* value) override;

    /// Sends the reset to the node; nothing without one, and nothing goes back to the front end.
    void tellEngineToResetPeakHoldValue() override;
};

/// A value LED shows the current value of a control signal; at rest, and once stopped, it shows its rest value.
class ValueLedAtom : public ValueLedAtomBase {
public:
    using ValueLedAtomBase::ValueLedAtomBase;

    /// 0: nothing to show.
    virtual double getRestValue() const { return 0.0; }
};

} // namespace kst::core
