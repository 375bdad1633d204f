#include "engine/analysis/AnalysisNodes.h"

#include "engine/model/core/NodeFactories.h"

namespace kst::core {

void installAnalysisNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.engine_shared_memory_helper", newNodeOf<EngineSharedMemoryHelperNode>},
        {"kestrel_core.cyclic_buffer_analysis_component", newNodeOf<CyclicBufferAnalysisComponentNode>},
    });
}

} // namespace kst::core
