// engine/sampling/BackgroundProcessingTimeStretchEngine.h — the time-stretch engine of an audio player. No signal
// processing runs on the audio thread: every span the audio thread reserves room in a ring and schedules a task on
// the "Audio Task" deadline pool that renders the span there through the warp mode's worker, and it copies out of
// the ring what a task rendered a look-ahead earlier. A task that misses its deadline is an underrun: the engine
// stops and its ring is cleared, so what follows is silence, never stale audio.
//
// Threads: every public operation runs on the audio thread (the owner's), the task bodies on the pool, of one
// engine strictly one after another (each task names the one before as its predecessor); offline, tasks run at
// once where they are scheduled. The ring is shared without a lock: a task writes only the frames reserved for
// it and the audio thread reads only frames whose tasks have finished, as the deadline check enforces. The tasks,
// their captured onsets and the pending deadlines live in room made with the engine, so the audio thread
// allocates nothing; a span that finds no room is an underrun. Each task holds a reference to its engine.
#pragma once

#include "engine/sampling/TimeStretchEngine.h"

#include "engine/dsp/AlignedArray.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace engine {
class SimpleSamplePrimeLocation;
} // namespace engine

namespace kst::core {

class BackgroundProcessingTimeStretchEngine final : public AbstractTimeStretchEngine {
public:
    static constexpr std::int32_t RING_FLOATS = 16384;
    /// The longest look-ahead reads and deadlines use: the ring less room for the span being written and the
    /// one being read.
    static constexpr std::uint32_t MAX_LOOK_AHEAD = RING_FLOATS / 2 - 2 * 1024;
    /// The longest span process serves (the engine's longest block); frames beyond it are left alone.
    static constexpr std::uint32_t MAX_SPAN_FRAMES = 1024;
    static constexpr std::uint32_t TASK_ROOM = 256;
    static constexpr std::uint32_t ONSET_ROOM = 16384;
    static constexpr std::uint32_t DEADLINE_ROOM = 1024;

    /// engineRate: the engine's sample rate, rounded; blockFrames: the engine's block (the unit of deadlines); 0
    /// for either while no engine is there: process then takes them from its context and the current engine.
    /// Document thread; throws std::bad_alloc.
    BackgroundProcessingTimeStretchEngine(float engineRate, std::uint32_t blockFrames);
    /// Gives the prime location to the media layer and frees the worker (after the last task).
    ~BackgroundProcessingTimeStretchEngine() override;

    /// The look-ahead that reads and deadlines use for frames: within [one block, MAX_LOOK_AHEAD].
    static std::uint32_t clampLookAhead(std::uint32_t frames, std::uint32_t blockFrames) noexcept;

    void setWarpMode(std::int32_t warpMode, std::int32_t grainSize) noexcept override;
    void setSample(engine::SampleStream* sample, bool reverse, float endSeconds, float fadeSeconds) noexcept override;
    void setSliceSettings(const OnsetTimes& onsets, std::int32_t transientMode, std::int32_t sliceGrid,
                          bool onsetGrainsOnly) noexcept override;
    void setTranspose(float semitones, float slopePerBeat) noexcept override;
    void setFormant(float semitones, float slopePerBeat) noexcept override;
    void setPosition(double seconds, double secondsPerBeat) noexcept override;
    void setEndTime(float seconds) noexcept override;
    void setRelativeFormant(bool relative) noexcept override { mRelativeFormant = relative; }
    void setEnvelopeOrder(std::int32_t order) noexcept override { mEnvelopeOrder = order; }
    void setVolume(float value, float slopePerBeat) noexcept override;
    void setGain(float value, float slopePerBeat) noexcept override;
    void setPan(float value, float slopePerBeat) noexcept override;
    void setLookAhead(std::uint32_t frames) noexcept override;
    bool process(const engine::Context& context, float* out, std::uint32_t start, std::uint32_t end,
                 bool add) noexcept override;
    bool isActive() const noexcept override { return mActive || mDrainFrames > 0; }
    void stop(const engine::Context& context) noexcept override;
    void setStartPosition(std::int64_t frame) noexcept override { mStartPosition = frame; }
    /// The owner gives the engine up: the engine lets go of its last task, which holds the engine in turn, so
    /// that the engine goes with its last queued task. Once the audio thread no longer calls the engine.
    void releaseLastTask() noexcept;

    /// A ramp: its value and its slope per beat.
    struct Ramp {
        float value = 0.0f;
        float slope = 0.0f;
    };
    enum RampIndex : std::uint32_t { VOLUME, GAIN, PAN, TRANSPOSE, FORMANT, RAMPS };

    /// Started by setSample, ended by stop (isActive also covers the drain after it).
    bool isPlaying() const noexcept { return mActive; }
    engine::SampleStream* getSample() const noexcept { return mSample; }
    bool isReverse() const noexcept { return mReverse; }
    std::int32_t getWarpMode() const noexcept { return mWarpMode; }
    std::int32_t getGrainSize() const noexcept { return mGrainSize; }
    std::int64_t getStartPosition() const noexcept { return mStartPosition; }
    std::int64_t getEndPosition() const noexcept { return mEndPosition; }
    std::int64_t getFadeLength() const noexcept { return mFadeLength; }
    double getSecondsPerBeat() const noexcept { return mSecondsPerBeat; }
    std::uint32_t getLookAheadFrames() const noexcept { return mLookAheadFrames; }
    std::uint32_t getLookAheadBlocks() const noexcept { return mLookAheadBlocks; }
    std::int64_t getDrainFrames() const noexcept { return mDrainFrames; }
    const Ramp& getRamp(RampIndex index) const noexcept { return mRamps[index]; }
    std::int32_t getTransientMode() const noexcept { return mTransientMode; }
    std::int32_t getSliceGrid() const noexcept { return mSliceGrid; }
    bool isOnsetGrainsOnly() const noexcept { return mOnsetGrainsOnly; }
    bool isRelativeFormant() const noexcept { return mRelativeFormant; }
    /// Spans that found no room for their task, onsets or deadline; audio-thread counter.
    std::uint32_t getRoomUnderrunCount() const noexcept { return mRoomUnderruns; }
    /// Deadlines missed by a task; audio-thread counter.
    std::uint32_t getDeadlineUnderrunCount() const noexcept { return mDeadlineUnderruns; }
    /// The deadline of the last render finished (or, less one, of the last restart begun). Thread-safe: yes.
    std::int64_t getCompletedDeadline() const noexcept { return mCompletedDeadline.load(std::memory_order_acquire); }
    /// Deadlines scheduled and not yet seen completed.
    std::uint32_t getPendingDeadlineCount() const noexcept { return mPendingEnd - mPendingBegin; }

private:
    class StretchTask;
    struct TaskSlot;
    struct RestartValues;
    struct RenderValues;

    /// Reserves a slot; null when every slot is taken. Audio thread.
    TaskSlot* takeSlot() noexcept;
    void schedule(StretchTask* task) noexcept;
    /// Schedules the span's tasks (a restart first when one is pending); false, with nothing scheduled, when
    /// they find no room.
    bool scheduleSpan(const engine::Context& context, std::uint32_t start, std::uint32_t end,
                      std::int32_t writeIndex) noexcept;
    /// Underrun: stop, silence, clear the ring.
    void underrun(const engine::Context& context) noexcept;
    /// While the document renders faster than real time (the node manager's offline rendering), waits for the
    /// tasks due by the block counted counter, as real time would have given them the time; false when not
    /// rendering so, or when they have not finished within a few seconds.
    bool awaitLateTasks(std::int64_t counter) noexcept;
    /// Copies the onsets into the onset room; false when it has no room. Audio thread.
    bool captureOnsets(std::uint32_t& offset, std::uint32_t& count) noexcept;
    void writeSilence(std::int32_t writeIndex, std::int32_t frames) noexcept;
    /// Takes the engine's rate from the context and its block from the current engine when they changed.
    void refreshFormat(const engine::Context& context) noexcept;
    /// Copies frames stereo frames from the ring's float index read into out (added when add is set), the muted
    /// ones as silence.
    void copyOut(float* out, std::int32_t frames, std::int32_t read, bool add) noexcept;

    void runRestart(const RestartValues& values);
    void runRender(const RenderValues& values);
    void runStop();

    engine::SampleStream* mSample = nullptr;
    bool mRelativeFormant = false;
    std::int32_t mEnvelopeOrder = 128;
    bool mReverse = false;
    /// Follow the engine the blocks come from (refreshFormat).
    float mEngineRate;
    std::uint32_t mBlockFrames;
    std::uint32_t mRequestedLookAhead = 0;
    float mSampleRate = 0.0f;
    std::int64_t mEndPosition = 0;
    std::int64_t mFadeLength = 0;
    bool mEndChanged = false;
    double mSecondsPerBeat = 0.0;
    bool mActive = false;
    bool mProcessed = false;
    std::int32_t mTransientMode = 0;
    std::int32_t mSliceGrid = 0;
    OnsetTimes mOnsets;
    bool mOnsetGrainsOnly = false;
    std::int32_t mGrainSize = 1;
    base::core::SmartPtr<StretchTask> mLastTask;
    std::int32_t mWarpMode = 0;
    bool mRestartPending = true;
    std::int64_t mStartPosition = 0;
    std::uint32_t mLookAheadFrames = 0;
    std::uint32_t mLookAheadBlocks = 0;
    std::int32_t mWriteIndex = 0;
    engine::AlignedArray<float> mRing;
    float mRateRatio = 0.0f;
    std::int64_t mDrainFrames = 0;
    std::array<Ramp, RAMPS> mRamps{};
    /// Pending deadlines, oldest first: [mPendingBegin, mPendingEnd) of a ring of DEADLINE_ROOM.
    std::unique_ptr<std::int64_t[]> mPendingDeadlines;
    std::uint32_t mPendingBegin = 0;
    std::uint32_t mPendingEnd = 0;
    // Written by the tasks (exchange), read by the audio thread; nothing else is ordered by it but the ring's
    // frames, which the release of the task's exchange publishes.
    std::atomic<std::int64_t> mCompletedDeadline{0};
    /// Frames still read as silence after an underrun: the ring's frames of the spans reserved before it, which a
    /// late task may still be writing.
    std::uint32_t mMutedFrames = 0;
    std::uint32_t mRoomUnderruns = 0;
    std::uint32_t mDeadlineUnderruns = 0;

    // Touched only by the tasks (and construction, destruction).
    std::unique_ptr<TimeStretchWorker> mWorker;
    std::int32_t mWorkerWarpMode = 0;
    Reader mReader;
    base::core::SmartPtr<engine::SimpleSamplePrimeLocation> mPrimeLocation;
    // Set by the audio thread on an underrun, cleared by the tasks; a render that sees it late writes one
    // more span of audio that the cleared ring then holds until it is overwritten, never read.
    std::atomic<bool> mSilenced{false};

    std::unique_ptr<TaskSlot[]> mTaskSlots;
    std::uint32_t mNextSlot = 0;
    /// The onset room: written by the audio thread up to mOnsetsWritten, given back by the restart tasks up to
    /// mOnsetsReleased (in order, as the tasks run in order).
    std::unique_ptr<std::int64_t[]> mOnsetRoom;
    std::uint64_t mOnsetsWritten = 0;
    std::atomic<std::uint64_t> mOnsetsReleased{0};
};

} // namespace kst::core
