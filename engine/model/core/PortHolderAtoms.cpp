/*
 * Ties each port-holding atom class to the processor class that runs for it. Every
 * getProcessorCreator goes through the same template, which picks the creator by processor type
 * alone, so nothing of the atom's own state enters the choice.
 */
#include "engine/model/core/PortHolderAtoms.h"

#include "engine/model/core/PortHolderAtomProcessors.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::core {

namespace {

// Each P has its own singleton, so all atoms of one class get the same pointer, and it is never
// null.
template <typename P>
const engine::ProcessorCreatorSingletonBase* creatorOf()
{
    return &engine::ProcessorCreatorSingleton<P>::instance();
}

} // namespace

const engine::ProcessorCreatorSingletonBase* AudioSourceAtom::getProcessorCreator() const
{
    return creatorOf<AudioSourceAtomProcessor>();
}

const engine::ProcessorCreatorSingletonBase* NoteSourceAtom::getProcessorCreator() const
{
    return creatorOf<NoteSourceAtomProcessor>();
}

const engine::ProcessorCreatorSingletonBase* AudioDestinationAtom::getProcessorCreator() const
{
    return creatorOf<AudioDestinationAtomProcessor>();
}

const engine::ProcessorCreatorSingletonBase* NoteDestinationAtom::getProcessorCreator() const
{
    return creatorOf<NoteDestinationAtomProcessor>();
}

const engine::ProcessorCreatorSingletonBase* DeviceInputProxyAtom::getProcessorCreator() const
{
    return creatorOf<DeviceInputProxyAtomProcessor>();
}

const engine::ProcessorCreatorSingletonBase* DeviceOutputProxyAtom::getProcessorCreator() const
{
    // Must name this atom's own processor class; naming another would compile just as well.
    return creatorOf<DeviceOutputProxyAtomProcessor>();
}

} // namespace kst::core
