// engine/analysis/RecordAccess.h — what every analysis node does with its record and its inputs: fields stored
// into and loaded from a record the front end placed at any byte, the buffers of the connected outports, the key
// of a note event that may address a per-key field, and the node of a displayed object's helper held by the
// displaying node.
//
// Stores and loads run on the audio thread; holdHelperNodeOf on the document thread while a node is built.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class EngineSharedMemoryHelperNode;

// The front end places records at any byte: fields are copied, never accessed through a typed pointer.
template <typename T>
void storeField(void* record, std::size_t offset, T value) noexcept
{
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

template <typename T>
T loadField(const void* record, std::size_t offset) noexcept
{
    T value{};
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

inline const engine::AudioBuffer* audioOf(const engine::Outport* input) noexcept
{
    return input != nullptr ? static_cast<const engine::AudioBuffer*>(input->findBuffer()) : nullptr;
}

inline const engine::EventBufferBase* eventsOf(const engine::Outport* input) noexcept
{
    return input != nullptr ? static_cast<const engine::EventBufferBase*>(input->findBuffer()) : nullptr;
}

/// The input's note events; null without an input or for a buffer of other records.
inline const engine::EventBuffer<engine::NoteEvent>* noteEventsOf(const engine::Outport* input) noexcept
{
    const engine::EventBufferBase* events = eventsOf(input);
    return events != nullptr && events->getElementSize() == sizeof(engine::NoteEvent)
               ? static_cast<const engine::EventBuffer<engine::NoteEvent>*>(events)
               : nullptr;
}

/// The first sample of the input's buffer: the signal's current value; 0 without one.
inline float currentValueOf(const engine::Outport* input) noexcept
{
    const engine::AudioBuffer* buffer = audioOf(input);
    return buffer != nullptr ? buffer->getSamples()[0] : 0.0f;
}

/// Keys that address a per-key field.
constexpr std::int32_t NOTE_KEYS = 128;
/// A key outside the keyboard, of an event that is no wrapped MIDI message, breaks the note stream's contract.
constexpr std::int32_t NO_KEY = -1;

/// The event's key, or NO_KEY for one outside 0..127: a note-reading node skips and counts that event instead of
/// writing outside its per-key fields (getKey would only report it, from the audio thread).
inline std::int32_t keyOf(const engine::NoteEvent& event) noexcept
{
    return event.key >= 0 && event.key < NOTE_KEYS ? event.key : NO_KEY;
}

/// The node of helperObject, made on first use, with the record resolved for recordSize bytes; from here on the
/// caller's node holds it and deletes it with itself, the helper's own deletion leaving it there. Null, with an
/// error line, for a missing helper. Document thread.
EngineSharedMemoryHelperNode* holdHelperNodeOf(orrery::core::ModelObject* helperObject, std::size_t recordSize);

} // namespace kst::core
