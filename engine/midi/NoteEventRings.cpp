#include "engine/midi/NoteEventRings.h"

#include <cassert>

namespace engine {
namespace {

// Each word stands alone and nothing is published through it, so relaxed order is enough on both sides.
std::atomic<std::uint64_t> gMergeSet[NoteInputMergeSet::SIZE / 64];

} // namespace

// Made on first use (before main() in the engine), each whole: its writers and readers never allocate.
NoteEventRing& DirectNoteEventRing::get() noexcept
{
    static NoteEventRing ring;
    return ring;
}

NoteEventRing& ExpressiveNoteEventRing::get() noexcept
{
    static NoteEventRing ring;
    return ring;
}

void NoteInputMergeSet::set(std::int32_t id, bool merged) noexcept
{
    assert(id >= 0 && id < SIZE && "a merge-set id outside 0..511");
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    std::atomic<std::uint64_t>& word = gMergeSet[id / 64];
    merged ? word.fetch_or(bit, std::memory_order_relaxed) : word.fetch_and(~bit, std::memory_order_relaxed);
}

bool NoteInputMergeSet::contains(std::int32_t id) noexcept
{
    if (id < 0 || id >= SIZE) {
        return false;
    }
    return (gMergeSet[id / 64].load(std::memory_order_relaxed) >> (id % 64) & 1u) != 0;
}

} // namespace engine
