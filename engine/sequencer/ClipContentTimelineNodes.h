// engine/sequencer/ClipContentTimelineNodes.h — the node of a clip's content, which the clip and note-lane
// sequencers read: the clip's cue markers (owned), its shuffle, accent and time signature, its absolute, additive
// and multiplicative automation in child lists 1 to 3 (list 0 stays empty) and, for note and audio clips, the list
// of playback events with a count of the lists installed, so that a sequencer sees that the list changed.
//
// Built on the document thread; from then on changed only by the records and messages the audio thread applies.
// Deleted on the document thread with the list it holds.
#pragma once

#include "engine/sequencer/TimelineNodes.h"

#include "engine/graph/BeatTime.h"
#include "engine/graph/TimeSignature.h"

#include <cstdint>
#include <memory>

namespace kst::core {

class PlaybackEventList;

class ClipContentTimelineNode : public TimelineNode {
public:
    static constexpr std::uint32_t CHILD_LISTS = 4;
    /// Messages 0 (shuffle, bool), 1 (accent, double) and 4 (time signature word, int32).
    static constexpr std::uint32_t SHUFFLE_MESSAGE = 0;
    static constexpr std::uint32_t ACCENT_MESSAGE = 1;
    static constexpr std::uint32_t TIME_SIGNATURE_MESSAGE = 4;

    /// Deletes the cue markers' node unless its object queued its deletion.
    ~ClipContentTimelineNode() override;

    /// Messages 0, 1 and 4; other ids are ignored. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// A clip's node that holds this node lets go of it: the content's object queued its deletion (the front end
    /// gave the clip other content); not when the content goes with its clip. Audio thread.
    void prepareForDelete() override;
    void printTree(int level) const override;

    /// Null when the content had no cue markers when the node was made.
    const CueMarkerTimelineNode* getCueMarkerTimelineNode() const noexcept { return mCueMarkers; }
    bool getShuffle() const noexcept { return mShuffle; }
    double getAccent() const noexcept { return mAccent; }
    /// 0 but for an audio clip's content.
    engine::BeatTime getLoopFadeTime() const noexcept { return mLoopFadeTime; }
    /// Always from beat 0, with no bar or tick count and not played by a launcher clip.
    const engine::TimeSignature& getTimeSignature() const noexcept { return mTimeSignature; }

    /// While the node is built: an automation timeline's node joins the end of list 1, 2 or 3.
    void adoptAutomation(std::uint32_t childList, EngineObjectNode* automation) { adopt(childList, automation); }

protected:
    /// cueMarkerNode: the node of "cue_marker_timeline", owned; timeSignatureWord: "time_signature".
    ClipContentTimelineNode(EngineObjectInterface* object, EngineObjectNode* cueMarkerNode, bool shuffle,
                            double accent, std::uint32_t timeSignatureWord);

    engine::BeatTime mLoopFadeTime;

private:
    EngineObjectNode* const mCueMarkerNode;
    const CueMarkerTimelineNode* const mCueMarkers;
    bool mShuffle;
    double mAccent;
    engine::TimeSignature mTimeSignature = engine::TimeSignature::getDefault();
};

class NoteClipContentTimelineNode : public ClipContentTimelineNode {
public:
    /// Message 2: a new list of playback events (PlaybackEventsMessage).
    static constexpr std::uint32_t PLAYBACK_EVENTS_MESSAGE = 2;

    /// Deletes the list and the helper's node (unless its object queued its deletion). Document thread.
    ~NoteClipContentTimelineNode() override;

    /// Message 2 takes the new list, leaves the one it replaces in the message and counts the change; then the
    /// messages of every clip content. Audio thread: nothing is freed here.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void printTree(int level) const override;

    /// Never null.
    const PlaybackEventList& getPlaybackEvents() const noexcept { return *mPlaybackEvents; }
    /// 0 when made; one more for each list installed since.
    std::uint32_t getPlaybackEventsVersion() const noexcept { return mPlaybackEventsVersion; }
    EngineObjectNode* getSharedMemoryHelperNode() const noexcept { return mHelperNode; }

protected:
    /// playbackEvents: the list built from the stored events, never null; helperNode: the node of
    /// "engine_shared_memory_helper" or null, owned.
    NoteClipContentTimelineNode(EngineObjectInterface* object, EngineObjectNode* cueMarkerNode, bool shuffle,
                                double accent, std::uint32_t timeSignatureWord,
                                std::unique_ptr<PlaybackEventList> playbackEvents, EngineObjectNode* helperNode);

private:
    PlaybackEventList* mPlaybackEvents;
    EngineObjectNode* const mHelperNode;
    std::uint32_t mPlaybackEventsVersion = 0;
};

/// The node of an "instrument_note_clip_content_timeline".
class InstrumentNoteClipContentTimelineNode final : public NoteClipContentTimelineNode {
public:
    InstrumentNoteClipContentTimelineNode(EngineObjectInterface* object, EngineObjectNode* cueMarkerNode,
                                          bool shuffle, double accent, std::uint32_t timeSignatureWord,
                                          std::unique_ptr<PlaybackEventList> playbackEvents,
                                          EngineObjectNode* helperNode);
};

/// The node of an "audio_note_clip_content_timeline", which also takes the loop fade time.
class AudioNoteClipContentTimelineNode final : public NoteClipContentTimelineNode {
public:
    /// Message 3: the loop fade time (beat time).
    static constexpr std::uint32_t LOOP_FADE_TIME_MESSAGE = 3;

    /// loopFadeTime: "loop_fade_time" in beat time.
    AudioNoteClipContentTimelineNode(EngineObjectInterface* object, EngineObjectNode* cueMarkerNode, bool shuffle,
                                     double accent, std::uint32_t timeSignatureWord,
                                     std::unique_ptr<PlaybackEventList> playbackEvents, EngineObjectNode* helperNode,
                                     engine::BeatTime loopFadeTime);

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
};

/// Installs the node factories of the instrument and audio clip contents; once at start-up.
void installClipContentNodeFactories();

} // namespace kst::core
