/*
 * Each edit changes the document's list through the base class first, then tells the node if the
 * bus has one, so both lists go through the same edits in the same order.
 */
#include "engine/model/core/DestinationIoBus.h"

#include "engine/model/core/NodeMessage.h"

#include "base/core/Assert.h"


namespace kst::core {

std::size_t DestinationIoBus::sourceListCapacity(std::size_t count) noexcept
{
    return listRoomFor(RESERVED_SOURCES, count);
}

void DestinationIoBus::insertIntoSources(orrery::core::ModelObject* item, std::size_t index)
{
    DestinationIoBusBase::insertIntoSources(item, index);
    sendToNodeIfAny(*this, SOURCE_INSERTED_MESSAGE, [&](engine::Arguments& arguments) {
        EngineObjectNode* source = nodeOf(item);
        BASE_ASSERT(source != nullptr, "node != nullptr");
        arguments.addInt32(static_cast<std::int32_t>(index));
        arguments.addEngineObject(source);
        // Counted after the insertion, so the new source is included: a 65th source outgrows the
        // 64 reserved places and brings an array of 128.
        addListRoomIfGrowing<EngineObjectNode*>(arguments, RESERVED_SOURCES, getSourcesCount());
    });
}

void DestinationIoBus::removeFromSources(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // Looked up before the base call, which may release the object. An index past the end falls
    // back on item.
    orrery::core::ModelObject* removed = index < getSourcesCount() ? getSourcesItem(index) : item;
    auto* source = dynamic_cast<EngineObject*>(removed);
    EngineObjectNode* node = source != nullptr ? source->getNode() : nullptr;
    DestinationIoBusBase::removeFromSources(item, index, deleted);
    sendToNodeIfAny(*this, SOURCE_REMOVED_MESSAGE, [&](engine::Arguments& arguments) {
        arguments.addInt32(static_cast<std::int32_t>(index));
        arguments.addEngineObject(node);
    });
}

void DestinationIoBus::removeAllSources()
{
    DestinationIoBusBase::removeAllSources();
    sendToNodeIfAny(*this, SOURCES_CLEARED_MESSAGE, [](engine::Arguments&) {});
}

} // namespace kst::core
