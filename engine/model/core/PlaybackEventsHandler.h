// engine/model/core/PlaybackEventsHandler.h — what becomes of a note clip's playback events, which the sequencer
// domain turns into the list its clip content node plays: the domain installs one handler at start-up, and the
// records here and in the domains below it tell it of what it must follow. Without a handler the events are only
// stored. A list binds the audio files' media items and the onset timelines' nodes that its audio events name, so
// the handler hears when one of those objects leaves its document, before it goes, and can send every list that
// binds it again without it, ahead of the deletion of the onset timeline's node.
//
// Document thread only.
#pragma once

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class NoteClipContentTimeline;

class PlaybackEventsHandler {
public:
    /// The timeline's "engine_playback_events" were stored from the front end.
    virtual void playbackEventsChanged(NoteClipContentTimeline& timeline) = 0;
    /// object (an audio file reference or an onset timeline) is leaving the document that held it.
    virtual void bindingTargetLeaving(const orrery::core::ModelObject& object) = 0;
    /// The timeline is being destroyed; it binds nothing from now on.
    virtual void timelineDestroyed(const NoteClipContentTimeline& timeline) noexcept = 0;

    /// Makes handler the one told (null: none); at start-up, before any document is read.
    static void install(PlaybackEventsHandler* handler) noexcept;
    /// The handler installed; null without one.
    static PlaybackEventsHandler* installed() noexcept;

protected:
    ~PlaybackEventsHandler() = default;
};

} // namespace kst::core
