/*
 * Ties each atom record to the processor class that runs it by answering that class's shared
 * creator. The sine's record also passes its quality setting to its processors as they are made.
 */
#include "engine/atoms/SignalAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/SignalAtomProcessors.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* EnvelopeFollowerAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<EnvelopeFollowerProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* SlewRateAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SlewRateProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* FrequencyShifterAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<FrequencyShifterAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* SineOscillatorAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SineOscillatorProcessor>::instance();
}

core::ProcessorList* SineOscillatorAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Read once and captured by value, so the lambda needs no access to the atom.
    const bool highQuality = getHighQuality();
    // The base class makes the processors first. setHighQuality only stores the flag and picks no
    // new function, so it has to run before chooseProcessFunc reads it.
    return configureProcessors<SineOscillatorProcessor>(
        SineOscillatorAtomBase::createProcessors(description),
        [highQuality](SineOscillatorProcessor& sine) { sine.setHighQuality(highQuality); });
}

const engine::ProcessorCreatorSingletonBase* NoiseAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<NoiseProcessor>::instance();
}

} // namespace kst::common_atoms
