/*
 * Gives an atom a processor that does no work. The atom hands out the one shared creator, and the
 * processor always chooses its empty process function, whatever options it is given.
 */
#include "engine/model/core/SharedResourceAtom.h"

#include "engine/model/core/SharedResourceAtomProcessor.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::core {

const engine::ProcessorCreatorSingletonBase* SharedResourceAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SharedResourceAtomProcessor>::instance();
}

engine::ProcessableAndProcessFunc SharedResourceAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &SharedResourceAtomProcessor::process);
}

void SharedResourceAtomProcessor::process(const engine::Context*) {}

} // namespace kst::core
