// engine/graph/EventBuffer.h — the growable arrays of fixed-size event records that event ports carry from the
// processor that writes them to the processors that read them in the same block. The writer empties its buffer
// at the start of each block and appends records in non-decreasing time order. A buffer gets its room where it is
// made or reserved, on the document thread; appending never allocates: a record that finds the buffer full is
// dropped and counted. Capacity stops at 65,535 records. Buffers are 64-byte aligned objects and are written on
// the audio thread only (or one pool worker), without locks.
//
// Port type codes and records: 8 Event, 9 FloatEvent, 10 ArrayEvent<float, 2>, 11 MidiEvent, 12 NoteEvent,
// 13 and 25 IntEvent, 14 NoteTriggerEvent, 15 ArrayEvent<double, 2>, 16 ArrayEvent<double, 5>,
// 17 InterpolatedAutomationEvent<float>, 18 AutomationEvent<int>, 19 AutomationEvent<bool>, 26 BoolEvent,
// 21 and 22 ClipEvent, 27 BiquadEvent, 28 PointerEvent<void>; the sequencing records of codes 20, 23 and 29 (40,
// 96 and 32 bytes) and the generic codes get untyped buffers of their record size.
#pragma once

#include "engine/graph/AlignedClass.h"

#include "base/core/AlignedMemoryBlock.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace engine {

/// The time of event 0 of a discrete-parameter stream when its value was carried over from an earlier block.
constexpr std::int32_t CARRIED_VALUE_TIME = std::numeric_limits<std::int32_t>::min();

class EventBufferBase : public AlignedClass<64> {
public:
    static constexpr std::uint16_t MAX_CAPACITY = std::numeric_limits<std::uint16_t>::max();

    /// Room for capacity records of recordSize bytes (a multiple of 8 that begins with the int32 time), all
    /// bytes zero, count 0. Throws std::bad_alloc.
    EventBufferBase(std::uint16_t recordSize, std::uint16_t capacity);
    virtual ~EventBufferBase() = default;

    std::uint16_t getCount() const noexcept { return mCount; }
    std::uint16_t getCapacity() const noexcept { return mCapacity; }
    std::uint16_t getElementSize() const noexcept { return mElementSize; }
    /// Records dropped because the buffer was full, since it was made.
    std::uint32_t getDroppedCount() const noexcept { return mDroppedCount; }

    void clear() noexcept { mCount = 0; }
    /// Keeps the first count records; count must not exceed the capacity. Inline: sequencers call it every block.
    void setCount(std::uint16_t count)
    {
        if (count <= mCapacity) {
            mCount = count;
        } else {
            refuseCountAboveCapacity(count);
        }
    }
    /// Raises the capacity to at least capacity records, keeping the records held; never lowers it. The document
    /// thread's call, while no block is processed with the buffer. Throws std::bad_alloc.
    void reserve(std::uint16_t capacity);

    void* getRecord(std::uint32_t index) noexcept
    {
        return static_cast<std::byte*>(mData.data()) + std::size_t{index} * mElementSize;
    }
    const void* getRecord(std::uint32_t index) const noexcept
    {
        return static_cast<const std::byte*>(mData.data()) + std::size_t{index} * mElementSize;
    }
    std::int32_t getTime(std::uint32_t index) const noexcept
    {
        return *static_cast<const std::int32_t*>(getRecord(index));
    }
    void setTime(std::uint32_t index, std::int32_t time) noexcept
    {
        *static_cast<std::int32_t*>(getRecord(index)) = time;
    }

    /// The record at index count, count raised by one; its bytes are for the caller to write. Null when the
    /// buffer is full: the record is dropped and counted, as the audio thread cannot make room.
    void* appendRecord() noexcept
    {
        if (mCount == mCapacity) {
            ++mDroppedCount;
            return nullptr;
        }
        return getRecord(mCount++);
    }

    /// Whether a discrete-parameter stream changes its value in this block: it holds two or more events, or
    /// one whose time is not the carried-value time.
    bool hasValueChange() const noexcept
    {
        return mCount > 1 || (mCount == 1 && getTime(0) != CARRIED_VALUE_TIME);
    }

private:
    /// The assertion of a count above the capacity, out of line; the count becomes the capacity where it returns.
    void refuseCountAboveCapacity(std::uint16_t count);

    base::core::AlignedMemoryBlock mData;
    std::uint16_t mCount = 0;
    std::uint16_t mCapacity;
    std::uint16_t mElementSize;
    std::uint32_t mDroppedCount = 0;
};

template <typename T>
class EventBuffer final : public EventBufferBase {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>, "records are copied as bytes");
    static_assert(offsetof(T, time) == 0 && sizeof(T) % 8 == 0, "records begin with their time");

public:
    explicit EventBuffer(std::uint16_t capacity) : EventBufferBase(sizeof(T), capacity) {}

    T& operator[](std::uint32_t index) noexcept { return *static_cast<T*>(getRecord(index)); }
    const T& operator[](std::uint32_t index) const noexcept { return *static_cast<const T*>(getRecord(index)); }

    /// Appends a copy of the event; false when the full buffer dropped it.
    bool add(const T& event) noexcept
    {
        void* record = appendRecord();
        if (record == nullptr) {
            return false;
        }
        ::new (record) T(event);
        return true;
    }
};

/// The buffer for a port type code with room for capacity records, or null for a code that makes no buffer.
/// Throws std::bad_alloc.
std::unique_ptr<EventBufferBase> createEventBuffer(std::int32_t code, std::uint16_t capacity);

} // namespace engine
