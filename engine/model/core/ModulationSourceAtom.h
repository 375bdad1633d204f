// engine/model/core/ModulationSourceAtom.h — the atom through which a device graph offers a modulation signal:
// an audio source whose signal parameters follow. It owns the mappings that start at it ("modulation_mappings")
// and may list mappings that other sources own ("auxiliary_modulation_mappings"); its node keeps the mappings'
// nodes in two child lists in the lists' order, each mapping with one node however many lists hold it. Which
// node the atom gets is its domain's business (the installed node factory); the lists' edits only queue records.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/ModulationSourceAtomBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class ModulationSourceAtom : public ModulationSourceAtomBase {
public:
    /// The node's child lists: the owned mappings' nodes and the auxiliary mappings' nodes.
    static constexpr std::uint32_t MAPPINGS_CHILD_LIST = 0;
    static constexpr std::uint32_t AUXILIARY_MAPPINGS_CHILD_LIST = 1;

    using ModulationSourceAtomBase::ModulationSourceAtomBase;

    /// The one creator of ModulationSourceAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The atom's node, holding the nodes of both lists' mappings (made on first use) at their indices.
    EngineObjectNode* instantiateNode() override;

    // While the atom has a node: an insertion queues the mapping's node (made on first use) after the model's
    // insertion; a removal queues its record before the model's removal, which may drop the mapping's last
    // reference; emptying queues its record first, also for an empty list.
    void insertIntoModulationMappings(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromModulationMappings(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllModulationMappings() override;
    void insertIntoAuxiliaryModulationMappings(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromAuxiliaryModulationMappings(orrery::core::ModelObject* item, std::size_t index,
                                               bool deleted) override;
    void removeAllAuxiliaryModulationMappings() override;
};

} // namespace kst::core
