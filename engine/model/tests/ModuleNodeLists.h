// engine/model/tests/ModuleNodeLists.h — what the tests of generic modules share: proxy port components with a
// port of a class, the front end's insertion of an object's data into a list, and a node's child list set beside
// the nodes of a model list's items.
#pragma once

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/ProxyPortComponent.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/node/ComponentNodeWithChildren.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/GeneratedRelationships.h"
#include "orrery/core/ModelObject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::model_test {

/// A proxy port component of className with id whose port is a new port of portClass with id + 1, a signal port
/// with channels when they are given.
inline base::core::SmartPtr<orrery::core::ModelObject> newProxy(const char* className, std::int32_t id,
                                                                const char* portClass,
                                                                const orrery::core::EnumValue* channels = nullptr)
{
    base::core::SmartPtr<orrery::core::ModelObject> port = newBareCoreObject(schemaModel(), portClass, id + 1);
    if (channels != nullptr) {
        core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
            .setValueFromClient(*port, channels);
    }
    base::core::SmartPtr<orrery::core::ModelObject> proxy = newBareCoreObject(schemaModel(), className, id);
    orrery::core::replaceValue<core::ProxyPortComponentClass::PortRelationshipDefinition>(*proxy, port.get());
    return proxy;
}

/// The front end's insertion of item's data into the list listId of ownerId at index.
inline base::core::SmartPtr<orrery::core::ModelObject> insertionOfData(std::int32_t ownerId, std::int32_t listId,
                                                                 orrery::core::ModelObject& item, int index)
{
    return frontend::RecordBuilder("insert_item_from_JSON_data_change_request")
        .set("object_id", ownerId)
        .set("relationship_id", listId)
        .set("insert_index", index)
        .set("object_data", base::core::String(frontend::toJSONLine(item).c_str()))
        .build();
}

/// The nodes of the count items that item gives, in order, of those that have a node.
template <typename Item>
std::vector<const core::EngineObjectNode*> modelNodes(std::size_t count, Item item)
{
    std::vector<const core::EngineObjectNode*> nodes;
    for (std::size_t index = 0; index < count; ++index) {
        if (const core::EngineObjectNode* node = dynamic_cast<const core::EngineObject&>(*item(index)).getNode()) {
            nodes.push_back(node);
        }
    }
    return nodes;
}

/// The child list of node, empty when the node keeps no such list.
inline std::vector<const core::EngineObjectNode*> nodeList(const core::EngineObjectNode* node, std::uint32_t list)
{
    const auto* parent = dynamic_cast<const core::ComponentNodeWithChildren*>(node);
    const core::NodeChildContainerBase* container = parent != nullptr ? parent->getChildContainer(list) : nullptr;
    return container != nullptr ? std::vector<const core::EngineObjectNode*>(container->begin(), container->end())
                                : std::vector<const core::EngineObjectNode*>{};
}

} // namespace kst::model_test
