// engine/model/engine_configuration/MidiEventValueMatcher.h — takes a number of a known bit count out of one
// incoming message or a pair of them. A value must fit a signed int32 with its sign bit clear, so a matcher
// whose parts add up to more than 31 bits is refused when read.
#pragma once

#include "engine/model/engine_configuration/MidiEventValueMatcherBase.h"

#include "engine/midi/MidiEvent.h"

#include <cstdint>

namespace kst::engine_configuration {

/// Document thread; match on the thread that dispatches MIDI, one message at a time (the MIDI input lock).
class MidiEventValueMatcher : public MidiEventValueMatcherBase {
public:
    static constexpr std::int32_t MAX_BIT_COUNT = 31;

    using MidiEventValueMatcherBase::MidiEventValueMatcherBase;

    /// Bits of the values the matcher delivers, once read.
    virtual std::int32_t getDeliveredBitCount() const = 0;

    /// Whether the message completes a value; if so, the value (0..2^bits - 1) and its bits (1..31).
    /// Realtime-safe: yes.
    virtual bool match(const engine::midi::MidiEvent& event, std::int64_t& value, std::int32_t& bits) noexcept = 0;
};

} // namespace kst::engine_configuration
