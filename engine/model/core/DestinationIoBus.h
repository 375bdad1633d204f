// engine/model/core/DestinationIoBus.h — the receiving end of the routing, audio or notes: a bus that the sources
// of its "sources" list feed. Its node keeps the nodes of those sources in the same order, told of every edit by
// messages 0 to 2. A node's list holds RESERVED_SOURCES sources without allocating; the edit that takes the list
// past its room carries a larger array made here, so that the audio thread never grows the list from the heap.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/DestinationIoBusBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class DestinationIoBus : public DestinationIoBusBase {
public:
    /// int32 index, engine object: the source's node (null when it makes none); int32 capacity and an owned
    /// array of that many node pointers when the list outgrows its room.
    static constexpr std::uint32_t SOURCE_INSERTED_MESSAGE = 0;
    /// int32 index, engine object: the removed source's node (null when it had none).
    static constexpr std::uint32_t SOURCE_REMOVED_MESSAGE = 1;
    /// No arguments: the list is emptied.
    static constexpr std::uint32_t SOURCES_CLEARED_MESSAGE = 2;
    /// Sources a node's list holds from the start.
    static constexpr std::size_t RESERVED_SOURCES = 64;

    /// The room of a node's list that holds count sources: RESERVED_SOURCES, doubled until count fits.
    static std::size_t sourceListCapacity(std::size_t count) noexcept;

    using DestinationIoBusBase::DestinationIoBusBase;

    /// The generated insertion, then, while the destination has a node, message 0 with the source's node, made
    /// first when missing (an assertion when the source makes none).
    void insertIntoSources(orrery::core::ModelObject* item, std::size_t index) override;
    /// The generated removal (reported, taken out, released), then message 1 with the index and its node.
    void removeFromSources(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    /// The generated emptying, reported when the list held anything, then always message 2.
    void removeAllSources() override;
};

} // namespace kst::core
