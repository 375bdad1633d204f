// engine/model/core/TrackOrTrackGroup.h — what tracks and track groups share as items of a group's "tracks": the
// document's start-up, once its node has run its first blocks, reaches every track through the groups above it.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/TrackOrTrackGroupBase.h"

namespace kst::core {

class TrackOrTrackGroup : public TrackOrTrackGroupBase {
public:
    using TrackOrTrackGroupBase::TrackOrTrackGroupBase;
    ~TrackOrTrackGroup() override;

    /// The document's node has started up: a track tells its node, a group tells the items of its "tracks" in
    /// order.
    virtual void onDocumentNodeReady() = 0;
};

} // namespace kst::core
