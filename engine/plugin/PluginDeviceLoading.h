// engine/plugin/PluginDeviceLoading.h — how a plug-in device takes in what its host reports of its instance: the
// instance's state (parameters, programs, key names), its buses, and the first step of a restart.
//
// Document thread only.
#pragma once

#include <cstdint>

namespace pluginhost {
class PluginInstanceState;
class PluginIOState;
} // namespace pluginhost

namespace kst::core {

class PluginDeviceContents;

void applyPluginInstanceState(PluginDeviceContents& device, std::int32_t requestId,
                              const pluginhost::PluginInstanceState& state, bool isFromLoadingInitialPluginState,
                              bool isRestartingAudio);
/// "begin_define_io" … "end_define_io" from io.
void definePluginIo(PluginDeviceContents& device, const pluginhost::PluginIOState& io);
/// The restart handshake's first step.
void requestRestartProcessing(PluginDeviceContents& device);

} // namespace kst::core
