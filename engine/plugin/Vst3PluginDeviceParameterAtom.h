// engine/plugin/Vst3PluginDeviceParameterAtom.h — a parameter of a VST 3 plug-in: its own values go back to it
// once, marked as its own.
//
// Document thread only, like every document object.
#pragma once

#include "engine/plugin/PluginDeviceParameterAtomRecord.h"

#include "engine/model/core/Vst3PluginDeviceParameterAtomBase.h"

namespace kst::core {

class Vst3PluginDeviceParameterAtom final : public PluginDeviceParameterAtomRecord<Vst3PluginDeviceParameterAtomBase> {
public:
    using PluginDeviceParameterAtomRecord::PluginDeviceParameterAtomRecord;

    bool isVst3Parameter() const override { return true; }
};

} // namespace kst::core
