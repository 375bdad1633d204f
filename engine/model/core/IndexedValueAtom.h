// engine/model/core/IndexedValueAtom.h — a value atom that chooses one item of its value type's list; the value
// is the chosen item's id. The node knows items by their place in the list: a value goes to it as the index of
// the first item with that id, and the node reports indexes, which become ids here. The front end says when the
// items changed, and the node then gets them all again.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/IndexedValueAtomBase.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kst::core {

class IndexedValueAtom : public IndexedValueAtomBase {
public:
    /// Message to the node: the value type's items, as their count (int32), their ids (an ItemIdList) and the
    /// index of the current value's item (int32, -1 when none has its id).
    static constexpr std::uint32_t ITEM_IDS_MESSAGE = 21;

    using IndexedValueAtomBase::IndexedValueAtomBase;

    /// Stores a value that differs, then sends the node its item's index (-1 when none has it), also unchanged.
    void setValue(std::int32_t value) override;
    /// The played and the engine's values come as item indexes; one outside the items (-1, or one the front end
    /// removed since) is ignored: nothing is reported or stored.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The processor of every voice, once the value nodes' module installed it.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The front end changed the value type's items: the node gets them all, with the current value's index.
    void invalidateValueType() override;

    /// The index of the first item whose id is itemId; -1 when none has it (or there is no value type).
    std::int32_t indexOfItemId(std::int32_t itemId) const;
    /// The id of the item at index; none outside the items.
    std::optional<std::int32_t> itemIdAt(std::int32_t index) const;
    /// The value type's item ids in item order; none without a value type.
    std::vector<std::int32_t> getItemIds() const;
};

} // namespace kst::core
