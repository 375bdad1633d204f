/*
 * Connects the envelope atoms to their processors: each override returns the address of a creator
 * singleton for one processor type, which callers must not delete.
 */
#include "engine/atoms/EnvelopeAtoms.h"

#include "engine/atoms/AhdsrAtomProcessor.h"
#include "engine/atoms/ExponentialDecayAtomProcessor.h"

#include "engine/processors/AnalogAdsrProcessor.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* AhdsrAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<AhdsrAtomProcessor>::instance();
}

// This processor comes from the engine namespace, not from the atoms' own as the other two do.
const engine::ProcessorCreatorSingletonBase* AnalogAdsrAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<engine::AnalogAdsrProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* ExponentialDecayAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ExponentialDecayAtomProcessor>::instance();
}

} // namespace kst::common_atoms
