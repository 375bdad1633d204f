// engine/midi/IncomingMidiEvent.h — a record on its way from MIDI dispatch to the front end through the
// provider's incoming queue. Whoever takes it from the queue owns it and deletes it, which frees its data block.
// Records are blocks of the fixed-block pools, so that dispatch on a driver's thread makes them without a heap
// call.
#pragma once

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>
#include <memory>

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

    /// A block of the pools (the heap when the pool is full); throws std::bad_alloc. For threads that may wait.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    /// A record from the pools, or null when the pool is full: dispatch drops the message rather than reach the
    /// heap. Realtime-safe: yes where the pools are set up.
    static std::unique_ptr<IncomingMidiEvent> tryCreate(std::int32_t kind, std::int32_t inputId, std::int32_t message,
                                                        std::int32_t length, std::uint8_t* data,
                                                        std::int64_t time) noexcept;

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
