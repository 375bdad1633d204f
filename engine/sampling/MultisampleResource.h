// engine/sampling/MultisampleResource.h — a sampler resource made of zones, whose nodes the resource's node keeps in
// its child list 0 in the zones' order: an inserted zone's node follows the insertion, a removed one's removal
// goes first, and emptying the list removes each zone's node, the last first, before the zones go.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/MultisampleResourceBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class MultisampleResource : public MultisampleResourceBase {
public:
    /// The child list of the resource's node that holds the zones' nodes.
    static constexpr std::uint32_t ZONES_CHILD_LIST = 0;

    using MultisampleResourceBase::MultisampleResourceBase;

    void insertIntoZones(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromZones(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    /// One removal per zone, the last first, rather than the clearing of the child list: a node's child list
    /// of zones cannot be cleared, and a zone node left in it would outlive its zone.
    void removeAllZones() override;

protected:
    /// The node goes with its object, never with a sampler component's node, which only names it: as for a
    /// single-sample resource, where the object would go at once and leave its node behind while an engine runs,
    /// the node's deletion is posted instead, and the object (with its zones) goes after the node's release.
    bool prepareForDeletion() override;
};

} // namespace kst::core
