/*
 * Ties the document classes for VST 2 and VST 3 device contents and parameter atoms to the types
 * that implement them, with one installRecord call for each of the four.
 */
#include "engine/plugin/PluginRecords.h"

#include "engine/plugin/Vst2PluginDeviceContents.h"
#include "engine/plugin/Vst2PluginDeviceParameterAtom.h"
#include "engine/plugin/Vst3PluginDeviceContents.h"
#include "engine/plugin/Vst3PluginDeviceParameterAtom.h"

namespace kst::core {

void installPluginRecords()
{
    Vst2PluginDeviceContentsClass::installRecord<Vst2PluginDeviceContents>();
    Vst3PluginDeviceContentsClass::installRecord<Vst3PluginDeviceContents>();
    Vst2PluginDeviceParameterAtomClass::installRecord<Vst2PluginDeviceParameterAtom>();
    Vst3PluginDeviceParameterAtomClass::installRecord<Vst3PluginDeviceParameterAtom>();
}

} // namespace kst::core
