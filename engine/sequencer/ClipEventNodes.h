// engine/sequencer/ClipEventNodes.h — the nodes of clips, in a launcher slot or on a track's timeline alike: what
// the track sequencer reads of a clip to launch it (its launch settings, its fade-in, its content's node and,
// through that, the content's play and loop markers, time signature and version), a note clip's fade records, and
// the clip's model object, which launch reports name. The launch settings, fade records and fade-in are taken from
// the model when the node is made and follow the front end's edits through the clip's messages.
//
// Built on the document thread; from then on changed only by the messages the audio thread applies.
#pragma once

#include "engine/sequencer/EventNodes.h"

#include "engine/graph/BeatTime.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::core {

class ClipContentTimelineNode;
class ClipEventNode;
struct PlaybackEvent;
class CueMarkerTimelineNode;
class NoteClipContentTimelineNode;
class TrackSequencerOwner;

/// How a clip is launched: the values of "launch_quantization", "launch_mode" and "follow_action" by number.
struct ClipLaunchSettings {
    std::int32_t quantization = 0;
    std::int32_t mode = 0;
    std::int32_t followAction = 0;
    /// Beats; 0 or less: none.
    double followActionDelay = 0.0;
    bool useLoopStartAsQuantizationReference = false;
};

/// Where a clip's content plays, as its cue markers say now; all 0 and unlooped for a content without them.
struct ClipTiming {
    bool looped = false;
    engine::BeatTime loopStart;
    engine::BeatTime loopLength;
    engine::BeatTime playStart;
    engine::BeatTime playEnd;

    engine::BeatTime getLoopEnd() const noexcept
    {
        return engine::BeatTime::fromRaw(loopStart.getRaw() + loopLength.getRaw());
    }
    /// Whether launching again would play anything else: the play end counts only for an unlooped clip.
    bool differsFrom(const ClipTiming& other) const noexcept
    {
        return looped != other.looped || loopStart.getRaw() != other.loopStart.getRaw() ||
               loopLength.getRaw() != other.loopLength.getRaw() || playStart.getRaw() != other.playStart.getRaw() ||
               (!looped && playEnd.getRaw() != other.playEnd.getRaw());
    }
};

/// What keeps a playing clip and its content's node from block to block (an automation lanes processor): it
/// registers on the clip it reads, and the clip tells it to let go before the release of the clip's or the
/// content's delete record. Audio thread, but for the destructor (document thread, after the release).
class ClipReader {
public:
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;
    /// Leaves the clip it reads.
    virtual ~ClipReader();

    /// The clip's content goes, and the clip with it when clipGoes (the clip has let go of the reader then):
    /// nothing of what goes is read from now on. Inside the delete record; no heap call.
    virtual void clipContentGone(bool clipGoes) noexcept = 0;

protected:
    ClipReader() noexcept = default;
    /// Registers on clip, leaving the clip it read; null only leaves. No heap call.
    void readClip(const ClipEventNode* clip) noexcept;

private:
    friend class ClipEventNode;
    void leaveClip() noexcept;

    const ClipEventNode* mReadClip = nullptr;
    ClipReader* mPreviousReader = nullptr;
    ClipReader* mNextReader = nullptr;
};

/// The node of a "clip_event". It holds its content's node (deleted with it unless that node's object queued its
/// deletion).
class ClipEventNode : public EventNode {
public:
    /// Messages 4 to 7 and 10: follow action (int32), its delay (double), launch quantization (int32), the
    /// loop-start reference (bool), launch mode (int32), each into the launch settings; the sequencers read them
    /// at the next launch, so nobody is told.
    static constexpr std::uint32_t FOLLOW_ACTION_MESSAGE = 4;
    static constexpr std::uint32_t FOLLOW_ACTION_DELAY_MESSAGE = 5;
    static constexpr std::uint32_t LAUNCH_QUANTIZATION_MESSAGE = 6;
    static constexpr std::uint32_t LOOP_START_REFERENCE_MESSAGE = 7;
    static constexpr std::uint32_t LAUNCH_MODE_MESSAGE = 10;

    /// contentNode: the node of "content_timeline", or null; held from now on.
    ClipEventNode(EngineObjectInterface* object, engine::BeatTime time, engine::BeatTime duration,
                  const ClipLaunchSettings& settings, EngineObjectNode* contentNode);
    ~ClipEventNode() override;

    const ClipLaunchSettings& getLaunchSettings() const noexcept { return mSettings; }
    /// Null for a clip without content, or with content of a kind that makes no content node.
    const ClipContentTimelineNode* getContentNode() const noexcept { return mContent; }
    /// Instrument-note clips play notes, which need no crossfade; every other clip plays audio.
    virtual bool isInstrumentNoteClip() const noexcept { return false; }
    /// Beats; 0 where the clip has no fade-in of its own.
    virtual double getFadeInTime() const noexcept { return 0.0; }

    /// The content's cue markers as they are now: the loop region and its switch, the start marker (0 without
    /// one) and the stop marker (the clip's duration without one).
    ClipTiming readTiming() const noexcept;
    /// The content's packed time signature; TimeSignatureWord::NONE without content.
    std::uint32_t getTimeSignatureWord() const noexcept;
    /// Changes whenever the content's playback events are replaced; 0 without note content.
    std::int32_t getContentVersion() const noexcept;

    /// An arrangement clip's gain events (playback events of kind gain), null while the node has none, and a
    /// count of the vectors it has held, by which a reader sees a new one even at an old one's address.
    const std::vector<PlaybackEvent>* getGainEvents() const noexcept { return mGainEvents; }
    std::uint32_t getGainEventsVersion() const noexcept { return mGainEventsVersion; }
    /// Takes events (or null) as the gain events; whoever hands them over keeps them alive while the node holds
    /// them. Audio thread.
    void setGainEvents(const std::vector<PlaybackEvent>* events) noexcept
    {
        mGainEvents = events;
        ++mGainEventsVersion;
    }

    /// The launch settings' messages; the event node's own otherwise. A message without its value changes
    /// nothing. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void printTree(int level) const override;
    /// The content's node is about to be deleted with its object: the clip plays without content from now on.
    /// Audio thread.
    void releaseContent(const EngineObjectNode& content) noexcept;
    /// Each reader (ClipReader) lets go of the clip and its content, and so does the launcher that took it.
    /// Audio thread.
    void prepareForDelete() override;
    /// The owner of the launcher that took the clip, told when the clip or its content goes (null: none).
    /// Audio thread.
    void setLauncher(TrackSequencerOwner* owner) const noexcept { mLauncher = owner; }

private:
    friend class ClipReader;
    /// Tells each reader that the content goes (and the clip, when clipGoes: each leaves it first).
    void tellReaders(bool clipGoes) noexcept;

    ClipLaunchSettings mSettings;
    /// What the content's node holds for good, found once so that reading the timing casts nothing.
    void findContentParts() noexcept;

    EngineObjectNode* mContentNode;
    const ClipContentTimelineNode* mContent = nullptr;
    const NoteClipContentTimelineNode* mNoteContent = nullptr;
    const CueMarkerTimelineNode* mCueMarkers = nullptr;
    const EventNode* mStartMarker = nullptr;
    const EventNode* mStopMarker = nullptr;
    const std::vector<PlaybackEvent>* mGainEvents = nullptr;
    std::uint32_t mGainEventsVersion = 0;
    /// Bookkeeping of who reads the clip, not the clip's state: changed through const nodes too.
    mutable ClipReader* mFirstReader = nullptr;
    mutable TrackSequencerOwner* mLauncher = nullptr;
};

/// A clip's fade records: count packed records of ClipFadeRecords::SIZE bytes each, as the front end wrote them.
struct ClipFadeRecords {
    static constexpr std::size_t SIZE = 40;

    const void* records = nullptr;
    std::int32_t count = 0;
};

/// The whole records of bytes in a block from malloc, which the caller frees with std::free; null for none. Throws
/// std::bad_alloc. Document thread.
ClipFadeRecords cloneEventVector(const std::vector<std::uint8_t>& bytes);

/// The node of an audio or instrument note clip: a clip with fade records, which the clip sequencer reads.
class NoteClipEventNode : public ClipEventNode {
public:
    /// Message 8: the fade records, an owned block from malloc (null for none) and their count (int32).
    static constexpr std::uint32_t FADE_RECORDS_MESSAGE = 8;

    /// fades: a block from cloneEventVector, freed with the node.
    NoteClipEventNode(EngineObjectInterface* object, engine::BeatTime time, engine::BeatTime duration,
                      const ClipLaunchSettings& settings, EngineObjectNode* contentNode, ClipFadeRecords fades);
    ~NoteClipEventNode() override;

    ClipFadeRecords getFadeRecords() const noexcept { return mFades; }

    /// Message 8 takes the message's block in exchange for the node's, which leaves with the message's record and
    /// is freed on the document thread; the clip's other messages otherwise. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    ClipFadeRecords mFades;
};

/// The node of an "audio_note_clip_event": its fade-in may begin before its time.
class AudioNoteClipEventNode final : public NoteClipEventNode {
public:
    /// Message 9: the fade-in time in beats (double).
    static constexpr std::uint32_t FADE_IN_TIME_MESSAGE = 9;

    /// fadeInTime: "fade_in_time" in beats.
    AudioNoteClipEventNode(EngineObjectInterface* object, engine::BeatTime time, engine::BeatTime duration,
                           const ClipLaunchSettings& settings, EngineObjectNode* contentNode, ClipFadeRecords fades,
                           double fadeInTime);

    /// Message 9, which moves the sort time with it; the note clip's messages otherwise. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    double getFadeInTime() const noexcept override { return mFadeInTime; }
    /// The time moved back by a negative fade-in.
    engine::BeatTime getSortTime() const noexcept override;

private:
    double mFadeInTime;
};

class InstrumentNoteClipEventNode final : public NoteClipEventNode {
public:
    using NoteClipEventNode::NoteClipEventNode;


    bool isInstrumentNoteClip() const noexcept override { return true; }
};

/// Installs the node factories of the clip classes; installSequencerNodeFactories calls it.
void installClipEventNodeFactories();

} // namespace kst::core
