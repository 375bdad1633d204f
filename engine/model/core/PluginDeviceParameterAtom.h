// engine/model/core/PluginDeviceParameterAtom.h — one parameter of a hosted plug-in as a value atom: the record
// of the VST 2 and VST 3 parameter atoms. It holds the two marks that decide how a new gui value reaches the node:
// whether the plug-in is in an edit gesture on the parameter, and whether the value being applied comes from the
// plug-in itself; the plug-in domain sets and reads them.
//
// Document thread only.
#pragma once

#include "engine/model/core/PluginDeviceParameterAtomBase.h"

#include <cstdint>
#include <vector>

namespace kst::core {

class PluginDeviceParameterAtom : public PluginDeviceParameterAtomBase {
public:
    using PluginDeviceParameterAtomBase::PluginDeviceParameterAtomBase;

    /// Whether the parameter is a VST 3 plug-in's, whose own values go back to it marked as its own; a VST 2
    /// plug-in's own values are not sent back at all.
    virtual bool isVst3Parameter() const = 0;

    /// Set while the plug-in reports an edit gesture on this parameter.
    bool isEditedByPlugin() const noexcept { return mIsEditedByPlugin; }
    void setEditedByPlugin(bool edited) noexcept { mIsEditedByPlugin = edited; }
    /// Set only while a value from the plug-in is being applied.
    bool isFromPlugin() const noexcept { return mIsFromPlugin; }
    void setFromPlugin(bool fromPlugin) noexcept { mIsFromPlugin = fromPlugin; }

private:
    bool mIsEditedByPlugin = false;
    bool mIsFromPlugin = false;
};

} // namespace kst::core
