/*
 * Keeps two lists of mappings in step with two child lists of the atom's node. A node made late is
 * filled from whatever the lists hold by then; after that, each insertion, removal or emptying
 * passes on its own change. Both lists follow the same order of steps and differ only in the child
 * list they name.
 */
#include "engine/model/core/ModulationSourceAtom.h"

#include "engine/model/core/ModulationSourceAtomProcessor.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include <memory>

namespace kst::core {

const engine::ProcessorCreatorSingletonBase* ModulationSourceAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ModulationSourceAtomProcessor>::instance();
}

EngineObjectNode* ModulationSourceAtom::instantiateNode()
{
    // Held by a unique_ptr while the lists are filled, so that an exception on the way frees the
    // half-built node.
    std::unique_ptr<EngineObjectNode> node(ModulationSourceAtomBase::instantiateNode());
    if (node == nullptr) {
        return nullptr;
    }
    // The node is not in the graph yet: it takes its lists directly, a mapping listed elsewhere sharing its node.
    for (std::size_t index = 0; index < getModulationMappingsCount(); ++index) {
        // nodeOf may make the mapping's node here. A mapping that yields null is skipped, and the
        // others keep their model index.
        if (EngineObjectNode* mapping = nodeOf(getModulationMappingsItem(index))) {
            node->addChildNode(MAPPINGS_CHILD_LIST, mapping, index);
        }
    }
    // Positions start again at 0, as each child list counts for itself: two owned mappings and one
    // auxiliary go to list 0 at 0 and 1, and to list 1 at 0.
    for (std::size_t index = 0; index < getAuxiliaryModulationMappingsCount(); ++index) {
        if (EngineObjectNode* mapping = nodeOf(getAuxiliaryModulationMappingsItem(index))) {
            node->addChildNode(AUXILIARY_MAPPINGS_CHILD_LIST, mapping, index);
        }
    }
    // Ownership passes to the caller only once both lists are complete.
    return node.release();
}

void ModulationSourceAtom::insertIntoModulationMappings(orrery::core::ModelObject* item, std::size_t index)
{
    ModulationSourceAtomBase::insertIntoModulationMappings(item, index);
    addChildNode(MAPPINGS_CHILD_LIST, item, index);
}

void ModulationSourceAtom::removeFromModulationMappings(orrery::core::ModelObject* item, std::size_t index,
                                                        bool deleted)
{
    removeChildNode(MAPPINGS_CHILD_LIST, item, index);
    ModulationSourceAtomBase::removeFromModulationMappings(item, index, deleted);
}

void ModulationSourceAtom::removeAllModulationMappings()
{
    clearChildNodes(MAPPINGS_CHILD_LIST);
    ModulationSourceAtomBase::removeAllModulationMappings();
}

void ModulationSourceAtom::insertIntoAuxiliaryModulationMappings(orrery::core::ModelObject* item, std::size_t index)
{
    ModulationSourceAtomBase::insertIntoAuxiliaryModulationMappings(item, index);
    addChildNode(AUXILIARY_MAPPINGS_CHILD_LIST, item, index);
}

void ModulationSourceAtom::removeFromAuxiliaryModulationMappings(orrery::core::ModelObject* item, std::size_t index,
                                                                 bool deleted)
{
    removeChildNode(AUXILIARY_MAPPINGS_CHILD_LIST, item, index);
    ModulationSourceAtomBase::removeFromAuxiliaryModulationMappings(item, index, deleted);
}

void ModulationSourceAtom::removeAllAuxiliaryModulationMappings()
{
    clearChildNodes(AUXILIARY_MAPPINGS_CHILD_LIST);
    ModulationSourceAtomBase::removeAllAuxiliaryModulationMappings();
}

} // namespace kst::core
