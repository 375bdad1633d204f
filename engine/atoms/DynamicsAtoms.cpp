/*
 * Ties each dynamics atom to the processor type that runs it, by returning the address of a shared
 * creator instance. The two gain computers also make a node of the transfer-function family.
 */
#include "engine/atoms/DynamicsAtoms.h"

#include "engine/atoms/DynamicsAtomProcessors.h"
#include "engine/atoms/TransferFunctionAtomNode.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

// The processor's setOwner looks for exactly this node type; with another one it would compute
// gain but publish no range.
core::EngineObjectNode* DynamicsGainComputerAtom::instantiateNode()
{
    return new TransferFunctionAtomAtomNode(*this);
}

const engine::ProcessorCreatorSingletonBase* DynamicsGainComputerAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<DynamicsGainComputerAtomProcessor>::instance();
}

core::EngineObjectNode* GateGainComputerAtom::instantiateNode()
{
    return new TransferFunctionAtomAtomNode(*this);
}

// This processor does not look at its owner, so the node's type has no effect on it.
const engine::ProcessorCreatorSingletonBase* GateGainComputerAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<GateGainComputerAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* GainDetectorAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<GainDetectorAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* FeedbackCompressorAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<FeedbackCompressorAtomProcessor>::instance();
}

} // namespace kst::common_atoms
