// engine/plugin/PluginDeviceLoading.h — how a plug-in device describes its loaded plug-in to the front end and
// hands it to its node: the instance's state (parameters, programs, key names, MPE flags), its buses, and the
// start of the restart handshake that a plug-in which changed its buses or latency asks for.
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

/// "begin_define_parameters" … "end_define_parameters", the programs, the key names and the MPE flags from
/// state; its not-automatable values join those gathered for the node.
void applyPluginInstanceState(PluginDeviceContents& device, std::int32_t requestId,
                              const pluginhost::PluginInstanceState& state, bool isFromLoadingInitialPluginState,
                              bool isRestartingAudio);
/// "begin_define_io" … "end_define_io" from io.
void definePluginIo(PluginDeviceContents& device, const pluginhost::PluginIOState& io);
/// The restart handshake's first step.
void requestRestartProcessing(PluginDeviceContents& device);

} // namespace kst::core
