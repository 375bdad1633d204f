// engine/graph/EventWriter.h — appends records to an event buffer with the buffer's count, room and records held
// in registers. A buffer's own append reads them again after every record, as the record's bytes may alias them;
// a writer sets the buffer's count once, when it goes. A full buffer either doubles its capacity (the one
// allocation a writer may make on the audio thread, for the buffers that are allowed to grow there) or drops the
// record and counts it, as the buffer does. Audio thread; the buffer is left alone while a writer lives.
#pragma once

#include "engine/graph/EventBuffer.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace engine {

/// What a writer does when the buffer is full.
enum class WhenFull {
    /// Doubles the capacity, up to the largest; a record that still finds no room is dropped and counted.
    GROW,
    /// Drops the record and counts it.
    DROP,
};

template <typename T, WhenFull POLICY>
class EventWriter {
public:
    explicit EventWriter(EventBuffer<T>& out) noexcept
        : mOut(out), mRecords(out.getCapacity() != 0 ? &out[0] : nullptr), mCount(out.getCount()),
          mCapacity(out.getCapacity())
    {
    }
    ~EventWriter() { mOut.setCount(mCount); }
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

    /// The next record, its bytes for the caller to write; null when the record is dropped.
    __attribute__((always_inline)) T* next() noexcept
    {
        if (__builtin_expect(mCount == mCapacity, 0)) {
            return makeRoom();
        }
        return &mRecords[mCount++];
    }
    __attribute__((always_inline)) void add(const T& event) noexcept
    {
        if (T* record = next()) {
            *record = event;
        }
    }

private:
    __attribute__((noinline)) T* makeRoom() noexcept
    {
        mOut.setCount(mCount);
        if constexpr (POLICY == WhenFull::GROW) {
            if (mCapacity < EventBufferBase::MAX_CAPACITY) {
                const std::uint32_t doubled = std::max<std::uint32_t>(1u, 2u * mCapacity);
                try {
                    mOut.reserve(static_cast<std::uint16_t>(
                        std::min<std::uint32_t>(doubled, EventBufferBase::MAX_CAPACITY)));
                } catch (const std::bad_alloc&) {
                    // The buffer stays full: the record is dropped and counted below.
                }
            }
        }
        auto* record = static_cast<T*>(mOut.appendRecord());
        mCount = mOut.getCount();
        mCapacity = mOut.getCapacity();
        mRecords = mCapacity != 0 ? &mOut[0] : nullptr;
        return record;
    }

    EventBuffer<T>& mOut;
    T* mRecords;
    std::uint16_t mCount;
    std::uint16_t mCapacity;
};

} // namespace engine
