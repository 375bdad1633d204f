/*
 * Chooses the processor class that each audio gate atom runs and passes on the settings a
 * processor needs before its first block. getProcessorCreator returns the shared creator for that
 * class, and the schema base's createProcessors builds the list. The delay and the mute then send
 * this list through configureProcessors, while the other atoms use it as the base made it.
 */
#include "engine/atoms/AudioGateAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/AudioDelayProcessor.h"
#include "engine/atoms/SwitchingAtomProcessors.h"

#include "engine/processors/AudioSwitcherProcessor.h"
#include "engine/processors/BoolProcessors.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* AudioDelayAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<AudioDelayProcessor>::instance();
}

core::ProcessorList* AudioDelayAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Read once, so every processor in the list gets the same time. Sizing a ring can throw
    // std::bad_alloc, in which case configureProcessors deletes the whole list and no partly sized
    // one gets out.
    const double seconds = getMaxDelayTime();
    return configureProcessors<AudioDelayProcessor>(
        AudioDelayAtomBase::createProcessors(description),
        [seconds](AudioDelayProcessor& delay) { delay.setMaxDelayTime(seconds); });
}

const engine::ProcessorCreatorSingletonBase* AudioSwitcherAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<engine::FadingAudioSwitcherProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* MultiplexerAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<MultiplexerAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* MuteAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<MuteAtomProcessor>::instance();
}

core::ProcessorList* MuteAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Captured by value: the processors receive the setting as it stands now, and later changes
    // have to reach them by message.
    const bool invert = getInvert();
    return configureProcessors<MuteAtomProcessor>(MuteAtomBase::createProcessors(description),
                                                  [invert](MuteAtomProcessor& mute) { mute.setInvert(invert); });
}

const engine::ProcessorCreatorSingletonBase* BoolAndAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<engine::BoolAndProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* BoolOrAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<engine::BoolOrProcessor>::instance();
}

} // namespace kst::common_atoms
