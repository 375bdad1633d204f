// engine/plugin/Vst2PluginDeviceParameterAtom.h — a parameter of a VST 2 plug-in: its own values are never sent
// back to it.
//
// Document thread only, like every document object.
#pragma once

#include "engine/plugin/PluginDeviceParameterAtomRecord.h"

#include "engine/model/core/Vst2PluginDeviceParameterAtomBase.h"

namespace kst::core {

class Vst2PluginDeviceParameterAtom final : public PluginDeviceParameterAtomRecord<Vst2PluginDeviceParameterAtomBase> {
public:
    using PluginDeviceParameterAtomRecord::PluginDeviceParameterAtomRecord;

    bool isVst3Parameter() const override { return false; }
};

} // namespace kst::core
