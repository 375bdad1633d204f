/*
 * Keeps the settings node's entries in step with the list of inport connections and passes the
 * effects of a change outwards. A list edit goes to the base, then as a message to the settings
 * node, then through notifyOwner to an owning atom and the root generic module's node. A change
 * within a connection skips the atom and goes straight to the rebuild request. Node construction
 * and update messages both read a connection through entryOf, so they describe it in the same way.
 */
#include "engine/model/core/ComponentSettings.h"

#include "engine/model/core/Atom.h"
#include "engine/model/core/Component.h"
#include "engine/model/core/InportConnection.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/RootGenericModule.h"

#include "engine/node/ComponentSettingsNode.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/OperationArgumentException.h"

#include "base/core/String.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace kst::core {

namespace {

ComponentSettingsNode::Entry entryOf(const InportConnection& connection)
{
    // Takes the source's node as it stands and makes none, so the order in which nodes are made
    // decides whether the entry has a source.
    const auto* source = dynamic_cast<const EngineObject*>(connection.getProcessableSourceComponent());
    return {source != nullptr ? source->getNode() : nullptr, connection.getEngineOutportIndex(),
            static_cast<std::uint8_t>(connection.getHighQuality() ? 1 : 0), connection.getUnconnectedValue()};
}

} // namespace

void ComponentSettings::setIsEffectivelyPolyphonic(bool value)
{
    // Has to come before the voice count is sent, because that count is computed from the stored
    // flag: with the old value, a switch to polyphonic would still send 1.
    ComponentSettingsBase::setIsEffectivelyPolyphonic(value);
    if (auto* component = dynamic_cast<Component*>(getOwner())) {
        component->onPolyphonyChanged(value);
        component->sendVoiceCountToNode();
    }
    sendToNodeIfAny(*this, ComponentSettingsNode::POLYPHONY_MESSAGE,
                    [&](engine::Arguments& arguments) { arguments.addBool(value); });
}

EngineObjectNode* ComponentSettings::instantiateNode()
{
    const std::size_t count = getInportConnectionsCount();
    // The unique_ptr frees the node if appending an entry throws; release() at the end passes
    // ownership to the caller.
    auto node = std::make_unique<ComponentSettingsNode>(this, getIsEffectivelyPolyphonic(), count);
    for (std::size_t index = 0; index < count; ++index) {
        if (const auto* connection = dynamic_cast<const InportConnection*>(getInportConnectionsItem(index))) {
            node->appendEntry(entryOf(*connection));
        }
    }
    return node.release();
}

void ComponentSettings::addConnectionRecord(engine::Arguments& arguments, const InportConnection& connection,
                                            std::size_t index)
{
    const ComponentSettingsNode::Entry entry = entryOf(connection);
    // Insertion and change messages share this layout, so reordering the values here affects the
    // reading of both.
    arguments.addInt32(static_cast<std::int32_t>(index));
    arguments.addEngineObject(entry.source);
    arguments.addInt32(entry.outportIndex);
    arguments.addBool(entry.highQuality != 0);
    arguments.addDouble(entry.unconnectedValue);
}

void ComponentSettings::insertIntoInportConnections(orrery::core::ModelObject* item, std::size_t index)
{
    ComponentSettingsBase::insertIntoInportConnections(item, index);
    const auto* connection = dynamic_cast<const InportConnection*>(item);
    if (connection != nullptr) {
        sendToNodeIfAny(*this, ComponentSettingsNode::CONNECTION_INSERTED_MESSAGE, [&](engine::Arguments& arguments) {
            addConnectionRecord(arguments, *connection, index);
            // The count already includes the new connection: with three before the insertion, 4 is
            // passed here.
            addListRoomIfGrowing<ComponentSettingsNode::Entry>(arguments, ComponentSettingsNode::RESERVED_ENTRIES,
                                                               getInportConnectionsCount());
        });
    }
    notifyOwner();
}

void ComponentSettings::removeFromInportConnections(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // Tested before the base shrinks the list. Removing index 2 of three leaves two, and a later
    // test of 2 < 2 would take the removed connection for absent.
    const bool present = index < getInportConnectionsCount();
    ComponentSettingsBase::removeFromInportConnections(item, index, deleted);
    if (!present) {
        // Nothing was removed, so there is nothing for the node or the owner to follow.
        return;
    }
    sendToNodeIfAny(*this, ComponentSettingsNode::CONNECTION_REMOVED_MESSAGE,
                    [&](engine::Arguments& arguments) { arguments.addInt32(static_cast<std::int32_t>(index)); });
    notifyOwner();
}

void ComponentSettings::removeAllInportConnections()
{
    if (getInportConnectionsCount() > 0) {
        ComponentSettingsBase::removeAllInportConnections();
    }
    sendToNodeIfAny(*this, ComponentSettingsNode::CONNECTIONS_CLEARED_MESSAGE, [](engine::Arguments&) {});
    notifyOwner();
}

void ComponentSettings::inportConnectionChanged(InportConnection* connection)
{
    // Refused before anything is sent, since the record below dereferences the connection.
    if (connection == nullptr) {
        using base::core::String;
        const String name(ComponentSettingsClass::InportConnectionChangedOperationDefinition::NAME);
        throw orrery::core::OperationArgumentException(String("The operation ") + name +
                                                       String(" needs the connection that changed"));
    }
    sendToNodeIfAny(*this, ComponentSettingsNode::CONNECTION_CHANGED_MESSAGE, [&](engine::Arguments& arguments) {
        addConnectionRecord(arguments, *connection, indexOfInportConnections(connection));
    });
    // Called directly and not through notifyOwner, so an owning atom does not resend its settings
    // and the request does not depend on the owner being a component.
    requestGraphRebuild();
}

void ComponentSettings::notifyOwner()
{
    auto* component = dynamic_cast<Component*>(getOwner());
    // Without a component as owner, the list change causes no rebuild request either.
    if (component == nullptr) {
        return;
    }
    if (auto* atom = dynamic_cast<Atom*>(component)) {
        atom->sendSettingsToNode();
    }
    requestGraphRebuild();
}

void ComponentSettings::requestGraphRebuild()
{
    // The walk starts at the owner of these settings, so settings that a root generic module owns
    // find that very module.
    if (const RootGenericModule* module = findRootGenericModule(*this)) {
        sendToNodeIfAny(*module, REBUILD_GRAPH_MESSAGE, [](engine::Arguments&) {});
    }
}

} // namespace kst::core
