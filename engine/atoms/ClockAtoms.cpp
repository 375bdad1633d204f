/*
 * Names the processor type that runs each clock-like atom, by returning the shared creator of that
 * type. The step sequencer also overrides createProcessors, because its processors need a setting
 * from the atom that the base's creation step is followed by here.
 */
#include "engine/atoms/ClockAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/ClockAtomProcessor.h"
#include "engine/atoms/StepSequencerAtomProcessor.h"

#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/processors/BandlimitedImpulseProcessor.h"
#include "engine/processors/TimerProcessor.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* ClockAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ClockAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* TimerAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<engine::TimerProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* ImpulseAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<engine::BandlimitedImpulseProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* StepSequencerAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<StepSequencerAtomProcessor>::instance();
}

core::ProcessorList* StepSequencerAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Read once and captured by value, so each sequencer configured from this list gets the same
    // delay and the lambda does not depend on the atom.
    const std::int32_t delay = getTransportTimeAlignmentDelay();
    return configureProcessors<StepSequencerAtomProcessor>(
        StepSequencerAtomBase::createProcessors(description),
        [delay](StepSequencerAtomProcessor& sequencer) { sequencer.setAlignmentDelay(delay); });
}

} // namespace kst::common_atoms
