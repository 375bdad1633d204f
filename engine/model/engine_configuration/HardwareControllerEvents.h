// engine/model/engine_configuration/HardwareControllerEvents.h — a movement of a hardware control as the engine
// passes it on: from the front end's edits and from MIDI to the project's audio thread, and from MIDI back to the
// front end. Each path is a ring of fixed records that one writer at a time fills and one reader drains.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kst::engine_configuration {

struct HardwareControllerEvent {
    enum Kind : std::int32_t {
        BEGIN_TOUCH = 0,
        END_TOUCH = 1,
        BUTTON_PRESSED = 2,
        BUTTON_RELEASED = 3,
        ABSOLUTE_VALUE = 4,
        RELATIVE_ADJUSTMENT = 5,
    };

    std::int32_t kind;
    /// The object id of the controller that holds the control.
    std::int32_t controllerId;
    /// A top byte of 0: the index in the controller's "hardware_controls"; else a manually mapped control's id.
    std::int64_t controlId;
    /// ns on the host clock.
    std::int64_t timeNs;
    /// The position (0..1), the relative amount or the pressure; not meaningful for touches.
    double value;
};
static_assert(sizeof(HardwareControllerEvent) == 32);

/// 1,024 records. Writers are serialised by their caller; one reader. A full ring drops the new event and counts
/// it, so that unread events are never overwritten. Realtime-safe: yes (no lock, no allocation).
class HardwareControllerEventRing {
public:
    static constexpr std::uint32_t CAPACITY = 1024;

    /// false, and counted, when the ring is full.
    bool write(const HardwareControllerEvent& event) noexcept
    {
        const std::uint32_t position = mWrite.load(std::memory_order_relaxed);
        const std::uint32_t next = (position + 1) % CAPACITY;
        // The acquire pairs with the reader's release: the slot it freed is not read any more.
        if (next == mRead.load(std::memory_order_acquire)) {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        mEvents[position] = event;
        mWrite.store(next, std::memory_order_release);   // pairs with the acquire in read
        return true;
    }

    /// The oldest unread event into event; false when there is none.
    bool read(HardwareControllerEvent& event) noexcept
    {
        const std::uint32_t position = mRead.load(std::memory_order_relaxed);
        if (position == mWrite.load(std::memory_order_acquire)) {   // pairs with the release in write
            return false;
        }
        event = mEvents[position];
        mRead.store((position + 1) % CAPACITY, std::memory_order_release);   // pairs with the acquire in write
        return true;
    }

    /// The oldest unread event, left in the ring until drop; null when there is none. Reader only.
    const HardwareControllerEvent* peek() const noexcept
    {
        const std::uint32_t position = mRead.load(std::memory_order_relaxed);
        if (position == mWrite.load(std::memory_order_acquire)) {   // pairs with the release in write
            return nullptr;
        }
        return &mEvents[position];
    }
    /// Lets the event peek answered go. Reader only, after peek answered one.
    void drop() noexcept
    {
        const std::uint32_t position = mRead.load(std::memory_order_relaxed);
        mRead.store((position + 1) % CAPACITY, std::memory_order_release);   // pairs with the acquire in write
    }

    /// Events dropped because the ring was full. Thread-safe: yes.
    std::uint64_t getDroppedCount() const noexcept { return mDropped.load(std::memory_order_relaxed); }

private:
    std::array<HardwareControllerEvent, CAPACITY> mEvents{};
    std::atomic<std::uint32_t> mRead{0};
    std::atomic<std::uint32_t> mWrite{0};
    std::atomic<std::uint64_t> mDropped{0};
};

} // namespace kst::engine_configuration
