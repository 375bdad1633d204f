/*
 * Ties each oscillator atom to the processor class that plays it, through that class's creator
 * singleton. The LFO alone also hands its document settings to the processors it makes.
 */
#include "engine/atoms/LfoAtoms.h"

#include "engine/atoms/LfoAtomProcessor.h"
#include "engine/atoms/MultiphaseLfoAtomProcessor.h"
#include "engine/atoms/TriangleLfoProcessor.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* LfoAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<LfoAtomProcessor>::instance();
}

core::ProcessorList* LfoAtom::createProcessors(const core::ProcessorDescription& description)
{
    core::ProcessorList* processors = LfoAtomBase::createProcessors(description);
    for (engine::Processor* processor : *processors) {
        // Without this the processors would start unipolar and with no delay, whatever the atom
        // holds, until a message arrived. Processors of another type in the list are left as they
        // are.
        if (auto* lfo = dynamic_cast<LfoAtomProcessor*>(processor)) {
            lfo->setSettings(getBipolar(), getTransportTimeAlignmentDelay());
        }
    }
    return processors;
}

const engine::ProcessorCreatorSingletonBase* MultiphaseLfoAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<MultiphaseLfoAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* TriangleLfoAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<TriangleLfoProcessor>::instance();
}

} // namespace kst::common_atoms
