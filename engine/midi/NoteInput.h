// engine/midi/NoteInput.h — a control-surface note input: a filtered view of one MIDI input whose messages go,
// translated, to its slot of the NoteInputRing. The provider makes and configures it; MIDI dispatch reads its
// filters and tables and keeps its held keys, all under the MIDI input lock.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

class NoteInput {
public:
    /// A message m matches when (m XOR value) AND mask is 0.
    struct Filter {
        std::int32_t mask = 0;
        std::int32_t value = 0;
    };

    /// A key table maps each key to a key 0..127 or to -1 (dropped); a velocity table maps to 0..127.
    using Table = std::array<std::int8_t, 128>;

    static constexpr std::int32_t CHANNEL_COUNT = 16;
    /// Per-note expression mode off; 0 and 15 turn it on for the lower and upper zone.
    static constexpr std::int32_t NO_MASTER_CHANNEL = -1;
    static constexpr std::int32_t DEFAULT_PITCH_BEND_RANGE = 48;

    /// Expression tags in bits 24-31 of a translated word.
    static constexpr std::int32_t PITCH_OFFSET_TAG = 0x01000000;
    static constexpr std::int32_t TIMBRE_TAG = 0x04000000;
    static constexpr std::int32_t PRESSURE_TAG = 0x05000000;

    /// id: the note input's id from the front end, which selects its ring slot when 0..511.
    explicit NoteInput(std::int32_t id) : mId(id) {}

    std::int32_t getId() const noexcept { return mId; }

    /// The first filter that the message matches, or null; with no filters nothing matches.
    const Filter* findFilter(std::int32_t message) const noexcept;
    /// The translated message, or -1 to drop it. A timbre-key control change on a per-note channel is
    /// remembered for that channel's later timbre messages, hence not const. Realtime-safe: yes.
    std::int32_t translate(std::int32_t message) noexcept
    {
        // The common input translates nothing: decided where dispatch calls, before anything is taken apart.
        if (mKeyTable == nullptr && mVelocityTable == nullptr && mMasterChannel == NO_MASTER_CHANNEL &&
            (message & 0xF0) != POLY_PRESSURE) {
            return message;
        }
        return translateFully(message);
    }

    void setFilters(std::vector<Filter> filters) { mFilters = std::move(filters); }
    bool consumesEvents() const noexcept { return mConsumesEvents; }
    void setConsumesEvents(bool consumes) noexcept { mConsumesEvents = consumes; }
    /// The keys whose note on went through and whose note off has not; one bit per translated key.
    std::bitset<128>& heldKeys() noexcept { return mHeldKeys; }

    /// Replaces the key table (null restores the identity; the caller has checked the entries) and returns
    /// the held keys it releases: those the old table sent elsewhere than the new one does. They leave the
    /// held keys; the caller writes their note offs.
    std::bitset<128> replaceKeyTable(std::unique_ptr<const Table> table) noexcept;
    /// Null restores the identity. The caller has checked the entries.
    void setKeyTable(std::unique_ptr<const Table> table) noexcept { mKeyTable = std::move(table); }
    const Table* getKeyTable() const noexcept { return mKeyTable.get(); }
    void setVelocityTable(std::unique_ptr<const Table> table) noexcept { mVelocityTable = std::move(table); }
    /// channel is taken modulo 16; the kind is used for modes 1 and 2, any other mode uses kind 1.
    void setPolyPressure(std::int32_t channel, std::int32_t mode, std::uint8_t kind) noexcept;
    void setPerNoteExpression(bool enabled, std::int32_t masterChannel, std::int32_t pitchBendRange) noexcept;

private:
    static constexpr std::int32_t POLY_PRESSURE = 0xA0;

    std::int32_t translateFully(std::int32_t message) noexcept;
    bool isPerNoteMember(std::int32_t channel) const noexcept;
    std::int32_t translatePerNote(std::int32_t status, std::int32_t channel, std::int32_t data1,
                                  std::int32_t data2) noexcept;

    const std::int32_t mId;
    std::unique_ptr<const Table> mKeyTable;
    std::unique_ptr<const Table> mVelocityTable;
    std::vector<Filter> mFilters;
    bool mConsumesEvents = true;
    std::bitset<128> mHeldKeys;
    std::array<std::int32_t, CHANNEL_COUNT> mPolyPressureModes{};
    std::int32_t mMasterChannel = NO_MASTER_CHANNEL;
    std::int32_t mPitchBendRange = DEFAULT_PITCH_BEND_RANGE;
    std::array<std::uint8_t, CHANNEL_COUNT> mPolyPressureKinds{};
    std::array<std::uint8_t, CHANNEL_COUNT> mTimbreKeys{};
};

} // namespace engine
