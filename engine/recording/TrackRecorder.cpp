#include "engine/recording/TrackRecorder.h"

#include "engine/model/core/EngineObject.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void TrackRecorder::setRecordedFileNameProvider(orrery::core::ModelObject* value)
{
    TrackRecorderBase::setRecordedFileNameProvider(value);
    if (getNode() == nullptr) {
        // The node takes the provider when it is made; a provider's node made now would serve nobody.
        return;
    }
    // Emptied, the node hears null rather than keeping the old provider's node, which may go with the provider.
    auto* arguments = new engine::Arguments;
    arguments->addEngineObject(EngineObject::nodeOf(getRecordedFileNameProvider()));
    sendMessageToNode(getNode(), FILE_NAME_PROVIDER_MESSAGE, arguments);
}

void TrackRecorder::simulateErrorOnRecordingAudio(std::int32_t when)
{
    if (getNode() == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addInt32(when);
    sendMessageToNode(getNode(), SIMULATE_ERROR_MESSAGE, arguments);
}

} // namespace kst::core
