// engine/sequencer/TrackSequencerProcessor.h — what a track plays: its arrangement, one launcher clip, or a
// recording into a launcher slot, and when it switches between them. Launch requests wait as the one pending launch
// action until the grid tick their quantisation asks for; follow actions and the post-recording action run on a
// countdown counted sample by sample. Every decision leaves as clip events on the one outport, in time order, for
// the rest of the track; every start event written is met by exactly one stop event before the next start.
//
// A lead of 0.04 beats between two audio clips (or an audio clip and silence) makes the decision one grid step
// early, so that the old clip fades out during the lead and the new one starts on the launch point itself.
//
// Audio thread only, inside the track's processing: the owner installs requests from its message handling between
// blocks. No lock; no heap call but the growth of the event buffer; model messages come from the pools.
#pragma once

#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/SequencerProcessor.h"

#include "engine/node/TrackSequencerOwner.h"

#include "engine/graph/ProcessorPortLayout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>

namespace kst::core {

class MatrixSlotNode;

class alignas(64) TrackSequencerProcessor final : public ClipEventSequencerProcessor {
public:
    enum class State : std::int32_t { Arrangement = 0, Clip = 1, Stopped = 2, RecordingIntoSlot = 3 };

    /// The values of "launch_mode".
    static constexpr std::int32_t PLAY_WITH_QUANTIZATION = 0;
    static constexpr std::int32_t CONTINUE_WITH_QUANTIZATION = 1;
    static constexpr std::int32_t CONTINUE_IMMEDIATELY = 2;
    /// The crossfade lead between audio clips: 0.04 beats.
    static constexpr std::int64_t CROSSFADE_LEAD = 171798691;

    /// What a due test hands the launch: where to start the clip from and the fade around the launch point.
    struct Launch {
        bool startFromLoop = false;
        std::int64_t fadeOffset = 0;
        std::int64_t fadeLength = 0;
    };

    /// A pending launch request. The tests read the sequencer; execute changes it.
    class LaunchAction {
    public:
        virtual ~LaunchAction() = default;
        /// Whether the request executes at tick; mayCatchUp allows the lead's earlier decision.
        virtual std::optional<Launch> isDueAtTick(const TrackSequencerProcessor& sequencer,
                                                  const engine::Context& context, const engine::TransportTick& tick,
                                                  bool mayCatchUp) const noexcept = 0;
        /// Whether the request executes at the block's start; the fade length when it does.
        virtual std::optional<std::int64_t> isDueImmediately(const TrackSequencerProcessor& sequencer) const noexcept;
        /// Carries the request out at tick, or at the block's start for null.
        virtual void execute(const engine::TransportTick* tick, TrackSequencerProcessor& sequencer,
                             const engine::Context& context, const Launch& launch) const noexcept = 0;
        /// Whether the request executes while the transport stands.
        virtual bool runsWhileStopped() const noexcept { return false; }
        /// The clip the request launches; null for none.
        virtual ClipEventNode* getClip() const noexcept { return nullptr; }
    };

    /// Launch a clip, quantised; a null clip stops the track.
    class LaunchClipAction final : public LaunchAction {
    public:
        /// requestClip: the clip current when the request was made.
        LaunchClipAction(ClipEventNode* clip, const ClipEventNode* requestClip) noexcept
            : mClip(clip), mRequestClip(requestClip)
        {
        }
        std::optional<Launch> isDueAtTick(const TrackSequencerProcessor& sequencer, const engine::Context& context,
                                          const engine::TransportTick& tick, bool mayCatchUp) const noexcept override;
        std::optional<std::int64_t>
        isDueImmediately(const TrackSequencerProcessor& sequencer) const noexcept override;
        void execute(const engine::TransportTick* tick, TrackSequencerProcessor& sequencer,
                     const engine::Context& context, const Launch& launch) const noexcept override;
        bool runsWhileStopped() const noexcept override { return mClip == nullptr; }
        ClipEventNode* getClip() const noexcept override { return mClip; }

    private:
        ClipEventNode* mClip;
        const ClipEventNode* mRequestClip;
    };

    /// Launch a clip so that a given position inside it plays at the launch point.
    class LaunchClipFromBeatTimeAction final : public LaunchAction {
    public:
        LaunchClipFromBeatTimeAction(ClipEventNode* clip, const ClipEventNode* requestClip, engine::BeatTime target,
                                     bool shouldQuantize) noexcept
            : mClip(clip), mRequestClip(requestClip), mTarget(target), mShouldQuantize(shouldQuantize)
        {
        }
        std::optional<Launch> isDueAtTick(const TrackSequencerProcessor& sequencer, const engine::Context& context,
                                          const engine::TransportTick& tick, bool mayCatchUp) const noexcept override;
        void execute(const engine::TransportTick* tick, TrackSequencerProcessor& sequencer,
                     const engine::Context& context, const Launch& launch) const noexcept override;
        ClipEventNode* getClip() const noexcept override { return mClip; }

    private:
        ClipEventNode* mClip;
        const ClipEventNode* mRequestClip;
        engine::BeatTime mTarget;
        bool mShouldQuantize;
    };

    /// Record into a launcher slot from the next launch point of the project's quantisation.
    class RecordIntoSlotAction final : public LaunchAction {
    public:
        explicit RecordIntoSlotAction(MatrixSlotNode* slot) noexcept : mSlot(slot) {}
        std::optional<Launch> isDueAtTick(const TrackSequencerProcessor& sequencer, const engine::Context& context,
                                          const engine::TransportTick& tick, bool mayCatchUp) const noexcept override;
        void execute(const engine::TransportTick* tick, TrackSequencerProcessor& sequencer,
                     const engine::Context& context, const Launch& launch) const noexcept override;

    private:
        MatrixSlotNode* mSlot;
    };

    /// Return to the arrangement at the block's first tick, or at once while the transport stands.
    class LaunchArrangementAction final : public LaunchAction {
    public:
        std::optional<Launch> isDueAtTick(const TrackSequencerProcessor& sequencer, const engine::Context& context,
                                          const engine::TransportTick& tick, bool mayCatchUp) const noexcept override;
        void execute(const engine::TransportTick* tick, TrackSequencerProcessor& sequencer,
                     const engine::Context& context, const Launch& launch) const noexcept override;
        bool runsWhileStopped() const noexcept override { return true; }
    };

    /// Stopped, nothing pending, a resync due. Throws std::bad_alloc.
    explicit TrackSequencerProcessor(const engine::ProcessorPortLayout& layout);
    ~TrackSequencerProcessor() override;

    std::uint32_t getNumInports() const override { return 0; }
    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void processf(const engine::Context* context);

    // Set up by the owner when it builds the sequencer, kept current by it afterwards.

    /// Not owned; it owns the sequencer. Null: no reports, no messages, no slots.
    void setTrackOwner(TrackSequencerOwner* owner) noexcept { mOwner = owner; }
    void setState(State state) noexcept { mState = state; }
    void setCurrentClip(ClipEventNode* clip) noexcept { mCurrentClip = clip; }
    void setArmed(bool armed) noexcept { mIsArmed = armed; }
    /// Whether the track's input brings live notes; set until the owner has connected its inputs.
    void setHasNoteInput(bool hasNoteInput) noexcept { mHasNoteInput = hasNoteInput; }
    void setArrangementPlaysWhileRecording(bool plays) noexcept { mArrangementPlaysWhileRecording = plays; }

    // Launch requests: each replaces the pending one, which ends without effect.

    void requestLaunchClip(ClipEventNode* clip) noexcept
    {
        take(clip);
        install<LaunchClipAction>(clip, mCurrentClip);
    }
    /// target: the position inside the clip that plays at the launch point.
    void requestLaunchClipFromBeatTime(ClipEventNode* clip, engine::BeatTime target, bool shouldQuantize) noexcept
    {
        take(clip);
        install<LaunchClipFromBeatTimeAction>(clip, mCurrentClip, target, shouldQuantize);
    }
    void requestRecordIntoSlot(MatrixSlotNode* slot) noexcept { install<RecordIntoSlotAction>(slot); }
    void requestArrangement() noexcept { install<LaunchArrangementAction>(); }
    void cancelPendingAction() noexcept;

    /// The clip leaves the track: a sounding clip stops at the start of the next block, and nothing refers to
    /// the clip after this call.
    void forgetClip(const EngineObjectNode* clip) noexcept;

    State getState() const noexcept { return mState; }
    bool isArmed() const noexcept { return mIsArmed; }
    bool hasNoteInput() const noexcept { return mHasNoteInput; }
    const ClipEventNode* getCurrentClip() const noexcept { return mCurrentClip; }
    const ClipEventNode* getPreviousClip() const noexcept { return mPreviousClip; }
    const LaunchAction* getPendingAction() const noexcept { return mPending; }
    bool isSounding() const noexcept { return mIsSounding; }
    std::int32_t getStartedClipCount() const noexcept { return mStartedClipCount; }
    bool hasLegatoAnchor() const noexcept { return mHasLegatoAnchor; }
    bool isInPreRoll() const noexcept { return mContext != nullptr && mContext->mIsInPreRoll; }

    /// 0 when either clip plays notes or both are absent; CROSSFADE_LEAD otherwise.
    static std::int64_t crossfadeLead(const ClipEventNode* from, const ClipEventNode* to) noexcept;

private:
    struct FollowAction {
        bool active = false;
        std::int64_t remaining = 0;
        std::int64_t lead = 0;
        std::int32_t action = 0;
        ClipEventNode* target = nullptr;
    };

    static constexpr std::size_t ACTION_SIZE =
        std::max({sizeof(LaunchClipAction), sizeof(LaunchClipFromBeatTimeAction), sizeof(RecordIntoSlotAction),
                  sizeof(LaunchArrangementAction)});
    static constexpr std::size_t ACTION_ALIGNMENT =
        std::max({alignof(LaunchClipAction), alignof(LaunchClipFromBeatTimeAction), alignof(RecordIntoSlotAction),
                  alignof(LaunchArrangementAction)});

    /// The clip, which the launcher names from now on, tells the owner when it goes (launcherClipGoes).
    void take(const ClipEventNode* clip) noexcept;

    template <typename Action, typename... Args>
    void install(Args... args) noexcept
    {
        static_assert(sizeof(Action) <= ACTION_SIZE && alignof(Action) <= ACTION_ALIGNMENT);
        cancelPendingAction();
        mPending = ::new (static_cast<void*>(mActionStorage)) Action(args...);
    }

    // The steps of a block.
    void stopRemovedClip();
    void followTransportEdges();
    void followJump();
    void playBlock();
    void runPendingAction(const engine::TransportTick* tick, const Launch& launch);
    void checkClipTiming(const engine::TransportTick& tick, std::int32_t sample);
    void publishStatus();

    // The launches; tick null: at the block's start.
    void launchClipAt(const engine::TransportTick* tick, ClipEventNode* clip, std::int64_t startPosition, bool report,
                      std::int64_t fadeOffset, std::int64_t fadeLength, bool keepPending);
    void launchClip(const engine::TransportTick* tick, ClipEventNode* clip, bool startFromLoop, std::int64_t base,
                    std::int64_t fadeOffset, std::int64_t fadeLength, bool keepPending);
    void stopCurrent(std::int32_t time, std::int64_t beat, std::int64_t fadeOffset, std::int64_t fadeLength);
    /// Stops what sounds without fade; the current clip becomes the previous one and none is current.
    void leaveClip(std::int32_t time, std::int64_t beat);
    void launchArrangement(const engine::TransportTick* tick);
    void recordIntoSlot(const engine::TransportTick* tick, MatrixSlotNode* slot);
    void followTimeSignature(const engine::TransportTick& tick, const ClipEventNode& clip);
    /// The position inside the clip when the transport restarts it at the block's start.
    std::int64_t continuedStartPosition(const ClipEventNode& clip, std::int64_t blockBeat) const noexcept;

    // Follow actions.
    void scheduleFollowAction(std::int32_t time, std::int64_t beat, std::int32_t action, std::int64_t delay);
    ClipEventNode* resolveFollowActionTarget(std::int32_t action) const noexcept;
    void runFollowActionCountdown(std::int32_t from, std::int32_t to);
    void fireFollowAction(std::int32_t sample);
    void clearFollowAction() noexcept { mFollowAction = FollowAction(); }

    // Writing and telling.
    void writeEvent(engine::ClipEvent::Kind kind, std::int32_t time, std::int64_t beat, std::int64_t startPosition,
                    std::int64_t fadeOffset, std::int64_t fadeLength, engine::Processable* target);
    void report(std::int32_t kind, EngineObjectInterface* object) noexcept;
    void sendClipMessage(const ClipEventNode* clip) noexcept;
    void sendBoolMessage(std::uint32_t messageId) noexcept;
    void sendMessage(std::uint32_t messageId) noexcept;
    LauncherStatus& status() noexcept;
    /// The continuous clock at tick (the tick's beat moved as the clock is at its sample), or at the block's start.
    std::int64_t referenceBeatOf(const engine::TransportTick* tick) const noexcept;
    /// Time (1/256 frame) and beat of an event at tick, or at the block's start.
    std::int32_t timeOf(const engine::TransportTick* tick) const noexcept;
    std::int64_t beatOf(const engine::TransportTick* tick) const noexcept;

    alignas(ACTION_ALIGNMENT) std::byte mActionStorage[ACTION_SIZE];
    /// In mActionStorage, or null.
    LaunchAction* mPending = nullptr;
    /// The block being processed; null between blocks.
    const engine::Context* mContext = nullptr;
    TrackSequencerOwner* mOwner = nullptr;
    LauncherStatus mOwnStatus;
    FollowAction mFollowAction;
    ClipEventNode* mCurrentClip = nullptr;
    ClipEventNode* mPreviousClip = nullptr;
    MatrixSlotNode* mRecordSlot = nullptr;
    std::int32_t mStartedClipCount = 0;
    State mState = State::Stopped;
    bool mIsSounding = false;
    bool mNeedsResync = true;
    bool mStopRemovedClip = false;
    bool mArrangementPlaysWhileRecording = true;
    bool mIsArmed = false;
    bool mHasNoteInput = true;
    bool mHasLegatoAnchor = false;
    std::int64_t mLegatoAnchor = 0;
    std::int64_t mLaunchBeat = 0;
    ClipTiming mClipTiming;
    std::int32_t mClipTimingVersion = 0;
};

} // namespace kst::core
