#include "engine/model/core/Component.h"

#include "engine/graph/Arguments.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

void Component::setSettings(orrery::core::ModelObject* settings)
{
    ComponentBase::setSettings(settings);
    if (getNode() == nullptr) {
        // Nothing could carry the message; the node reads the settings when it is made.
        return;
    }
    EngineObjectNode* settingsNode = nullptr;
    if (auto* settingsObject = dynamic_cast<EngineObject*>(settings)) {
        settingsNode = settingsObject->makeNodeIfMissing();
        if (settingsNode == nullptr) {
            base::core::System::getErrorStream()->println(
                base::core::String("Settings object without a node: ") + settings->toString());
        }
    }
    auto* arguments = new engine::Arguments;
    arguments->addEngineObject(settingsNode);
    sendMessageToNode(getNode(), SETTINGS_NODE_MESSAGE, arguments);
}

} // namespace kst::core
