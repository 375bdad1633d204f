#include "engine/model/core/AudioNoteClipContentTimeline.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"

#include <optional>

namespace kst::core {

void AudioNoteClipContentTimeline::setLoopFadeTime(double value)
{
    AudioNoteClipContentTimelineBase::setLoopFadeTime(value);
    const std::optional<engine::BeatTime> beats = engine::BeatTime::fromBeatsChecked(value);
    if (getNode() == nullptr || !beats) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addBeatTime(*beats);
    sendMessageToNode(getNode(), LOOP_FADE_TIME_MESSAGE, arguments);
}

} // namespace kst::core
