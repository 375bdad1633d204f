#include "pluginhost/vst2/Vst2Plugin.h"
#include "pluginhost/vst2/Vst2PluginInstance.h"

namespace pluginhost {

namespace {

constexpr vst2::VstIntPtr VST_VERSION = 2400;

} // namespace

// A plug-in may call before its instance exists (from inside the entry point), and on any thread. It answers
// the version and the shell sub-plug-in id; every other request is answered "not understood" (0).
vst2::VstIntPtr Vst2PluginInstance::vst2HostCallback(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32,
                                                     vst2::VstIntPtr, void*, float)
{
    switch (opcode) {
    case vst2::audioMasterVersion:
        return VST_VERSION;
    case vst2::audioMasterCurrentId:
        return getCurrentVst2ShellPluginId();
    default:
        return 0;
    }
}

} // namespace pluginhost
