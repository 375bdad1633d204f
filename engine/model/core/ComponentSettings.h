// engine/model/core/ComponentSettings.h — the engine-level settings of a component: its inport wiring and two
// polyphony flags. The settings node mirrors the list of inport connections entry for entry; every change of the
// list also makes an owning atom resend its settings and asks the enclosing root generic module to rebuild its
// flat graph, as the wiring of its components changed. A connection's own members reach the node only when the
// front end says that the connection changed. Whether the component is effectively polyphonic decides its voice
// count, so a value from the front end makes the owning component recompute and send it, and reaches the
// settings object's own node.
#pragma once

#include "engine/model/core/ComponentSettingsBase.h"

#include <cstddef>
#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

class ComponentSettings : public ComponentSettingsBase {
public:
    /// No values: the root generic module's node re-evaluates its child components and rebuilds its flat graph.
    static constexpr std::uint32_t REBUILD_GRAPH_MESSAGE = 0;

    using ComponentSettingsBase::ComponentSettingsBase;

    /// Stores when it differs; then the owning component, when there is one, hears of it and sends its voice
    /// count, and the node, when there is one, gets the value; both also for an unchanged value.
    void setIsEffectivelyPolyphonic(bool value) override;

    /// The settings node, with an entry per connection in list order and the current polyphony.
    EngineObjectNode* instantiateNode() override;

    /// The base's insertion, then the connection's record to the node, then the owner's notifications.
    void insertIntoInportConnections(orrery::core::ModelObject* item, std::size_t index) override;
    /// The base's removal, then the index to the node, then the owner's notifications.
    void removeFromInportConnections(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    /// The base's emptying of a list that holds connections, then, empty or not, the clearing to the node and the
    /// owner's notifications.
    void removeAllInportConnections() override;

    /// The connection's current values to the node at its place in the list (the count when it is not in the
    /// list, which the node ignores), then the rebuild request to the root generic module. A missing connection
    /// is refused with an OperationArgumentException and changes nothing.
    void inportConnectionChanged(InportConnection* connection) override;

private:
    /// The record of message 0 and 3: the index, then the source's node (null when the source is empty or has
    /// no node yet), the outport index, the high-quality flag and the unconnected value.
    static void addConnectionRecord(engine::Arguments& arguments, const InportConnection& connection,
                                    std::size_t index);
    /// After a list change: an owning atom resends its settings, then the root generic module is told.
    void notifyOwner();
    /// The rebuild request to the nearest enclosing root generic module's node, when there is one.
    void requestGraphRebuild();
};

} // namespace kst::core
