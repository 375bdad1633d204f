/*
 * Makes the engine nodes of chain selectors: the free function and each kind's override go through
 * one template and differ only in the node class it constructs.
 */
#include "engine/devices/ChainSelectors.h"

#include "engine/devices/ChainSelectorNodes.h"

namespace kst::core {

namespace {

template <typename Node>
EngineObjectNode* newSelectorNode(EngineObject& object)
{
    auto* selector = dynamic_cast<ChainSelector*>(&object);
    // Null for an object that is no chain selector; the parts are taken only after the cast
    // succeeded.
    return selector != nullptr ? new Node(&object, selector->takeNodeParts()) : nullptr;
}

} // namespace

EngineObjectNode* newChainSelectorNode(EngineObject& object)
{
    return newSelectorNode<ChainSelectorNode>(object);
}

EngineObjectNode* InstrumentSelector::instantiateNode()
{
    return newSelectorNode<InstrumentSelectorNode>(*this);
}

EngineObjectNode* EffectSelector::instantiateNode()
{
    return newSelectorNode<EffectSelectorNode>(*this);
}

EngineObjectNode* NoteEffectSelector::instantiateNode()
{
    return newSelectorNode<NoteEffectSelectorNode>(*this);
}

} // namespace kst::core
