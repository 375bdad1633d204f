/*
 * Ties the sum atom to SumProcessor by handing out the address of one shared creator instance.
 */
#include "engine/devices/SumAtom.h"

#include "engine/devices/SumProcessor.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::core {

const engine::ProcessorCreatorSingletonBase* SumAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SumProcessor>::instance();
}

} // namespace kst::core
