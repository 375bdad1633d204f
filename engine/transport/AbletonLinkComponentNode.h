// engine/transport/AbletonLinkComponentNode.h — the node of "ableton_link_component": the Link session as the
// transport reads it while it follows Link. Once per block (the Link step) it captures the session's state, asks
// for what the transport wants of it (a tempo, a start at beat 0 on the quantum, a stop), commits what changed,
// and turns the session's timeline into a beat for every sample of the block and the block's tempo. A block
// keeps running at the session tempo while the smoothed phase error to the session stays within 0.01 beat;
// beyond that it bends toward the session's position, fully at 0.11 beat. It reports the peer count and, with
// start/stop sync, the session starting or stopping to its object.
//
// Document thread while built and destroyed; audio thread once in the graph. The session is the record's: the
// node only uses the one message 3 hands it, until message 4.
#pragma once

#include "engine/node/ComponentNode.h"
#include "engine/node/LinkTransportFace.h"

#include <array>
#include <cstdint>

namespace kst::core {

class LinkSession;

class AbletonLinkComponentNode final : public ComponentNode, public LinkTransportFace {
public:
    static constexpr std::uint32_t MAX_BLOCK_FRAMES = 1024;
    /// The tempo of a new node, and the tempo it asks for until told otherwise.
    static constexpr double INITIAL_TEMPO = 110.0;
    /// The start state between the request and the start point.
    static constexpr std::int32_t START_WAITING = 2;
    /// The no-beat marker of the beat table: −1 beat.
    static constexpr std::int64_t NO_BEAT = static_cast<std::int64_t>(0xFFFFFFFF00000000ull);

    /// Reads the record's session, "use_star_stop_sync", "offset_ms" and the node of its "tempo".
    explicit AbletonLinkComponentNode(EngineObjectInterface* object);
    /// Deletes the tempo node it holds.
    ~AbletonLinkComponentNode() override;

    /// The settings node, and the tempo node's own initialisation.
    void initialize() override;
    /// 0 requested tempo (double), 1 start request, 3 follow a session (tempo, session), 4 let go of it,
    /// 7 start/stop sync (bool), 8 offset in milliseconds (double); the component's messages. A message without
    /// the value it needs, a tempo or offset that is not finite, or an offset beyond a minute, changes nothing.
    /// Audio thread.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    // What the transport reads and asks. Audio thread.
    std::int32_t getStartState() const noexcept override { return mStartState; }
    void setStartState(std::int32_t state) noexcept override { mStartState = state; }
    std::int32_t getStartSample() const noexcept override { return mStartSample; }
    bool isSessionEnabled() const noexcept override;
    const std::int64_t* getBeatPerSample() const noexcept override { return mLinkBeats.data(); }
    const double* getTempoPerSample() const noexcept override { return mLinkTempoPerSample.data(); }
    double getBlockTempo() const noexcept override { return mLinkTempo; }
    /// The Link step. A block of 0 frames, or without a session that is enabled, only records the output time.
    void step(const engine::Context& context, std::int64_t outputTimeMicros, double quantum) noexcept override;

    /// How far a block bends toward the session's position (0 to 1) at a smoothed phase error in beats.
    static double driftWeight(double phaseError) noexcept;

    // The last step, for what watches the node. Audio thread.
    double getPhaseError() const noexcept { return mPhaseError; }
    std::int64_t getOutputTime() const noexcept { return mOutputTime; }
    std::int64_t getPeerCount() const noexcept { return mPeerCount; }
    LinkSession* getSession() const noexcept { return mLinkHolder; }
    EngineObjectNode* getTempoNode() const noexcept { return mTempoNode; }

private:
    void resetTables() noexcept;
    /// mLinkBeats[i] := mBlockStartBeat + i × increment for the frames of the block.
    void fillBeatTable(std::uint32_t frames, std::int64_t increment) noexcept;
    void tellObject(std::uint32_t messageId) const noexcept;
    void tellPeerCount() const noexcept;

    /// The session of the record's holder that message 3 handed over; null after message 4.
    LinkSession* mLinkHolder = nullptr;
    std::array<std::int64_t, MAX_BLOCK_FRAMES + 1> mLinkBeats;
    std::array<double, MAX_BLOCK_FRAMES> mLinkTempoPerSample;
    double mLinkTempo = INITIAL_TEMPO;
    std::int64_t mBlockStartBeat = 0;
    std::int64_t mPeerCount = 0;
    bool mTempoChangeRequested = false;
    bool mUseStartStopSync = false;
    bool mLastIsPlaying = false;
    /// The session started while the transport was idle and the transport was asked to start: until it
    /// does (or the session stops), the idle transport does not stop the session.
    bool mPeerStartPending = false;
    double mRequestedTempo = INITIAL_TEMPO;
    double mPhaseError = 0.0;
    double mOffsetMs = 0.0;
    std::int32_t mStartState = START_IDLE;
    std::int32_t mStartSample = 0;
    /// The sample rate of the last step and what the step takes of it.
    double mRate = 0.0;
    std::int64_t mNanosPerFrame = 0;
    double mSecondsPerFrame = 0.0;
    /// The beat table is filled with AVX2 (the engine's choice of its vector kernels when the node was made).
    bool mWideFill = false;
    /// The leading entries of mLinkTempoPerSample that hold its first entry's tempo.
    std::uint32_t mTempoFrames = 0;
    /// The frames of the last block stepped: its end beat is mLinkBeats[mBlockFrames].
    std::uint32_t mBlockFrames = 0;
    /// The beat step per sample of the last block stepped (mLinkTempo at mRate).
    std::int64_t mIncrement = 0;
    std::int64_t mOutputTime = 0;
    /// The node of the component's "tempo", held.
    EngineObjectNode* mTempoNode = nullptr;
};

} // namespace kst::core
