// engine/model/core/NoteClipContentTimeline.h — the content of a note or audio clip: besides what every clip
// content holds, the flat array of playback events that the front end writes for the clip, which the engine plays
// as a list of records built from it (PlaybackEventsHandler.h), and a shared-memory helper fixed when read.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/NoteClipContentTimelineBase.h"

#include <cstdint>
#include <vector>

namespace kst::core {

class NoteClipContentTimeline : public NoteClipContentTimelineBase {
public:
    /// Message to the node: a new list of playback events, which the node takes over.
    static constexpr std::uint32_t PLAYBACK_EVENTS_MESSAGE = 2;

    using NoteClipContentTimelineBase::NoteClipContentTimelineBase;
    /// Tells the installed handler that the timeline binds nothing from now on.
    ~NoteClipContentTimeline() override;

    /// Stores bytes that differ, then, whether they differed or not, hands the timeline to the installed handler,
    /// which sends the node a list built from them.
    void setEnginePlaybackEvents(const std::vector<std::uint8_t>& value) override;
};

} // namespace kst::core
