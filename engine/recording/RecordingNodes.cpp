#include "engine/recording/RecordingNodes.h"

#include "engine/model/core/NodeFactories.h"

namespace kst::core {

void installRecordingNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.engine_recorded_file_name_provider", newNodeOf<EngineRecordedFileNameProviderNode>},
    });
}

} // namespace kst::core
