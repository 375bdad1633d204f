/*
 * Gathers the notes of several chains into one event buffer, ordered by frame. runAndTake runs a
 * chain and keeps a pointer to its note buffer, not a copy, so the buffers must stay alive and
 * unchanged until mergeInto has read them. The free functions beside it treat a missing outport
 * and a missing buffer alike, as null.
 */
#include "engine/devices/NoteOutputMerge.h"

#include "engine/devices/NestedDeviceChainNode.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>

namespace kst::core {

const engine::EventBuffer<engine::NoteEvent>* presentNoteEvents(const engine::Outport* notes) noexcept
{
    const auto* events =
        notes != nullptr ? static_cast<const engine::EventBuffer<engine::NoteEvent>*>(notes->findBuffer()) : nullptr;
    return events != nullptr && events->getCount() != 0 ? events : nullptr;
}

bool isRoutableNote(const engine::NoteEvent& event) noexcept
{
    return event.eventType == engine::NoteEvent::WRAPPED_MIDI_EVENT || (event.key >= 0 && event.key < 128);
}

void appendNoteEvents(const engine::EventBuffer<engine::NoteEvent>* from,
                      engine::EventBuffer<engine::NoteEvent>& to) noexcept
{
    for (std::uint32_t index = 0; from != nullptr && index < from->getCount(); ++index) {
        to.add((*from)[index]);
    }
}

std::unique_ptr<engine::EventOutport> newMergedNoteOutport()
{
    return std::make_unique<engine::EventOutport>(engine::createEventBuffer(engine::NOTE_PORT_CODE, 64));
}

engine::EventBuffer<engine::NoteEvent>* emptiedNoteEvents(engine::EventOutport* outport) noexcept
{
    engine::EventBuffer<engine::NoteEvent>* events =
        outport != nullptr ? outport->getEvents<engine::NoteEvent>() : nullptr;
    if (events != nullptr) {
        events->clear();
    }
    return events;
}

bool NoteOutputMerge::runAndTake(NestedDeviceChainNode& chain, const engine::Context* context)
{
    const engine::ProcessableAndProcessFunc& run = chain.getProcessFunc();
    // A chain without a process function contributes nothing, not even the input notes its note
    // proxy passes through while it sleeps.
    if (run.isNull()) {
        return false;
    }
    run(context);
    // Looked up after the run, since an output is taken only if it holds events at this moment.
    take(presentNoteEvents(chain.getOutport(NestedDeviceChainNode::NOTE_PORT)));
    return true;
}

void NoteOutputMerge::mergeInto(engine::EventBuffer<engine::NoteEvent>& into, std::uint32_t frames) const noexcept
{
    std::array<std::uint16_t, MAX_OUTPUTS> positions;
    // Only the first mCount places are set; the loops below read no others.
    std::fill_n(positions.begin(), mCount, std::uint16_t{0});
    // The frames where no output has an event are skipped: the outcome is that of a walk over every frame.
    std::int64_t frame = 0;
    // With 512 frames, output A at times 0 and 2560 and output B at 2570, the first pass adds A's
    // event of frame 0 and jumps to frame 10, where A's second event and then B's are added; next
    // then stays 512 and the loop ends. Within a frame the order taken decides, not the lower 8
    // bits of the time.
    while (frame < static_cast<std::int64_t>(frames)) {
        std::int64_t next = frames;
        for (std::size_t output = 0; output < mCount; ++output) {
            const engine::EventBuffer<engine::NoteEvent>& events = *mOutputs[output];
            const std::uint16_t count = events.getCount();
            std::uint16_t position = positions[output];
            while (position < count && (events[position].time >> 8) == frame) {
                into.add(events[position]);
                ++position;
            }
            // The events of this frame are used up, so the one waiting here lies either ahead or
            // behind. Only one ahead may set next, which keeps next above frame and the loop
            // moving.
            if (position < count) {
                const std::int64_t later = events[position].time >> 8;
                if (later > frame) {
                    next = std::min(next, later);
                } else {
                    position = count;   // a frame already passed: the rest of this output stays behind
                }
            }
            positions[output] = position;
        }
        frame = next;
    }
}

} // namespace kst::core
