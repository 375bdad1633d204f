// engine/midi/NoteInput.h — a control-surface note input: a filtered view of one MIDI input whose messages go,
// translated, to its slot of the NoteInputRing. The provider makes and configures it; MIDI dispatch reads its
// filters and keeps its held keys, both under the MIDI input lock.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

namespace engine {

class NoteInput {
public:
    /// A message m matches when (m XOR value) AND mask is 0.
    struct Filter {
        std::int32_t mask = 0;
        std::int32_t value = 0;
    };

    /// id: the note input's id from the front end, which selects its ring slot when 0..511.
    explicit NoteInput(std::int32_t id) : mId(id) {}

    std::int32_t getId() const noexcept { return mId; }

    /// The first filter that the message matches, or null; with no filters nothing matches.
    const Filter* findFilter(std::int32_t message) const noexcept;
    /// The translated message, or -1 to drop it. Realtime-safe: yes.
    std::int32_t translate(std::int32_t message) const noexcept;

    void setFilters(std::vector<Filter> filters) { mFilters = std::move(filters); }
    bool consumesEvents() const noexcept { return mConsumesEvents; }
    void setConsumesEvents(bool consumes) noexcept { mConsumesEvents = consumes; }
    /// The keys whose note on went through and whose note off has not; one bit per translated key.
    std::bitset<128>& heldKeys() noexcept { return mHeldKeys; }

private:
    const std::int32_t mId;
    std::vector<Filter> mFilters;
    bool mConsumesEvents = true;
    std::bitset<128> mHeldKeys;
};

} // namespace engine
