#include "engine/modulation/ModulationSourceAtomNode.h"

#include "engine/model/core/ModulationSourceAtom.h"

#include "base/core/Assert.h"

#include <cstdlib>

namespace kst::core {

namespace {

DeviceModulationMappingNode* mappingOf(EngineObjectNode* child) noexcept
{
    auto* mapping = dynamic_cast<DeviceModulationMappingNode*>(child);
    BASE_ASSERT(mapping != nullptr, "A modulation source lists mapping nodes only");
    return mapping;
}

bool isMappingList(std::uint32_t childList) noexcept
{
    const bool known = childList == ModulationSourceAtom::MAPPINGS_CHILD_LIST ||
                       childList == ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST;
    BASE_ASSERT(known, "A modulation source has two child lists");
    return known;
}

} // namespace

void ModulationSourceAtomNode::FreeBuffer::operator()(engine::AudioBuffer* buffer) const noexcept
{
    std::free(buffer);
}

ModulationSourceAtomNode::ModulationSourceAtomNode(EngineObjectInterface* object)
    : AbstractAtomNode(object), mOutput(engine::AudioBuffer::allocate(OUTPUT_FRAMES, 1))
{
    mMappings.reserve(RESERVED_MAPPINGS);
    mAuxiliaryMappings.reserve(RESERVED_MAPPINGS);
}

void ModulationSourceAtomNode::addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    DeviceModulationMappingNode* mapping = mappingOf(child);
    if (mapping == nullptr || !isMappingList(childList)) {
        return;
    }
    if (childList == ModulationSourceAtom::MAPPINGS_CHILD_LIST) {
        if (mMappings.insert(mapping, index)) {
            mapping->setSourceNode(this);
        }
    } else if (mAuxiliaryMappings.insert(mapping, index)) {
        mapping->setAuxiliarySourceNode(this);
    }
}

void ModulationSourceAtomNode::removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    DeviceModulationMappingNode* mapping = mappingOf(child);
    if (mapping == nullptr || !isMappingList(childList)) {
        return;
    }
    // A mapping taken out of the owning list may live on in other lists: its link must not outlive this node.
    if (childList == ModulationSourceAtom::MAPPINGS_CHILD_LIST) {
        if (mMappings.remove(mapping, index)) {
            mapping->forgetSourceNode(this);
        }
    } else if (mAuxiliaryMappings.remove(mapping, index)) {
        mapping->forgetAuxiliarySourceNode(this);
    }
}

void ModulationSourceAtomNode::clearChildNodes(std::uint32_t childList)
{
    if (!isMappingList(childList)) {
        return;
    }
    if (childList == ModulationSourceAtom::MAPPINGS_CHILD_LIST) {
        for (std::size_t index = 0; index < mMappings.size(); ++index) {
            mMappings.at(index)->forgetSourceNode(this);
        }
        mMappings.clear();
    } else {
        for (std::size_t index = 0; index < mAuxiliaryMappings.size(); ++index) {
            mAuxiliaryMappings.at(index)->forgetAuxiliarySourceNode(this);
        }
        mAuxiliaryMappings.clear();
    }
}

void ModulationSourceAtomNode::prepareForDelete()
{
    clearChildNodes(ModulationSourceAtom::MAPPINGS_CHILD_LIST);
    clearChildNodes(ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST);
}

void ModulationSourceAtomNode::printTree(int level) const
{
    AbstractAtomNode::printTree(level);
    mMappings.printTree(level + 1);
    mAuxiliaryMappings.printTree(level + 1);
}

} // namespace kst::core
