// engine/model/core/AudioNoteClipContentTimeline.h — the content of an audio clip: a note clip content whose loop
// fade time reaches its node in beat time.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/AudioNoteClipContentTimelineBase.h"

#include <cstdint>

namespace kst::core {

class AudioNoteClipContentTimeline : public AudioNoteClipContentTimelineBase {
public:
    /// Message to the node: the loop fade time (beat time).
    static constexpr std::uint32_t LOOP_FADE_TIME_MESSAGE = 3;

    using AudioNoteClipContentTimelineBase::AudioNoteClipContentTimelineBase;

    /// Stores a value from the front end that differs, then sends the node the value in beat time, whether it
    /// differed or not; a value beat time cannot hold (not finite, 2^31 beats or more from 0) stays stored and
    /// sends nothing, since its conversion would be undefined.
    void setLoopFadeTime(double value) override;
};

} // namespace kst::core
