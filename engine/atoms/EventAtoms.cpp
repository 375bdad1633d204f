/*
 * Ties each event atom of the document to the processor class that runs it, by returning that
 * class's creator singleton. Two atoms also override createProcessors(), where the base class
 * makes the list and configureProcessors() is given a function that copies the atom's settings
 * into a processor. The other atoms have no settings to hand over here.
 */
#include "engine/atoms/EventAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/EventAtomProcessors.h"

#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/processors/AudioSwitcherProcessor.h"

namespace kst::common_atoms {

// The creator must be for the same class that createProcessors() names in configureProcessors().
const engine::ProcessorCreatorSingletonBase* DecimalEventFilterAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<DecimalEventFilterAtomProcessor>::instance();
}

core::ProcessorList* DecimalEventFilterAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Both settings are read into locals and captured by value, so the function holds no reference
    // to the atom. The comparison travels as its ordinal, which compare() switches on.
    const std::int32_t comparison = core::integerOf(getComparison());
    const double value = getComparisonValue();
    return configureProcessors<DecimalEventFilterAtomProcessor>(
        DecimalEventFilterAtomBase::createProcessors(description),
        [comparison, value](DecimalEventFilterAtomProcessor& filter) { filter.setComparison(comparison, value); });
}

const engine::ProcessorCreatorSingletonBase* EventRepeaterAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<EventRepeaterAtomProcessor>::instance();
}

// Unlike its neighbours, this atom uses a processor from the engine's own namespace.
const engine::ProcessorCreatorSingletonBase* EventSwitchAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<engine::EventSwitchProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* GateDetectorAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<GateDetectorAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* IntCounterAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<IntCounterProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* IntEventAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<IntEventProcessor>::instance();
}

core::ProcessorList* IntEventAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Gives new processors the atom's current value; without it they would start from the default
    // 0 and keep it until a value message arrived.
    const std::int32_t value = getEventValue();
    return configureProcessors<IntEventProcessor>(IntEventAtomBase::createProcessors(description),
                                                  [value](IntEventProcessor& events) { events.setEventValue(value); });
}

const engine::ProcessorCreatorSingletonBase* NoteEventToDecimalEventAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<NoteEventToDecimalEventAtomProcessor>::instance();
}

} // namespace kst::common_atoms
