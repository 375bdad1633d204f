// engine/plugin/Vst3PluginDeviceContents.h — the contents of a VST 3 plug-in device: its plug-in is named by the
// text "vst_device_id", which may be empty.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/Vst3PluginDeviceContentsBase.h"
#include "engine/plugin/PluginDeviceContentsRecord.h"

namespace kst::core {

class Vst3PluginDeviceContents final : public PluginDeviceContentsRecord<Vst3PluginDeviceContentsBase> {
public:
    using PluginDeviceContentsRecord::PluginDeviceContentsRecord;

    std::int32_t getPluginApiType() const override;
    /// "vst_device_id" as it stands.
    base::core::String getPluginIdentifier() const override;
};

} // namespace kst::core
