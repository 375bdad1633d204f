/*
 * Makes the record buffers that event ports use and does the parts of their work that are not
 * inlined. A port type code selects either a buffer typed by its record struct or an untyped one
 * that knows only a record size. Both share the base class's storage, count and capacity, so
 * appending and reading work alike on either. Storage is sized at construction and changes only
 * through reserve.
 */
#include "engine/graph/EventBuffer.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Assert.h"

#include <algorithm>

namespace engine {

namespace {

// Records of the sequencing and transport code, which owns their fields; until it defines them their buffers
// are untyped with the record size that the streams exchange.
constexpr std::uint16_t TIME_SIGNATURE_AUTOMATION_RECORD_SIZE = 40;
constexpr std::uint16_t SEQUENCER_NOTE_RECORD_SIZE = 96;
constexpr std::uint16_t TIME_SIGNATURE_RECORD_SIZE = 32;

template <typename T>
std::unique_ptr<EventBufferBase> typed(std::uint16_t capacity)
{
    return std::make_unique<EventBuffer<T>>(capacity);
}

// The result is a plain EventBufferBase, so it must not be cast to EventBuffer<T>; its records are
// reached through getRecord and appendRecord.
std::unique_ptr<EventBufferBase> untyped(std::uint32_t recordSize, std::uint16_t capacity)
{
    return std::make_unique<EventBufferBase>(static_cast<std::uint16_t>(recordSize), capacity);
}

} // namespace

EventBufferBase::EventBufferBase(std::uint16_t recordSize, std::uint16_t capacity)
    : mCapacity(capacity), mElementSize(recordSize)
{
    // Widened before multiplying, since two 16-bit factors can overflow int. With capacity 0
    // nothing is allocated, and the first append counts a drop.
    const std::size_t bytes = std::size_t{capacity} * recordSize;
    if (bytes != 0) {
        mData.resize(bytes);
    }
}

void EventBufferBase::refuseCountAboveCapacity(std::uint16_t count)
{
    BASE_ASSERT(count <= mCapacity, "An event buffer cannot hold more records than its capacity");
    mCount = std::min(count, mCapacity);
}

void EventBufferBase::reserve(std::uint16_t capacity)
{
    if (capacity <= mCapacity) {
        return;
    }
    // May throw, so the capacity is raised only afterwards: EventWriter catches bad_alloc and goes
    // on with the old capacity. Record pointers must be fetched again after growth.
    mData.resize(std::size_t{capacity} * mElementSize);
    mCapacity = capacity;
}

std::unique_ptr<EventBufferBase> createEventBuffer(std::int32_t code, std::uint16_t capacity)
{
    if (isGenericEventCode(code)) {
        // The payload follows the int32 time; records are whole 8-byte words.
        const std::uint32_t payload = static_cast<std::uint32_t>(code) & 0x7FFF;
        // Adds 4 bytes for the time, then rounds up to a multiple of 8: code 0x8008 has payload 8,
        // and 19 & ~7 gives 16. The largest payload, 32,767, gives 32,776, which still fits the
        // 16-bit record size.
        return untyped((payload + 4 + 7) & ~7u, capacity);
    }
    switch (code) {
    case 8: return typed<Event>(capacity);
    case 9: return typed<FloatEvent>(capacity);
    case 10: return typed<ArrayEvent<float, 2>>(capacity);
    case 11: return typed<MidiEvent>(capacity);
    case 12: return typed<NoteEvent>(capacity);
    case 13:
    case 25: return typed<IntEvent>(capacity);
    case 14: return typed<NoteTriggerEvent>(capacity);
    case 15: return typed<ArrayEvent<double, 2>>(capacity);
    case 16: return typed<ArrayEvent<double, 5>>(capacity);
    case 17: return typed<InterpolatedAutomationEvent<float>>(capacity);
    case 18: return typed<AutomationEvent<int>>(capacity);
    case 19: return typed<AutomationEvent<bool>>(capacity);
    case 20: return untyped(TIME_SIGNATURE_AUTOMATION_RECORD_SIZE, capacity);
    case 21:
    case 22: return typed<ClipEvent>(capacity);
    case 23: return untyped(SEQUENCER_NOTE_RECORD_SIZE, capacity);
    case 26: return typed<BoolEvent>(capacity);
    case 27: return typed<BiquadEvent>(capacity);
    case 28: return typed<PointerEvent<void>>(capacity);
    case 29: return untyped(TIME_SIGNATURE_RECORD_SIZE, capacity);
    default: return nullptr;
    }
}

} // namespace engine
