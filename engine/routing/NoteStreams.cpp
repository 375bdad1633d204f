/*
 * Puts merged note streams in time order and closes held notes, both directly in the stream's own
 * buffer.
 */
#include "engine/routing/NoteStreams.h"

namespace kst::core {

void sortNotesByTime(NoteStream& notes) noexcept
{
    // Insertion sort: the merged streams arrive sorted each, so the events mostly move a short way.
    const std::uint32_t count = notes.getCount();
    for (std::uint32_t index = 1; index < count; ++index) {
        if (notes[index].time >= notes[index - 1].time) {
            continue;
        }
        const engine::NoteEvent moving = notes[index];
        std::uint32_t place = index;
        // Times 0, 4, 6, 2 take 2 as moving, shift 6 and 4 up one place and set 2 down at index 1.
        for (; place > 0 && moving.time < notes[place - 1].time; --place) {
            notes[place] = notes[place - 1];
        }
        notes[place] = moving;
    }
}

void appendReleases(const engine::ActiveNoteSet& held, NoteStream& notes) noexcept
{
    for (std::uint32_t channel = 0; channel < engine::ActiveNoteSet::CHANNELS; ++channel) {
        forEachHeldKey(held, channel, [&](std::int32_t key) {
            // These land behind what the stream already holds, so a stream with later events needs
            // sortNotesByTime afterwards.
            notes.add(engine::NoteEvent(0, engine::NoteEvent::NOTE_OFF, static_cast<std::int32_t>(channel), key,
                                        RELEASE_VELOCITY));
        });
    }
}

} // namespace kst::core
