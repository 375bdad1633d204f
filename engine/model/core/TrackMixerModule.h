// engine/model/core/TrackMixerModule.h — a track's strip: a mixer module with the track's crossfader assignment.
// Its node holds the node of "crossfade_mode" as it was when the node was made; an assignment the front end puts
// in its place changes only the document, and the replaced one stays alive here until the strip goes, so that it
// never queues the deletion of a node the strip's node still runs.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/HeldNodeObject.h"
#include "engine/model/core/TrackMixerModuleBase.h"

namespace kst::core {

class TrackMixerModule : public TrackMixerModuleBase {
public:
    using TrackMixerModuleBase::TrackMixerModuleBase;

    /// The node of the current "crossfade_mode", made on first use, for the strip's new node; null when there is
    /// none. From now on that atom lives at least as long as this strip.
    EngineObjectNode* takeCrossfadeModeNode() { return mNodeCrossfadeMode.take(getCrossfadeMode()); }

    bool holdsNodeOf(const orrery::core::ModelObject& child) const override { return mNodeCrossfadeMode.holds(child); }

private:
    HeldNodeObject mNodeCrossfadeMode;
};

} // namespace kst::core
