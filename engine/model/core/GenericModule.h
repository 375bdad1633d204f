// engine/model/core/GenericModule.h — a component that holds components: its child components, proxy in-ports and
// proxy out-ports are child lists 0, 1 and 2 of its node, edit for edit. An inserted child gets its node, made and
// initialised when it has none, before its add record; every removal and emptying queues its record before the
// model lets go of the item, so that no released node stays listed on the audio thread. A module without a node
// queues nothing: its node, made later, builds its lists from the model.
//
// Document thread only.
#pragma once

#include "engine/model/core/GenericModuleBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class GenericModule : public GenericModuleBase {
public:
    static constexpr std::uint32_t CHILD_COMPONENTS_LIST = 0;
    static constexpr std::uint32_t PROXY_IN_PORTS_LIST = 1;
    static constexpr std::uint32_t PROXY_OUT_PORTS_LIST = 2;

    using GenericModuleBase::GenericModuleBase;

    void insertIntoChildComponents(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromChildComponents(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllChildComponents() override;
    void insertIntoProxyInPorts(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromProxyInPorts(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllProxyInPorts() override;
    void insertIntoProxyOutPorts(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromProxyOutPorts(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllProxyOutPorts() override;

    /// Hands the request to the nearest owner that is a generic module; nothing when none is.
    void doWakeUp() override;

protected:
    /// The item at index of the model's list that childList of the node follows.
    virtual orrery::core::ModelObject* getNodeListItem(std::uint32_t childList, std::size_t index) const;
    /// Where the item at index of the model's list stands in childList of the node: after the items before it
    /// that have a node. A child whose class makes no node (a proxy port of a type no proxy node carries) stands
    /// in no node list, so the node's places and the model's differ after it.
    std::size_t nodeIndexOf(std::uint32_t childList, std::size_t index) const;
    /// After item joined the model's list at index: its node, made and initialised when missing, joins childList
    /// of this module's node at its place. A child that makes no node stays in the model alone, with one log line.
    void addChildToNode(std::uint32_t childList, orrery::core::ModelObject* item, std::size_t index) const;
    /// Before item leaves the model's list at index: its node, when it has one, leaves childList.
    void removeChildFromNode(std::uint32_t childList, orrery::core::ModelObject* item, std::size_t index) const;
};

} // namespace kst::core
