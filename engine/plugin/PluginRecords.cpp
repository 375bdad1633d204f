#include "engine/plugin/PluginRecords.h"

#include "engine/plugin/Vst2PluginDeviceContents.h"
#include "engine/plugin/Vst3PluginDeviceContents.h"

namespace kst::core {

void installPluginRecords()
{
    Vst2PluginDeviceContentsClass::installRecord<Vst2PluginDeviceContents>();
    Vst3PluginDeviceContentsClass::installRecord<Vst3PluginDeviceContents>();
}

} // namespace kst::core
