#include "engine/model/core/PluginDeviceContents.h"

#include "orrery/core/GeneratedOperations.h"

namespace kst::core {

void PluginDeviceContents::insertIntoParameters(orrery::core::ModelObject* item, std::size_t index)
{
    PluginDeviceContentsBase::insertIntoParameters(item, index);
    addChildNode(PARAMETERS_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void PluginDeviceContents::removeFromParameters(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    removeChildNode(PARAMETERS_LIST, item, index);
    PluginDeviceContentsBase::removeFromParameters(item, index, deleted);
}

void PluginDeviceContents::removeAllParameters()
{
    clearChildNodes(PARAMETERS_LIST);
    if (getParametersCount() != 0) {
        PluginDeviceContentsBase::removeAllParameters();
    }
}

void PluginDeviceContents::askEngineToLoadPlugin(std::int32_t, const base::core::String&, bool, bool,
                                                 const base::core::String&, const base::core::String&, bool)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_load_plugin");
}

void PluginDeviceContents::askEngineToUnloadPlugin(std::int32_t)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_unload_plugin");
}

void PluginDeviceContents::askEngineToOpenPluginWindow(std::int64_t, const base::core::String&, bool, std::int32_t,
                                                       std::int32_t, bool, std::int32_t, std::int32_t, double,
                                                       std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_open_plugin_window");
}

void PluginDeviceContents::askEngineToClosePluginWindow()
{
    orrery::core::refuseOperation(*this, "ask_engine_to_close_plugin_window");
}

void PluginDeviceContents::askEngineToShowPluginWindow()
{
    orrery::core::refuseOperation(*this, "ask_engine_to_show_plugin_window");
}

void PluginDeviceContents::askEngineToHidePluginWindow()
{
    orrery::core::refuseOperation(*this, "ask_engine_to_hide_plugin_window");
}

void PluginDeviceContents::askEngineToPingPluginHost(std::int32_t)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_ping_plugin_host");
}

void PluginDeviceContents::askEngineToLoadPluginPreset(std::int32_t, const base::core::String&)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_load_plugin_preset");
}

void PluginDeviceContents::askEngineToSavePluginState(std::int32_t, const base::core::String&)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_save_plugin_state");
}

void PluginDeviceContents::askEngineToUpdateTrackInfo(const base::core::String&, std::int32_t, std::int32_t,
                                                      const base::core::String&)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_update_track_info");
}

void PluginDeviceContents::askEngineToUpdateHardwareChannelMapping(std::int32_t, std::int32_t)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_update_hardware_channel_mapping");
}

void PluginDeviceContents::askEngineToInvokeDebugAction(const base::core::String&)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_invoke_debug_action");
}

void PluginDeviceContents::askEngineToRestartProcessingAfterParametersUpdated()
{
    orrery::core::refuseOperation(*this, "ask_engine_to_restart_processing_after_parameters_updated");
}

} // namespace kst::core
