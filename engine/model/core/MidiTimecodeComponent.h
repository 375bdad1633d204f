// engine/model/core/MidiTimecodeComponent.h — the project's sender of MIDI timecode, whose frame rate its node
// learns of as message 0.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/MidiTimecodeComponentBase.h"

#include <cstdint>

namespace kst::core {

class MidiTimecodeComponent : public MidiTimecodeComponentBase {
public:
    /// Message to the node: frames per second (double), whole frames per second (int32) and the rate's integer
    /// (int32).
    static constexpr std::uint32_t RATE_MESSAGE = 0;

    /// Frames per second and whole frames per second of a rate's integer.
    struct Rate {
        double framesPerSecond;
        std::int32_t wholeFrames;
    };
    /// 25, 29.97 (30 whole frames) and 30 frames for the rates 1, 2 and 3, 24 frames for every other rate.
    static Rate rateOf(std::int32_t rate) noexcept;

    using MidiTimecodeComponentBase::MidiTimecodeComponentBase;

    /// Stores a rate that differs, then sends the node the rate (rateOf), whether it differed or not.
    void setMidiTimecodeRate(const orrery::core::EnumValue* value) override;
};

} // namespace kst::core
