#include "engine/plugin/PluginDeviceParameterAtomRecord.h"

#include "engine/plugin/PluginDeviceHost.h"
#include "engine/plugin/PluginDeviceParameterAtomNode.h"

#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/PluginDeviceContents.h"

#include "engine/node/DocumentSettings.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginHostProxy.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

namespace kst::core {

void setParameterGuiValue(PluginDeviceParameterAtom& atom, double value)
{
    atom.PluginDeviceParameterAtomBase::setGuiValue(value);
    bool presetOrOwn = true;
    bool pluginsValue = true;
    if (!atom.isFromPlugin() || atom.isPluginEditing()) {
        presetOrOwn = gIsAssigningPluginPreset.load(std::memory_order_relaxed);   // written by publishSetting
        pluginsValue = presetOrOwn || atom.isFromPlugin();
    }
    sendToNodeIfAny(atom, PARAMETER_GUI_VALUE_MESSAGE, [&](engine::Arguments& arguments) {
        arguments.addDouble(value);
        arguments.addBool(presetOrOwn);
        arguments.addBool(pluginsValue);
    });
}

void reportParameterValueFromNode(PluginDeviceParameterAtom& atom, std::uint32_t messageId,
                                  const engine::Arguments* arguments)
{
    if (!hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
        return;
    }
    const double value = arguments->getDouble(0);
    if (messageId == ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE) {
        if (!atom.getIsObsolete()) {
            atom.setValueFromAutomationPlayback(value);
        }
    } else if (messageId == ValueAtomNode::ENGINE_VALUE_MESSAGE) {
        atom.setDocumentValueFromEngine(value, ValueAtom::hardwareControlMappingsOf(*arguments, atom));
        // The node has the value already: stored only.
        atom.PluginDeviceParameterAtomBase::setGuiValue(value);
    }
}

void sendCreatedContextMenu(PluginDeviceParameterAtom& atom, const std::vector<std::uint8_t>& menuInfoData)
{
    base::core::SmartPtr<pluginhost::ContextMenuInfo> menu;
    try {
        base::core::MemoryInputStream input(menuInfoData.data(), menuInfoData.size());
        menu = new pluginhost::ContextMenuInfo(input);
    } catch (const base::core::IOException& error) {
        base::core::System::getErrorStream()->println(
            base::core::String("Could not read context menu info from application: ") + error.getMessage());
        menu = new pluginhost::ContextMenuInfo(pluginhost::ContextMenuInfo::Items{});
    }
    auto* contents = dynamic_cast<PluginDeviceContents*>(atom.getOwner());
    PluginDeviceHost* host = contents != nullptr ? PluginDeviceHost::find(*contents) : nullptr;
    if (host == nullptr || host->hostProxy == nullptr ||
        contents->getPluginInstanceId() == PluginDeviceContents::NO_INSTANCE) {
        return;
    }
    host->hostProxy->createdContextMenu(contents->getPluginInstanceId(), menu);
}

const engine::ProcessorCreatorSingletonBase* parameterProcessorCreator() noexcept
{
    return &engine::ProcessorCreatorSingleton<PluginDeviceParameterAtomProcessor>::instance();
}

} // namespace kst::core
