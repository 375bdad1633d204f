// engine/routing/NoteStreams.h — what the routing does to note streams it puts together: the time order of a
// stream merged from several, the release of the notes a stream left sounding, and the keys held on a channel.
//
// Audio thread, on the stream's own buffer.
#pragma once

#include "engine/graph/ActiveNoteSet.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <bit>
#include <cstdint>

namespace kst::core {

using NoteStream = engine::EventBuffer<engine::NoteEvent>;

/// The velocity of the note offs that release held notes.
constexpr float RELEASE_VELOCITY = 0.5f;

/// A MIDI channel read from a setting or an event: 0 to 15 as it is, anything else −1 (every channel).
constexpr std::int32_t channelOrAll(std::int32_t channel) noexcept
{
    return channel >= 0 && channel < 16 ? channel : -1;
}

/// Whether key names one of the 128 keys a held set has: keys come from outside the engine.
constexpr bool isNoteKey(std::int32_t key) noexcept
{
    return key >= 0 && key < 128;
}

/// The note buffer an outport resolves to, following its forwarding; null for none or for records of another size.
inline const NoteStream* noteStreamOf(const engine::Outport* outport) noexcept
{
    const auto* buffer = outport != nullptr ? static_cast<const engine::EventBufferBase*>(outport->findBuffer())
                                            : nullptr;
    return buffer != nullptr && buffer->getElementSize() == sizeof(engine::NoteEvent)
               ? static_cast<const NoteStream*>(buffer)
               : nullptr;
}

/// Sorts by time, stably (an event moves before another only when its time is strictly smaller), in place and
/// without allocation.
void sortNotesByTime(NoteStream& notes) noexcept;

/// Appends a note off at time 0 with RELEASE_VELOCITY for every note of held, channel by channel and key by key;
/// what the full buffer drops is counted there.
void appendReleases(const engine::ActiveNoteSet& held, NoteStream& notes) noexcept;

/// Calls visit(key) for every key held on channel (below 16), lowest first.
template <typename Visit>
void forEachHeldKey(const engine::ActiveNoteSet& held, std::uint32_t channel, Visit visit)
{
    for (std::uint32_t word = 0; word < engine::ActiveNoteSet::KEYS / 64; ++word) {
        for (std::uint64_t bits = held.bits[channel][word]; bits != 0; bits &= bits - 1) {
            visit(static_cast<std::int32_t>(word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits))));
        }
    }
}

} // namespace kst::core
