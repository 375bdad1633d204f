// engine/devices/NoteOutputMerge.h — the one block's merge of the note outputs of a container's chains into the
// container's own note output, frame by frame: for each frame, the events of that frame of each taken output in the
// order the outputs were taken (chain order), each output keeping its place from frame to frame. An output's events
// are forwarded only while they come in frame order within the block: from its first event whose frame the merge
// has already passed (or that lies before the block) on, nothing more of it is forwarded, and events past the
// block's last frame never are. Frames are event times shifted right by 8 bits (times count 1/256 frames).
//
// Beside it, what the note devices share about their inputs: the events an input holds, which of them may be
// routed, the pass-through without chains and the merge's outport.
//
// The merge lives on the audio thread's stack for one block and allocates nothing: the taken outputs and their
// places are arrays with room for every chain a container holds; appending to a full output drops and counts.
#pragma once

#include "engine/model/core/MultiNestedDeviceChainContainer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {
struct Context;
class EventOutport;
class Outport;
template <typename T>
class EventBuffer;
struct NoteEvent;
}

namespace kst::core {

class NestedDeviceChainNode;

/// Whether a note device may route the event: a wrapped message may carry any key, every other event names a
/// note, and one from outside may name a key no note has (outside 0 to 127), which must reach no chain.
bool isRoutableNote(const engine::NoteEvent& event) noexcept;
/// The note events an outport's buffer holds; null when it is unconnected, has no buffer or holds none.
const engine::EventBuffer<engine::NoteEvent>* presentNoteEvents(const engine::Outport* notes) noexcept;
/// Appends every event of from (none for null) to to, in order: the pass-through of a container without chains.
void appendNoteEvents(const engine::EventBuffer<engine::NoteEvent>* from,
                      engine::EventBuffer<engine::NoteEvent>& to) noexcept;
/// The outport a merge fills, with room for 64 events. Document thread. Throws std::bad_alloc.
std::unique_ptr<engine::EventOutport> newMergedNoteOutport();
/// The outport's note events, emptied; null for no outport.
engine::EventBuffer<engine::NoteEvent>* emptiedNoteEvents(engine::EventOutport* outport) noexcept;

class NoteOutputMerge {
public:
    /// The most outputs one merge takes: every chain a container holds.
    static constexpr std::size_t MAX_OUTPUTS = MultiNestedDeviceChainContainer::MAX_NESTED_DEVICE_CHAINS;

    /// The next output in merge order; null and those past MAX_OUTPUTS are left out.
    void take(const engine::EventBuffer<engine::NoteEvent>* output) noexcept
    {
        if (output != nullptr && mCount < MAX_OUTPUTS) {
            mOutputs[mCount++] = output;
        }
    }
    std::size_t getCount() const noexcept { return mCount; }
    /// Runs chain when it has a process function and takes its note output; whether it ran.
    bool runAndTake(NestedDeviceChainNode& chain, const engine::Context* context);

    /// Appends the taken outputs' events for frames 0 to frames − 1 to into, as the header says.
    void mergeInto(engine::EventBuffer<engine::NoteEvent>& into, std::uint32_t frames) const noexcept;

private:
    std::array<const engine::EventBuffer<engine::NoteEvent>*, MAX_OUTPUTS> mOutputs;
    std::size_t mCount = 0;
};

} // namespace kst::core
