// engine/node/ComponentSettingsNode.h — the node of a component's settings object: what the component's own node
// reads of its settings on the audio thread, the wiring of its inports (one entry per inport connection, in the
// settings object's list order) and whether it is effectively polyphonic. The component node that holds it
// deletes it with itself unless the settings object has queued its deletion through the node manager.
//
// The entries live in one block from malloc with room for roomFor(count) entries: the document thread hands a
// larger block with the insertion that needs it, and the node leaves its old block in that record, which the
// document thread frees, so that the audio thread neither allocates nor frees.
//
// Document thread while the node is built; audio thread once it is in the graph.
#pragma once

#include "engine/node/EngineObjectNode.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class ComponentSettingsNode : public EngineObjectNode {
public:
    /// int32 index, the source's node (or null), int32 outport index, bool high quality, double unconnected value;
    /// then, when the entries outgrow their room, int32 room and an owned block of that many entries.
    static constexpr std::uint32_t CONNECTION_INSERTED_MESSAGE = 0;
    /// int32 index.
    static constexpr std::uint32_t CONNECTION_REMOVED_MESSAGE = 1;
    /// No values.
    static constexpr std::uint32_t CONNECTIONS_CLEARED_MESSAGE = 2;
    /// The five values of an insertion: the entry at the index takes the four others. An index outside the
    /// entries is ignored: the front end may name a connection that is not in the list.
    static constexpr std::uint32_t CONNECTION_CHANGED_MESSAGE = 3;
    /// One bool: whether the component is effectively polyphonic.
    static constexpr std::uint32_t POLYPHONY_MESSAGE = 4;
    /// The room of a node made for few connections.
    static constexpr std::size_t RESERVED_ENTRIES = 8;

    struct Entry {
        /// Not owned; null while the source has no node.
        EngineObjectNode* source;
        std::int32_t outportIndex;
        std::uint8_t highQuality;
        double unconnectedValue;
    };

    /// The room that count entries get: RESERVED_ENTRIES, doubled until it holds them.
    static std::size_t roomFor(std::size_t count) noexcept;

    /// No entries, with room for roomFor(expectedEntries). Throws std::bad_alloc.
    ComponentSettingsNode(EngineObjectInterface* object, bool effectivelyPolyphonic, std::size_t expectedEntries = 0);
    ~ComponentSettingsNode() override;

    bool isEffectivelyPolyphonic() const noexcept { return mEffectivelyPolyphonic; }
    std::size_t getEntryCount() const noexcept { return mEntryCount; }
    std::size_t getRoom() const noexcept { return mRoom; }
    /// index below getEntryCount().
    const Entry& getEntry(std::size_t index) const noexcept { return mEntries[index]; }

    /// Document thread, while the node is built: appends entry within the room reserved at construction; beyond
    /// it a programming error (an assertion) that changes nothing.
    void appendEntry(const Entry& entry);

    /// Audio thread. A message without the values it carries, or an insertion or removal outside the entries,
    /// is a programming error (an assertion) and changes nothing.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    /// The entry of a connection record; false, with an assertion, when arguments do not hold one.
    static bool readConnection(const engine::Arguments* arguments, std::size_t& index, Entry& entry);
    /// Takes the larger block an insertion may carry, leaving the old block in the record.
    void takeRoom(engine::Arguments& arguments) noexcept;
    void insertEntry(std::size_t index, const Entry& entry);
    void removeEntry(std::size_t index);

    Entry* mEntries;
    std::size_t mRoom;
    std::size_t mEntryCount = 0;
    bool mEffectivelyPolyphonic;
};

} // namespace kst::core
