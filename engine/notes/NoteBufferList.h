// engine/notes/NoteBufferList.h — the note buffers whose events the MIDI-OMNI source merges in one block: the
// computer keyboard's output, the on-screen keyboard's, then those of the merged control-script sources. Its room
// is fixed, so filling it never allocates; a buffer beyond it is left out of that block's merge and counted.
// The buffers are not owned and must stay valid until the merge. Audio thread only.
#pragma once

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kst::core {

class NoteBufferList {
public:
    static constexpr std::size_t CAPACITY = 1024;

    /// Empties the list for a new block; the count of buffers left out stays.
    void clear() noexcept { mCount = 0; }
    /// Lists the buffer; false, and the buffer counted as left out, when the list is full.
    bool add(const engine::EventBuffer<engine::NoteEvent>& buffer) noexcept
    {
        if (mCount == CAPACITY) {
            ++mLeftOutCount;
            return false;
        }
        mBuffers[mCount++] = &buffer;
        return true;
    }

    const engine::EventBuffer<engine::NoteEvent>* const* data() const noexcept { return mBuffers.data(); }
    std::size_t size() const noexcept { return mCount; }
    /// Buffers left out because the list was full, since the list was made.
    std::uint64_t getLeftOutCount() const noexcept { return mLeftOutCount; }

private:
    std::array<const engine::EventBuffer<engine::NoteEvent>*, CAPACITY> mBuffers{};
    std::size_t mCount = 0;
    std::uint64_t mLeftOutCount = 0;
};

} // namespace kst::core
