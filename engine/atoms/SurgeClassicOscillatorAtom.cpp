/*
 * Ties the oscillator atom to its processor by handing out the one shared creator instance for
 * that processor type.
 */
#include "engine/atoms/SurgeClassicOscillatorAtom.h"

#include "engine/atoms/SurgeClassicOscillatorAtomProcessor.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* SurgeClassicOscillatorAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SurgeClassicOscillatorAtomProcessor>::instance();
}

} // namespace kst::common_atoms
