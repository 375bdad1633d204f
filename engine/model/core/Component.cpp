#include "engine/model/core/Component.h"

#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/NativeDevice.h"
#include "engine/model/core/PluginDevice.h"
#include "engine/model/core/RootGenericModule.h"

#include "engine/graph/Arguments.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

namespace {

/// The voices a root generic module runs: its allocated voices when it is a device's contents, else 1.
std::int32_t allocatedVoicesOf(const orrery::core::ModelObject* module)
{
    const auto* contents = dynamic_cast<const DeviceContents*>(module);
    return contents != nullptr ? contents->getAllocatedVoices() : 1;
}

} // namespace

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

void Component::onPolyphonyChanged(bool) {}

void Component::sendVoiceCountToNode()
{
    if (getNode() == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addInt32(computeVoiceCount());
    sendMessageToNode(getNode(), VOICE_COUNT_MESSAGE, arguments);
}

std::int32_t Component::computeVoiceCount()
{
    const auto* settings = dynamic_cast<const ComponentSettings*>(getSettings());
    if (settings == nullptr || !settings->getIsEffectivelyPolyphonic()) {
        return 1;
    }
    for (const orrery::core::ModelObject* owner = getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (dynamic_cast<const RootGenericModule*>(owner) != nullptr) {
            return allocatedVoicesOf(owner);
        }
        if (const auto* device = dynamic_cast<const NativeDevice*>(owner)) {
            return allocatedVoicesOf(device->getDeviceContents());
        }
        if (dynamic_cast<const PluginDevice*>(owner) != nullptr) {
            // Its contents run a plug-in root generic module, which is no device contents: one voice.
            return 1;
        }
    }
    return 1;
}

EngineObjectNode* Component::makeSettingsNode()
{
    return nodeOf(getSettings());
}

} // namespace kst::core
