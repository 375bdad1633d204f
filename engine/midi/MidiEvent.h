// engine/midi/MidiEvent.h — one short MIDI message as mappings and expressions see it.
#pragma once

#include <cstdint>

namespace engine::midi {

/// Named as the graph's event record is, but its own type: its first word is always 0, not a time.
struct MidiEvent {
    /// Always 0 on the way to mappings and expressions.
    std::int32_t reserved = 0;
    /// Status byte in bits 0-7, data 1 in bits 8-15, data 2 in bits 16-23.
    std::int32_t message = 0;
};

} // namespace engine::midi
