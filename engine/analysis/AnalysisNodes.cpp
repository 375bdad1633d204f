#include "engine/analysis/AnalysisNodes.h"

#include "engine/model/core/EngineObject.h"

namespace kst::core {

void installAnalysisNodeFactories()
{
    installNodeClass<EngineSharedMemoryHelperNode>("kestrel_core.engine_shared_memory_helper");
    installNodeClass<CyclicBufferAnalysisComponentNode>("kestrel_core.cyclic_buffer_analysis_component");
}

} // namespace kst::core
