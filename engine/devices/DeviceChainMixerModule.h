// engine/devices/DeviceChainMixerModule.h — the strip of a nested device chain: a mixer strip with three audio
// taps, the pre-fader, post-fader and delayed post-fader sources, whose nodes its node builds inside itself. Those
// nodes go with the strip's node, never on their own: once they are built, the three sources they were built for
// stay alive here, also after the front end set others, until the strip goes, so that no source queues the
// deletion of a node that lives inside another.
//
// Document thread only.
#pragma once

#include "engine/model/core/DeviceChainMixerModuleBase.h"

#include "base/core/Object.h"

namespace kst::core {

class DeviceChainMixerModule : public DeviceChainMixerModuleBase {
public:
    using DeviceChainMixerModuleBase::DeviceChainMixerModuleBase;

    /// A DeviceChainMixerModuleNode holding the nodes of the current three sources, each of which becomes its
    /// source's node; a source that is missing or has a node already keeps what it has.
    EngineObjectNode* instantiateNode() override;

private:
    base::core::SmartPtr<orrery::core::ModelObject> mNodePreFader;
    base::core::SmartPtr<orrery::core::ModelObject> mNodePostFader;
    base::core::SmartPtr<orrery::core::ModelObject> mNodePostFaderDelayed;
};

} // namespace kst::core
