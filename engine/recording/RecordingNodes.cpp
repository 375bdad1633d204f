#include "engine/recording/RecordingNodes.h"

#include "engine/model/core/EngineObject.h"

namespace kst::core {

void installRecordingNodeFactories()
{
    installNodeClass<EngineRecordedFileNameProviderNode>("kestrel_core.engine_recorded_file_name_provider");
}

} // namespace kst::core
