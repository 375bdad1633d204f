// engine/sequencer/TimeSignatureEvent.h — a change of time signature on a timeline: the packed signature word at a
// position. Besides the time in beats, its node takes the position as 32.32 beat time, the form the transport
// counts in; the word, the measure and the ticks reach it through the schema's messages.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/TimeSignatureEventBase.h"

#include <cstdint>

namespace kst::core {

class TimeSignatureEvent : public TimeSignatureEventBase {
public:
    /// Message 0: the time in beats (double).
    static constexpr std::uint32_t TIME_MESSAGE = 0;
    /// Message 5: the time as beat time (beat time), right after message 0.
    static constexpr std::uint32_t BEAT_TIME_MESSAGE = 5;

    using TimeSignatureEventBase::TimeSignatureEventBase;

    /// Stores a time that differs, then sends messages 0 and 5, also for an unchanged time. A time beat time
    /// cannot hold (NaN, infinite, 2^31 beats or more either way) sends message 0 alone.
    void setTime(double value) override;
};

} // namespace kst::core
