// engine/model/core/RootGenericModule.h — the generic module at the top of a device's graph. Its
// "components_to_execute" refer to components held in its modules' child lists; their existing nodes are child
// list 3 of its node, the list that the node executes. Its sleep settings and processing strategy reach the node
// as messages 2, 3 and 6 on every store from the front end (the schema's message marks), the same value included.
//
// Document thread only.
#pragma once

#include "engine/model/core/RootGenericModuleBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class RootGenericModule : public RootGenericModuleBase {
public:
    static constexpr std::uint32_t COMPONENTS_TO_EXECUTE_LIST = 3;
    /// No values: the node wakes from its sleep.
    static constexpr std::uint32_t WAKE_UP_MESSAGE = 1;

    using RootGenericModuleBase::RootGenericModuleBase;

    /// The voices that the module's polyphonic components run; device contents answer their "allocated_voices".
    virtual std::int32_t getAllocatedVoices() const { return 1; }

    /// The base's insertion; then the component sends its voice count, and its node, when it has one, joins list
    /// 3 at index. No node is made here: the component has its node as a child of one of the modules.
    void insertIntoComponentsToExecute(orrery::core::ModelObject* item, std::size_t index) override;
    /// The removal from list 3 first, then the base's.
    void removeFromComponentsToExecute(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    /// The clearing of list 3, also of an empty list, then the base's emptying of a list that holds items.
    void removeAllComponentsToExecute() override;

    /// Wakes the node; nothing without one.
    void doWakeUp() override;

protected:
    /// List 3 follows "components_to_execute".
    orrery::core::ModelObject* getNodeListItem(std::uint32_t childList, std::size_t index) const override;
};

} // namespace kst::core
