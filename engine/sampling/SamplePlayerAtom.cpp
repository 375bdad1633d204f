/*
 * Names the shared creator singleton for sample player processors and hands the atom's
 * oversampling setting to each one the base class builds.
 */
#include "engine/sampling/SamplePlayerAtom.h"

#include "engine/sampling/SamplePlayerProcessor.h"

#include "engine/node/ProcessorList.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* SamplePlayerAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SamplePlayerProcessor>::instance();
}

core::ProcessorList* SamplePlayerAtom::createProcessors(const core::ProcessorDescription& description)
{
    core::ProcessorList* processors = SamplePlayerAtomBase::createProcessors(description);
    // The cast picks out the sample players; without this step a new one would render
    // unoversampled until message 0 arrived.
    for (engine::Processor* processor : *processors) {
        if (auto* player = dynamic_cast<SamplePlayerProcessor*>(processor)) {
            player->setModuleOversampling(getModuleOversampling());
        }
    }
    return processors;
}

} // namespace kst::common_atoms
