// engine/sequencer/AudioNoteLane.h — one lane of a track's note-lane chain: it plays the playback events of one
// clip at a time, sample-accurately, as note events (notes and note expressions) on its note outport and as audio
// of its two players on its stereo audio outport, to which it applies the clip's gain, a fade and a crossfade
// through a delay that matches the players' processing delay. It keeps every note it started until its note-off
// went out, also across stops, edits and relocations, and it can start notes that began before the position.
//
// The chain that owns the lane tells it which clip to play (loadClip, locate), when to stop (stopAll, clearClip)
// and which spans of the block to play (processRange). What the lane needs of the clip beyond its content node
// (instrument or audio clip, the arrangement clip's gain events, the ramps) comes as plain values from the chain.
// Built on the document thread as part of its chain; every other call runs on the audio thread and allocates
// nothing.
#pragma once

#include "engine/graph/ActiveNoteSet.h"
#include "engine/graph/Outport.h"
#include "engine/sampling/AudioPlayerProcessor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
struct Context;
class SampleDelay;
} // namespace engine

namespace kst::core {

class NoteClipContentTimelineNode;
class PlaybackEventList;
struct PlaybackEvent;

/// An arrangement clip's gain events (all of kind gain) as the clip's node holds them now, and a count of the
/// vectors it has held, by which the lane sees a new one even at an old one's address.
struct GainEventsSource {
    const std::vector<PlaybackEvent>* events = nullptr;
    std::uint32_t version = 0;
};

class AudioNoteLane {
public:
    static constexpr std::int32_t EXPRESSION_SLOTS = 160;
    /// Records of the note outport: room for a busy block, made with the lane (the buffer never grows).
    static constexpr std::uint16_t NOTE_CAPACITY = 512;
    /// A lane's note-off (stop, retrigger) has this velocity.
    static constexpr float RELEASE_VELOCITY = 0.5f;

    /// An expression the lane is sending: free while its key is -1.
    struct ExpressionSlot {
        std::int32_t channel = -1;
        std::int32_t key = -1;
        std::int32_t kind = -1;
        float value = 0.0f;
        /// Per beat.
        float slope = 0.0f;
        std::int32_t samplesToNextStep = 0;
    };

    /// A ramp of gain, fade or crossfade: idle at value 1 and slope 0.
    struct Ramp {
        float value = 1.0f;
        /// Per beat.
        float slope = 0.0f;
        bool isIdle() const noexcept { return value == 1.0f && slope == 0.0f; }
    };

    /// blockFrames: the engine's block size, the frames of the audio outport (none for 0). Document thread.
    explicit AudioNoteLane(std::uint32_t blockFrames);
    ~AudioNoteLane();
    AudioNoteLane(const AudioNoteLane&) = delete;
    AudioNoteLane& operator=(const AudioNoteLane&) = delete;

    /// The measures of musical time the lane plays by, for its chain: the play position at time (24.8 within the
    /// block); the beats from sample a to sample b of the block; the first sample of [from, to) whose song beat
    /// reaches the song beat at from plus beats (from for beats of 0 or less or without song beats, to - 1 when
    /// none does).
    static std::int64_t positionAt(const engine::Context& context, std::int32_t time) noexcept;
    static std::int64_t beatsAcross(const engine::Context& context, std::uint32_t a, std::uint32_t b) noexcept;
    static std::uint32_t sampleReaching(const engine::Context& context, std::uint32_t from, std::uint32_t to,
                                        std::int64_t beats) noexcept;

    /// The gain delay line for a delay of samples (0 or more): the smallest power of two above it, at least 16
    /// entries, zero-filled. Document thread; throws std::bad_alloc.
    static std::unique_ptr<engine::SampleDelay> makeGainDelay(std::int32_t samples);
    /// Takes line (from makeGainDelay with samples) as the gain delay, gives the players' engines the delay and
    /// leaves the replaced line in line, to be freed where it was made. A line that cannot hold the delay, or a
    /// negative delay, is refused: false, nothing changed. Never allocates.
    bool setDelay(std::int32_t samples, std::unique_ptr<engine::SampleDelay>& line) noexcept;

    /// Takes the clip to play: its content node, whether it is an instrument (else an audio) clip and, for an
    /// arrangement clip, its gain events (null events for other clips). The chain then calls locate.
    void loadClip(const NoteClipContentTimelineNode* content, bool instrumentClip, GainEventsSource gain) noexcept;
    /// Forgets the clip; notes pending and player tails still go out.
    void clearClip() noexcept;
    /// The clip's content goes before the lane stopped it: nothing of it is read from now on, and the next
    /// block begins by ending the lane's notes.
    void dropContent() noexcept;

    /// First call of every block: empties the note buffer, and when the clip's events (or gain events, as
    /// currentGain tells them) were replaced, stops the notes and expressions that no longer sound at the
    /// position at the block's start.
    void beginBlock(const engine::Context& context, GainEventsSource currentGain) noexcept;
    /// Establishes what sounds at contentPosition (and gainPosition of the gain timeline); resulting events go out
    /// at time (24.8 within the block), which the caller associates with the transport position beat.
    void locate(const engine::Context& context, std::int32_t time, std::int64_t beat, std::int64_t contentPosition,
                std::int64_t gainPosition) noexcept;
    /// Plays the frames [from, to) of the block.
    void processRange(const engine::Context& context, std::uint32_t from, std::uint32_t to) noexcept;
    /// Every sounding note gets a pending note-off at time; each active player stops now, or at the next flush
    /// when deferPlayerStop is set.
    void stopAll(const engine::Context& context, std::int32_t time, bool deferPlayerStop) noexcept;
    /// Sends the pending note-offs and ends the deferred player stops.
    void flushPending(const engine::Context& context) noexcept;
    /// Sends the final value of slot (an index below EXPRESSION_SLOTS) at time and frees it.
    void endExpression(std::int32_t slot, std::int32_t time) noexcept;
    /// endExpression for every slot in use; the slot count becomes 0.
    void endExpressions(std::int32_t time) noexcept;
    /// Writes the play position in beats (-1 when stopped) into the content node's play-position slot, if any.
    void publishPlayPosition(float beats) const noexcept;

    bool isPrimary() const noexcept { return mIsPrimary; }
    void setPrimary(bool primary) noexcept { mIsPrimary = primary; }
    const NoteClipContentTimelineNode* getContentNode() const noexcept { return mContentNode; }
    /// Null while no clip is loaded.
    const PlaybackEventList* getEvents() const noexcept { return mEvents; }
    bool hasGainTimeline() const noexcept { return mHasGainTimeline; }
    engine::ActiveNoteSet& getSoundingNotes() noexcept { return mSoundingNotes; }
    const engine::ActiveNoteSet& getSoundingNotes() const noexcept { return mSoundingNotes; }
    /// Bit p: player p renders.
    std::uint32_t getActivePlayers() const noexcept { return mActivePlayers; }
    Ramp& getGain() noexcept { return mGain; }
    Ramp& getCrossfade() noexcept { return mCrossfade; }
    Ramp& getFade() noexcept { return mFade; }
    /// A player wrote into the audio buffer in this block.
    bool isAudioWritten() const noexcept { return mAudioWritten; }
    engine::EventOutport& getNoteOutport() noexcept { return mNoteOutport; }
    engine::AudioOutport& getAudioOutport() noexcept { return mAudioOutport; }
    AudioPlayerProcessor& getPlayer(std::uint32_t index) noexcept { return mPlayers[index & 1]; }
    std::int64_t getContentPosition() const noexcept { return mContentPosition; }
    std::int64_t getGainPosition() const noexcept { return mGainPosition; }
    std::int32_t getDelay() const noexcept { return mDelay; }
    /// Set once the document has started up (the track node sets it); nothing clears it.
    void setReady() noexcept { mReady = true; }
    bool isReady() const noexcept { return mReady; }
    const engine::SampleDelay& getGainDelay() const noexcept { return *mGainDelay; }
    std::int32_t getExpressionSlotCount() const noexcept { return mExpressionSlotCount; }
    const ExpressionSlot& getExpressionSlot(std::int32_t slot) const noexcept { return mExpressionSlots[slot]; }
    /// Events skipped because their channel, key or player could not be used as an index, since the lane was made.
    std::uint32_t getSkippedEventCount() const noexcept { return mSkippedEvents; }
    /// Expressions dropped because every slot was taken.
    std::uint32_t getDroppedExpressionCount() const noexcept { return mDroppedExpressions; }

private:
    void handleEvent(const engine::Context& context, std::int32_t time, const PlaybackEvent& event) noexcept;
    /// handleEvent for a note-on or note-off whose channel and key are usable.
    void handleNote(const engine::Context& context, std::int32_t time, const PlaybackEvent& event) noexcept;
    void handleExpression(const engine::Context& context, std::int32_t time, const PlaybackEvent& event) noexcept;
    void setAudioPosition(const engine::Context& context, std::int32_t time, const PlaybackEvent& event) noexcept;
    void startNote(const engine::Context& context, std::int32_t time, const PlaybackEvent& event) noexcept;
    void chaseNote(const engine::Context& context, std::int32_t time, std::uint32_t channel, std::uint32_t key);
    /// The slot of (channel, key, kind), else the first free one; -1 when all are taken.
    std::int32_t findExpressionSlot(std::int32_t channel, std::int32_t key, std::int32_t kind) noexcept;
    /// Frees the slots of a note whose note-off went out, without a final value.
    void freeExpressionSlots(std::int32_t channel, std::int32_t key) noexcept;
    void startExpression(const engine::Context& context, std::int32_t slot, std::int32_t time, std::int32_t channel,
                         std::int32_t key, float value, float slope, std::int32_t kind) noexcept;
    void emitExpressionRamp(const engine::Context& context, ExpressionSlot& slot, std::int32_t time) noexcept;
    void runExpressionRamps(const engine::Context& context, std::uint32_t from, std::uint32_t to) noexcept;
    void startAudio(const engine::Context& context, std::uint32_t player, const PlaybackEvent& event) noexcept;
    void chaseAudio(const engine::Context& context, std::int32_t time, std::int32_t startIndex) noexcept;
    void stopPlayer(const engine::Context& context, std::uint32_t player) noexcept;
    void renderAudio(const engine::Context& context, std::uint32_t from, std::uint32_t to) noexcept;
    /// silent: [from, to) holds silence not yet written, which the stage writes scaled.
    void applyGain(const engine::Context& context, std::uint32_t from, std::uint32_t to,
                   bool silent = false) noexcept;
    void applyGainChunk(const engine::Context& context, std::uint32_t from, std::uint32_t to, bool silent) noexcept;
    /// Sets the engine's ramp of an expression kind (2 transpose, 3 gain, 4 pan, 10 volume, 12 formant); false
    /// for another kind.
    static bool setPlayerRamp(BackgroundProcessingTimeStretchEngine& engine, std::int32_t kind, float value,
                              float slope) noexcept;
    void emit(std::int32_t time, std::int32_t kind, std::uint32_t channel, std::uint32_t key, float value,
              std::int32_t ramp = 0) noexcept;

    bool mIsPrimary = false;
    std::array<AudioPlayerProcessor, 2> mPlayers;
    engine::EventOutport mNoteOutport;
    engine::AudioOutport mAudioOutport;
    const NoteClipContentTimelineNode* mContentNode = nullptr;
    /// dropContent came: the next block ends the notes first.
    bool mContentDropped = false;
    bool mIsAudioClip = false;
    bool mIsInstrumentClip = false;
    const PlaybackEventList* mEvents = nullptr;
    std::uint32_t mEventsVersion = 0;
    const std::vector<PlaybackEvent>* mGainEvents = nullptr;
    std::uint32_t mGainEventsVersion = 0;
    /// 32.32 beats: the content and gain-timeline positions of the next sample.
    std::int64_t mContentPosition = 0;
    std::int64_t mGainPosition = 0;
    engine::ActiveNoteSet mSoundingNotes;
    std::uint32_t mActivePlayers = 0;
    bool mHasPending = false;
    /// The pending note-offs (each with velocity RELEASE_VELOCITY): which notes, and the time of each.
    engine::ActiveNoteSet mPending;
    std::array<std::int32_t, engine::ActiveNoteSet::CHANNELS * engine::ActiveNoteSet::KEYS> mPendingTimes{};
    /// Per player, the sample whose stop waits for the next flush.
    std::array<const engine::SampleStream*, 2> mDeferredSegments{};
    Ramp mGain;
    Ramp mCrossfade;
    Ramp mFade;
    std::int32_t mLastEventIndex = -1;
    std::int32_t mLastGainEventIndex = -1;
    bool mHasGainTimeline = false;
    bool mAudioWritten = false;
    std::int32_t mExpressionSlotCount = 0;
    std::int32_t mDelay = 0;
    bool mReady = false;
    std::unique_ptr<engine::SampleDelay> mGainDelay;
    std::array<ExpressionSlot, EXPRESSION_SLOTS> mExpressionSlots;
    /// locate's scratch: the notes sounding at the position and the index of each one's note-on.
    engine::ActiveNoteSet mChaseNotes;
    std::array<std::int32_t, engine::ActiveNoteSet::CHANNELS * engine::ActiveNoteSet::KEYS> mChaseOnIndex{};
    std::uint32_t mSkippedEvents = 0;
    std::uint32_t mDroppedExpressions = 0;
    /// The gain stage's build with AVX2 and FMA runs (the engine's choice of its vector kernels when made).
    bool mFusedGain = false;
    /// applyGain's scratch: beats passed before each sample (one more for the chunk's end) where no song table
    /// gives them, and the factors as the delay gives them back (up to a chunk's from the line, then the chunk's).
    static constexpr std::uint32_t GAIN_CHUNK = 256;
    struct GainScratch {
        alignas(32) float beats[GAIN_CHUNK + 1];
        alignas(32) float factors[2 * GAIN_CHUNK];
    } mGainScratch;
};

} // namespace kst::core
