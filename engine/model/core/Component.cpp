/*
 * Finds the root generic module around an object and tells a component's node about its settings
 * node and its voice count. The owner walk supplies the voice count here and also serves callers
 * outside the class. Both senders do nothing without a node; otherwise they fill a new argument
 * list and hand it to sendMessageToNode.
 */
#include "engine/model/core/Component.h"

#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/NativeDevice.h"
#include "engine/model/core/PluginDevice.h"
#include "engine/model/core/PluginDeviceContents.h"
#include "engine/model/core/RootGenericModule.h"

#include "engine/graph/Arguments.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

RootGenericModule* findRootGenericModule(const orrery::core::ModelObject& object)
{
    // Starts at the owner, so a root generic module passed in is not its own answer. The first
    // match ends the walk, so of nested devices the innermost counts.
    for (orrery::core::ModelObject* owner = object.getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (auto* module = dynamic_cast<RootGenericModule*>(owner)) {
            return module;
        }
        if (const auto* device = dynamic_cast<const NativeDevice*>(owner)) {
            // Returns even when the cast gives null: a native device without such contents ends
            // the search and hides any module further out.
            return dynamic_cast<RootGenericModule*>(device->getDeviceContents());
        }
        if (const auto* device = dynamic_cast<const PluginDevice*>(owner)) {
            const auto* contents = dynamic_cast<const PluginDeviceContents*>(device->getDeviceContents());
            return contents != nullptr ? dynamic_cast<RootGenericModule*>(contents->getPluginRootGenericModule())
                                       : nullptr;
        }
    }
    return nullptr;
}

void Component::setSettings(orrery::core::ModelObject* settings)
{
    // Stored before the node check, so that a node made later finds these settings.
    ComponentBase::setSettings(settings);
    if (getNode() == nullptr) {
        // Nothing could carry the message; the node reads the settings when it is made.
        return;
    }
    EngineObjectNode* settingsNode = nullptr;
    if (auto* settingsObject = dynamic_cast<EngineObject*>(settings)) {
        settingsNode = settingsObject->makeNodeIfMissing();
        // A missing node is only reported; the message still goes out with null. settings cannot
        // be null here, as the cast succeeded.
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

// Settings that are effectively polyphonic inside a module with 8 allocated voices give 8; the
// same settings with the flag off give 1 without any owner walk.
std::int32_t Component::computeVoiceCount()
{
    const auto* settings = dynamic_cast<const ComponentSettings*>(getSettings());
    if (settings == nullptr || !settings->getIsEffectivelyPolyphonic()) {
        return 1;
    }
    // A plug-in device's module is no device contents: one voice, as outside any device.
    const RootGenericModule* module = findRootGenericModule(*this);
    return module != nullptr ? module->getAllocatedVoices() : 1;
}

EngineObjectNode* Component::makeSettingsNode()
{
    return nodeOf(getSettings());
}

} // namespace kst::core
