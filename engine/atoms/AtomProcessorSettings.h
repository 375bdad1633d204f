// engine/atoms/AtomProcessorSettings.h — how a record hands the settings that its processors read at
// construction to a freshly made list: each processor of the type is configured in turn on the document thread,
// before the list goes to the node; when one throws, the whole list (which owns its processors) is deleted and
// the exception passes on.
#pragma once

#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Processor.h"


namespace kst::common_atoms {

template <class P, class Configure>
core::ProcessorList* configureProcessors(core::ProcessorList* processors, Configure configure)
{
    try {
        for (engine::Processor* processor : *processors) {
            if (auto* typed = dynamic_cast<P*>(processor)) {
                configure(*typed);
            }
        }
    } catch (...) {
        // The list owns its processors.
        delete processors;
        throw;
    }
    return processors;
}

} // namespace kst::common_atoms
