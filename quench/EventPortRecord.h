// quench/EventPortRecord.h — one event port as compiled Quench code sees it. The front end's code generator reads
// and writes these records at fixed offsets, so the layout is an external interface: 40 bytes, little-endian,
// natural alignment. The arrays of records belong to the Quench atom's processor, which fills them before each
// call and reads the counts back after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quench {

struct EventPortRecord {
    /// Doubles the record's capacity, moving the engine's event buffer storage to a new block (contents kept),
    /// and returns the new data pointer; compiled code calls it when an event output is full.
    using GrowFunc = void* (*)(EventPortRecord* record);

    /// count events of elementSize bytes each; null for an unconnected event input.
    void* data;
    /// Null for event inputs.
    GrowFunc grow;
    /// The engine's event buffer behind an event output; opaque to compiled code, null for event inputs.
    void* buffer;
    std::int32_t count;
    std::int32_t capacity;
    std::int32_t elementSize;
    std::int32_t padding;
};

static_assert(std::is_standard_layout_v<EventPortRecord>);
static_assert(sizeof(EventPortRecord) == 40);
static_assert(offsetof(EventPortRecord, data) == 0);
static_assert(offsetof(EventPortRecord, grow) == 8);
static_assert(offsetof(EventPortRecord, buffer) == 16);
static_assert(offsetof(EventPortRecord, count) == 24);
static_assert(offsetof(EventPortRecord, capacity) == 28);
static_assert(offsetof(EventPortRecord, elementSize) == 32);

} // namespace quench
