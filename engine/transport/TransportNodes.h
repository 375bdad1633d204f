// engine/transport/TransportNodes.h — the nodes of the transport, the metronome and the MIDI clock and timecode
// senders. The transport node keeps the project's position and tempo and fills each block's context with them,
// with the time signature in force at every frame and the grid ticks of the block. It stands at its start,
// stopped, at 120 beats per minute in 4/4; a render positions it, plays it (then it moves with the tempo and
// reaches a grid tick at every beat) and stops it again. Asked to start or stop, it leaves the start or stop to
// the audio device, which performs it at once or, when it leads the transport (JACK), once its own transport
// moves; the node tells its object of every start and stop so performed.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/audio_io/DeviceTransport.h"
#include "engine/node/ComponentNode.h"

#include "engine/graph/BeatTime.h"
#include "engine/graph/TimeSignature.h"
#include "engine/graph/TransportTick.h"

#include <cstdint>
#include <memory>

namespace engine {
struct Context;
}

namespace kst::core {

class CueMarkerTimelineNode;

/// The node of "transport": the project's play position and tempo.
class TransportNode final : public ComponentNode, public preferences::DeviceTransport {
public:
    /// Frames of a block, and so entries of the per-frame tables and ticks a block can have.
    static constexpr std::uint32_t MAX_BLOCK_FRAMES = 1024;
    static constexpr std::uint32_t MAX_TICKS = 1024;
    static constexpr double DEFAULT_TEMPO = 120.0;

    // The object's messages to the node, without arguments.
    /// Stop, when playing.
    static constexpr std::uint32_t STOP_REQUEST_MESSAGE = 4;
    /// Start: the front end answered a start request or the starting message.
    static constexpr std::uint32_t READY_TO_START_MESSAGE = 8;
    // The node's messages to its object, without arguments.
    /// A transport the node follows is starting: the front end is to start this one.
    static constexpr std::uint32_t STARTING_MESSAGE = 5;
    static constexpr std::uint32_t STARTED_MESSAGE = 6;
    static constexpr std::uint32_t STOPPED_MESSAGE = 7;

    explicit TransportNode(EngineObjectInterface* object);

    /// The stop request and the ready-to-start go to the running engine's audio device, or, while it has
    /// none that runs, straight to stop and play; other ids are the component's. Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// startPlayback, then STARTED_MESSAGE. Audio thread.
    void play() noexcept override;
    /// stopPlayback, then STOPPED_MESSAGE. Audio thread.
    void stop() noexcept override;
    /// Sends STARTING_MESSAGE. Any thread that may send component messages.
    void announceStarting() const noexcept { tellObject(STARTING_MESSAGE); }

    // The block's steps, in the order the document node takes them. Audio thread.

    /// Advances position and tempo for the block of engineContext.
    void processBlock(const engine::Context* engineContext, std::int32_t processingDelay) noexcept;
    /// The block context's transport fields: position, tempo, time signature, processing delay.
    void fillContext(const engine::Context* engineContext, engine::Context& blockContext,
                     std::int32_t processingDelay) noexcept;
    /// The time signature in force at every frame of the block.
    void fillTimeSignatures(const engine::Context& blockContext) noexcept;
    /// Empties the tick list of the block before.
    void clearTicks() noexcept { mTickCount = 0; }
    /// Appends the ticks the block reaches to the tick list.
    void collectTickEvents(const engine::Context& blockContext, bool forPlayback) noexcept;
    /// The end of the block.
    void finishBlock(const engine::Context& blockContext) noexcept;

    /// MAX_BLOCK_FRAMES entries, valid up to the frames of the last block filled.
    const engine::TimeSignature* getTimeSignatures() const noexcept { return mTimeSignatures.get(); }
    const engine::TransportTick* getTicks() const noexcept { return mTicks.get(); }
    std::int32_t getTickCount() const noexcept { return mTickCount; }
    std::uint64_t getPositionFrames() const noexcept { return mPositionFrames; }
    double getTempo() const noexcept { return mTempo; }
    bool isPlaying() const noexcept { return mPlaying; }

    // Positioning, play and stop: on the thread that processes the node (the audio thread, or the document
    // thread while the engine renders offline and the audio thread leaves the project alone).

    /// Puts the current, block-start and block-end positions at beat (32.32); the frame position follows at the
    /// tempo.
    void setPosition(engine::BeatTime beat) noexcept;
    /// Plays from the current position; the position then moves with the tempo from each block to the next.
    void startPlayback() noexcept;
    void stopPlayback() noexcept { mPlaying = false; }
    /// 32.32 beats: the current position (the next block's start), and the start and end of the last block.
    std::int64_t getBeatPosition() const noexcept { return mBeatPosition; }
    std::int64_t getBlockStartBeat() const noexcept { return mBlockStartBeat; }
    std::int64_t getBlockEndBeat() const noexcept { return mBlockEndBeat; }
    /// Seconds of a frame at the last block's rate; 0 before the first block.
    double getSecondsPerFrame() const noexcept { return mSampleRate > 0.0 ? 1.0 / mSampleRate : 0.0; }
    /// Frames of the last block.
    std::uint32_t getBlockFrames() const noexcept { return mBlockFrames; }
    /// The beat position (32.32) at frame of the last block.
    std::int64_t getBeatAtBlockFrame(std::uint32_t frame) const noexcept;
    /// The first frame of the last block whose position is at or after beat (32.32): 0 when the block starts
    /// there or later, the block's frames when no frame of it reaches beat.
    std::uint32_t getFirstBlockFrameAtOrAfter(std::int64_t beat) const noexcept;

    /// The loop source: the arrangement's cue-marker timeline node, or null. The document node owns it and hands
    /// it over while it builds; the loop is not read yet.
    void setCueMarkerTimelineNode(CueMarkerTimelineNode* node) noexcept { mCueMarkerTimelineNode = node; }
    CueMarkerTimelineNode* getCueMarkerTimelineNode() const noexcept { return mCueMarkerTimelineNode; }

private:
    void tellObject(std::uint32_t messageId) const noexcept;
    /// 32.32 beats a frame moves at the tempo and sample rate; 0 while stopped.
    double beatsPerFrame() const noexcept;
    /// The position (32.32) frame frames after the transport started playing.
    std::int64_t beatAtFramePlayed(std::uint64_t frame) const noexcept;

    std::uint64_t mPositionFrames = 0;
    /// 32.32 beats.
    std::int64_t mBeatPosition = 0;
    std::int64_t mBlockStartBeat = 0;
    std::int64_t mBlockEndBeat = 0;
    std::uint32_t mBlockFrames = 0;
    /// Where the transport started playing, and the frames played since: positions are computed from them, so
    /// that they do not drift by rounding block after block.
    std::int64_t mPlayStartBeat = 0;
    std::uint64_t mFramesPlayed = 0;
    std::uint64_t mBlockFirstFrame = 0;
    double mSampleRate = 0.0;
    double mTempo = DEFAULT_TEMPO;
    bool mPlaying = false;
    std::unique_ptr<engine::TimeSignature[]> mTimeSignatures;
    std::unique_ptr<engine::TransportTick[]> mTicks;
    std::int32_t mTickCount = 0;
    CueMarkerTimelineNode* mCueMarkerTimelineNode = nullptr;
};

/// The node of "metronome": the click.
class MetronomeNode final : public ComponentNode {
public:
    explicit MetronomeNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "midi_timecode_component": sends MIDI timecode.
class MidiTimecodeComponentNode final : public ComponentNode {
public:
    explicit MidiTimecodeComponentNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "midi_clock_master_component": sends MIDI clock to one output.
class MidiClockMasterComponentNode final : public ComponentNode {
public:
    explicit MidiClockMasterComponentNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// Installs the node factories of the classes above; once at start-up.
void installTransportNodeFactories();

} // namespace kst::core
