// engine/midi/IncomingMidiEvent.h — a record on its way from MIDI dispatch to the front end through the
// provider's incoming queue. Whoever takes it from the queue owns it and deletes it, which frees its data block.
// Records and their data are blocks of fixed-block pools, so that dispatch on a driver's thread makes them without
// a heap call: data of up to 255 bytes from the small-block pools, longer data (a driver hands system-exclusive
// bytes over in chunks of at most MAX_DATA_LENGTH) from a pool of the records' own.
#pragma once

#include "base/core/FixedBlockPool.h"
#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace engine {

struct IncomingMidiEvent : private base::core::NonCopyable, private base::core::NonMovable {
    enum Kind : std::int32_t { DATA_BLOCK = 0, SHORT_MESSAGE = 1, EXPRESSION_RESULT = 7 };

    /// The longest data a record carries.
    static constexpr std::int32_t MAX_DATA_LENGTH = 1024;
    /// Blocks of the records' own pool for data beyond 255 bytes: 256 KB waiting for the front end, a quarter
    /// second of a USB port's full rate between the provider's passes, which come every few milliseconds.
    static constexpr std::int32_t LONG_DATA_BLOCKS = 256;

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
    /// Inline: dispatch makes one for nearly every message.
    static std::unique_ptr<IncomingMidiEvent> tryCreate(std::int32_t kind, std::int32_t inputId, std::int32_t message,
                                                        std::int32_t length, std::uint8_t* data,
                                                        std::int64_t time) noexcept
    {
        void* block = base::core::poolTryAllocate(sizeof(IncomingMidiEvent));
        if (block == nullptr) {
            return nullptr;
        }
        return std::unique_ptr<IncomingMidiEvent>(::new (block)
                                                      IncomingMidiEvent(kind, inputId, message, length, data, time));
    }

    /// Makes the pool for long data, once per process; what later dispatches without the heap needs it first.
    /// Every input calls it as it is made. Thread-safe: yes. Realtime-safe: no.
    static void reserveDataBlocks();
    /// A data block of length + 1 bytes; null when length is outside 1..MAX_DATA_LENGTH or its pool has no free
    /// block. Thread-safe: yes. Realtime-safe: yes once reserveDataBlocks has run and the pools are set up.
    static std::uint8_t* tryAllocateData(std::int32_t length) noexcept;
    /// Gives back a block of tryAllocateData with the length it was allocated with. Thread-safe: yes.
    static void freeData(std::int32_t length, std::uint8_t* data) noexcept;

    const std::int32_t kind;
    const std::int32_t inputId;
    /// The packed message (SHORT_MESSAGE) or result (EXPRESSION_RESULT); 0 for a data block.
    const std::int32_t message;
    /// The byte count of a data block, else 0.
    const std::int32_t length;
    /// A data block from tryAllocateData: length bytes and a 0 byte; null otherwise.
    std::uint8_t* const data;
    /// Host time in ns.
    const std::int64_t time;
};

} // namespace engine
