// engine/model/core/PluginOutputNestedDeviceChain.h — the chain that one output bus of a plug-in feeds: it names
// the plug-in's output channels it takes ("output_indices") and their bus format. The front end's channel indices
// reach the chain through the store hook setOutputIndices, which the plug-in domain extends.
//
// Document thread only.
#pragma once

#include "engine/model/core/PluginOutputNestedDeviceChainBase.h"

namespace kst::core {

class PluginOutputNestedDeviceChain : public PluginOutputNestedDeviceChainBase {
public:
    using PluginOutputNestedDeviceChainBase::PluginOutputNestedDeviceChainBase;
};

} // namespace kst::core
