// engine/model/core/OnsetEventTimeline.h — the onsets of one audio file, which the audio events of clips find by the
// timeline's lookup id; a clip's playback list binds the timeline's node, so the playback handler hears when the
// timeline leaves its document (PlaybackEventsHandler.h).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/OnsetEventTimelineBase.h"

namespace kst::core {

class OnsetEventTimeline : public OnsetEventTimelineBase {
public:
    using OnsetEventTimelineBase::OnsetEventTimelineBase;

    void detachedFromObserver(orrery::core::ModelObject* observer, bool deleted) override;
};

} // namespace kst::core
