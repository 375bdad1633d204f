#include "engine/model/core/DeviceContents.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ObjectManager.h"

namespace kst::core {

void DeviceContents::setAllocatedVoices(std::int32_t count)
{
    DeviceContentsBase::setAllocatedVoices(count);
    sendToNodeIfAny(*this, VOICE_COUNT_MESSAGE, [count](engine::Arguments& arguments) { arguments.addInt32(count); });
    orrery::core::ObjectManager* manager = orrery::core::ObjectManager::getObjectManager(this);
    if (manager == nullptr) {
        sendComponentVoiceCounts();
        return;
    }
    // After the action's own work, so that a component that joins the list in the same action is counted too.
    manager->runAtEndOfCurrentAction([contents = base::core::SmartPtr<DeviceContents>(this)] {
        contents->sendComponentVoiceCounts();
    });
}

void DeviceContents::sendComponentVoiceCounts()
{
    for (std::size_t index = 0; index < getComponentsToExecuteCount(); ++index) {
        if (auto* component = dynamic_cast<Component*>(getComponentsToExecuteItem(index))) {
            component->sendVoiceCountToNode();
        }
    }
}

} // namespace kst::core
