/*
 * Lets the base class finish each detachment from an observer, then reports the timeline to the
 * playback handler if one is installed.
 */
#include "engine/model/core/OnsetEventTimeline.h"
#include "engine/model/core/PlaybackEventsHandler.h"

namespace kst::core {

void OnsetEventTimeline::detachedFromObserver(orrery::core::ModelObject* observer, bool deleted)
{
    OnsetEventTimelineBase::detachedFromObserver(observer, deleted);
    if (PlaybackEventsHandler* handler = PlaybackEventsHandler::installed()) {
        handler->bindingTargetLeaving(*this);
    }
}

} // namespace kst::core
