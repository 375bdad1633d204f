// engine/graph/ActiveNoteSet.h — which notes of the 16 channels a note source has sounding: one bit per channel
// and key, channel-major, and a counter that some owners keep beside the bits for notes they track elsewhere. The
// note lanes, their chains, the tracks and the device chains all ask the same question of it (hasActiveNotes).
// Plain data of the thread that owns it.
#pragma once

#include <cstdint>

namespace engine {

struct ActiveNoteSet {
    static constexpr std::uint32_t CHANNELS = 16;
    static constexpr std::uint32_t KEYS = 128;

    /// Bit key % 64 of word key / 64 of the channel's row.
    std::uint64_t bits[CHANNELS][KEYS / 64] = {};
    std::uint16_t counter = 0;

    /// channel below 16 and key below 128: the caller checks what it got from outside.
    bool contains(std::uint32_t channel, std::uint32_t key) const noexcept
    {
        return (bits[channel][key >> 6] >> (key & 63) & 1u) != 0;
    }
    void add(std::uint32_t channel, std::uint32_t key) noexcept { bits[channel][key >> 6] |= bit(key); }
    void remove(std::uint32_t channel, std::uint32_t key) noexcept { bits[channel][key >> 6] &= ~bit(key); }
    /// The bits and the counter: an owner never clears one without the other.
    void clear() noexcept { *this = ActiveNoteSet{}; }

private:
    static constexpr std::uint64_t bit(std::uint32_t key) noexcept { return std::uint64_t{1} << (key & 63); }
};

/// Whether anything sounds: the counter is not 0 or a bit is set.
inline bool hasActiveNotes(const ActiveNoteSet& set) noexcept
{
    std::uint64_t any = set.counter;
    for (const auto& row : set.bits) {
        for (const std::uint64_t word : row) {
            any |= word;
        }
    }
    return any != 0;
}

} // namespace engine
