// engine/midi/MidiTransportEvent.h — a MIDI clock or transport message as the input's rings carry it to the
// transport's clock follower.
#pragma once

#include <cstdint>

namespace engine {

struct MidiTransportEvent {
    enum Kind : std::int32_t { CLOCK = 0, START = 1, CONTINUE = 2, STOP = 3, SONG_POSITION = 4 };

    std::int32_t kind = CLOCK;
    /// The song position in MIDI beats (14 bits) for SONG_POSITION, else 0.
    std::uint16_t value = 0;
    /// Host time in ns.
    std::int64_t time = 0;
};

} // namespace engine
