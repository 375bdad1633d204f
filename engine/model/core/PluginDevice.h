// engine/model/core/PluginDevice.h — the device that holds a plug-in's contents: the common record of the VST 2
// and VST 3 devices, whose engine behaviour the plug-in domain gives them.
//
// Document thread only.
#pragma once

#include "engine/model/core/PluginDeviceBase.h"

namespace kst::core {

class PluginDevice : public PluginDeviceBase {
public:
    using PluginDeviceBase::PluginDeviceBase;
};

} // namespace kst::core
