// engine/plugin/Vst2PluginDeviceContents.h — the contents of a VST 2 plug-in device: its plug-in is named by the
// integer "vst_device_id".
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/Vst2PluginDeviceContentsBase.h"
#include "engine/plugin/PluginDeviceContentsRecord.h"

namespace kst::core {

class Vst2PluginDeviceContents final : public PluginDeviceContentsRecord<Vst2PluginDeviceContentsBase> {
public:
    using PluginDeviceContentsRecord::PluginDeviceContentsRecord;

    std::int32_t getPluginApiType() const override;
    /// The decimal text of "vst_device_id".
    base::core::String getPluginIdentifier() const override;
};

} // namespace kst::core
