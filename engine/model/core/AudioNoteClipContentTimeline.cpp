/*
 * Stores a loop fade time and forwards it to the node as beat time.
 */
#include "engine/model/core/AudioNoteClipContentTimeline.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/BeatTime.h"

#include <optional>

namespace kst::core {

void AudioNoteClipContentTimeline::setLoopFadeTime(double value)
{
    AudioNoteClipContentTimelineBase::setLoopFadeTime(value);
    // The argument is converted, not the stored value, and an empty result skips the message.
    if (const std::optional<engine::BeatTime> beats = engine::BeatTime::fromBeatsChecked(value)) {
        sendToNodeIfAny(*this, LOOP_FADE_TIME_MESSAGE,
                        [&](engine::Arguments& arguments) { arguments.addBeatTime(*beats); });
    }
}

} // namespace kst::core
