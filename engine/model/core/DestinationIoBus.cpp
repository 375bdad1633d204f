#include "engine/model/core/DestinationIoBus.h"

#include "engine/model/core/NodeMessage.h"

#include "base/core/Assert.h"

#include <cstdlib>
#include <new>

namespace kst::core {

std::size_t DestinationIoBus::sourceListCapacity(std::size_t count) noexcept
{
    std::size_t capacity = RESERVED_SOURCES;
    while (capacity < count) {
        capacity *= 2;
    }
    return capacity;
}

void DestinationIoBus::insertIntoSources(orrery::core::ModelObject* item, std::size_t index)
{
    DestinationIoBusBase::insertIntoSources(item, index);
    sendToNodeIfAny(*this, SOURCE_INSERTED_MESSAGE, [&](engine::Arguments& arguments) {
        EngineObjectNode* source = nodeOf(item);
        BASE_ASSERT(source != nullptr, "node != nullptr");
        arguments.addInt32(static_cast<std::int32_t>(index));
        arguments.addEngineObject(source);
        const std::size_t count = getSourcesCount();
        const std::size_t capacity = sourceListCapacity(count);
        if (capacity > sourceListCapacity(count - 1)) {
            void* room = std::malloc(capacity * sizeof(EngineObjectNode*));
            if (room == nullptr) {
                throw std::bad_alloc();
            }
            arguments.addInt32(static_cast<std::int32_t>(capacity));
            arguments.addOwnedBlock(room);
        }
    });
}

void DestinationIoBus::removeFromSources(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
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
