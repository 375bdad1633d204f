// engine/midi/IncomingMidiEvent.h — a record on its way from MIDI dispatch to the front end through the
// provider's incoming queue. Whoever takes it from the queue owns it and deletes it, which frees its data block.
#pragma once

#include "base/core/Object.h"

#include <cstdint>

namespace engine {

struct IncomingMidiEvent : private base::core::NonCopyable, private base::core::NonMovable {
    enum Kind : std::int32_t { DATA_BLOCK = 0, SHORT_MESSAGE = 1, EXPRESSION_RESULT = 7 };

    IncomingMidiEvent(std::int32_t kind, std::int32_t inputId, std::int32_t message, std::int32_t length,
                      std::uint8_t* data, std::int64_t time)
        : kind(kind), inputId(inputId), message(message), length(length), data(data), time(time)
    {
    }
    /// Gives the data block back to the pool it came from.
    ~IncomingMidiEvent();

    const std::int32_t kind;
    const std::int32_t inputId;
    /// The packed message (SHORT_MESSAGE) or result (EXPRESSION_RESULT); 0 for a data block.
    const std::int32_t message;
    /// The byte count of a data block, else 0.
    const std::int32_t length;
    /// A data block: length bytes and a 0 byte from the small-block pools; null otherwise.
    std::uint8_t* const data;
    /// Host time in ns.
    const std::int64_t time;
};

} // namespace engine
