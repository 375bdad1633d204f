// engine/model/core/NoteClipEvent.h — an audio or note clip in a timeline or a launcher slot: its fade events,
// which the front end prepares as packed 40-byte records, reach the clip's node as a block the node takes over.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/NoteClipEventBase.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::core {

class NoteClipEvent : public NoteClipEventBase {
public:
    /// Message to the node: the clip's fade events. Value 0 is a block from malloc (an owned block, null for no
    /// records) of whole records copied as the front end wrote them, value 1 their count (int32). The node takes
    /// the block over with Arguments::exchangeOwnedBlock; a message that no node takes frees it with its record.
    static constexpr std::uint32_t FADE_EVENTS_MESSAGE = 8;
    /// The size of one fade-event record in bytes.
    static constexpr std::size_t FADE_EVENT_SIZE = 40;

    using NoteClipEventBase::NoteClipEventBase;

    /// Keeps every byte from the front end, replacing the stored ones when the length or a byte differs, then
    /// sends the node the whole records, changed or not. A trailing part shorter than a record stays in the
    /// document alone.
    void setEngineClipFadeEvents(const std::vector<std::uint8_t>& value) override;
};

} // namespace kst::core
