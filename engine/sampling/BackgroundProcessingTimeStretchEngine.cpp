/*
 * Plays a sample stream time-stretched, with the stretching done in tasks and the audio thread
 * only queuing them and copying results. For a running sample, process queues a render task that
 * writes its span into a ring, and copies out the span lying one look-ahead behind the write
 * index. The setters just note values; setSample also asks for a restart, which the next span
 * queues ahead of its render. Tasks are chained through mLastTask and work on the shared worker,
 * reader and prime location. Finished tasks publish their deadline, by which process notices a
 * late one and goes silent.
 */
#include "engine/sampling/BackgroundProcessingTimeStretchEngine.h"

#include "engine/sampling/TimeStretchWorkerFactory.h"
#include "engine/sampling/internal/RingAccess.h"
#include "engine/sampling/internal/StretchTime.h"

#include "engine/graph/AudioTask.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/SampleStream.h"
#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/node/NodeManager.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace kst::core {

using internal::saturatingFixed;

namespace {

// Margins in source frames around the read position that the prime location is asked to cover. At
// position 10000 the range runs from 5904 to 75536; near the start of the stream it is cut at 0.
constexpr std::int64_t PRIME_BEFORE = 4096;
constexpr std::int64_t PRIME_AFTER = 65536;

void reportMediaUnderrun() noexcept
{
    engine::MediaQueue::getInstance().getStatistics().reportReadUnderrun();
}

} // namespace

/// What a restart task needs, captured on the audio thread.
struct BackgroundProcessingTimeStretchEngine::RestartValues {
    engine::SampleStream* sample;
    float engineRate;
    // Positions and lengths here are whole source frames in playing direction, so for a reversed
    // stream they count from its end.
    std::int64_t endPosition;
    std::int64_t fadeLength;
    std::int64_t startPosition;
    std::int32_t warpMode;
    std::int32_t transientMode;
    std::int32_t sliceGrid;
    std::int32_t grainSize;
    std::int32_t envelopeOrder;
    // Place of the first onset in mOnsetRoom. The onsets may wrap round the end of the room, so
    // they are read modulo ONSET_ROOM.
    std::uint32_t onsetOffset;
    std::uint32_t onsetCount;
    bool reverse;
    bool onsetGrainsOnly;
};

/// What a render task needs, captured on the audio thread.
struct BackgroundProcessingTimeStretchEngine::RenderValues {
    // Source frames per output frame in 32.32; 1 << 32 is the stream's own speed.
    std::int64_t sourceStep;
    std::int64_t beatPosition;
    std::int64_t beatsPerFrame;
    // End in source frames counted from the start position. A negative value leaves the worker's
    // end as it is.
    std::int64_t taskEnd;
    // Counts floats, not frames: a stereo frame takes two.
    std::int32_t writeIndex;
    std::int32_t frames;
    float pitchRatio;
    float formant;
    Ramp volume;
    Ramp gain;
    Ramp pan;
};

/// A task of the engine: one of the three bodies with its values. Lives in a slot of its engine's task room; the
/// slot holds the engine's reference, given up when the slot is given back, after the task's destruction.
class BackgroundProcessingTimeStretchEngine::StretchTask final : public engine::AudioTask {
public:
    enum class Body : std::uint8_t { RESTART, RENDER, STOP };

    StretchTask(std::int64_t deadline, Task* predecessor, BackgroundProcessingTimeStretchEngine& owner, Body body)
        : AudioTask(static_cast<std::uint64_t>(deadline), predecessor), mOwner(owner), mBody(body),
          mDeadline(deadline)
    {
    }

    static void* operator new(std::size_t size, TaskSlot& slot) noexcept;
    // Runs once the task's destructor is through, so the slot goes back by itself when the last
    // reference to the task is dropped.
    static void operator delete(void* task) noexcept;
    // The form that matches the placement new; the language calls it only if the constructor
    // throws.
    static void operator delete(void* task, TaskSlot& slot) noexcept;

    ~StretchTask() override
    {
        // A restart released unrun still holds its stream.
        if (mBody == Body::RESTART && restart.sample != nullptr) {
            restart.sample->decrementRefCount();
        }
    }

    /// A restart holds a reference to its stream until it has handed it to the prime location.
    RestartValues restart{};
    RenderValues render{};

protected:
    void run() override
    {
        switch (mBody) {
        case Body::RESTART:
            // One below its own deadline: the render of the same deadline has not finished yet, and the audio
            // thread must not take the ring's frames of that span for done.
            mOwner.mCompletedDeadline.exchange(mDeadline - 1, std::memory_order_acq_rel);
            mOwner.runRestart(restart);
            // The exchange leaves null behind, so the destructor does not give the same reference
            // back a second time.
            std::exchange(restart.sample, nullptr)->decrementRefCount();
            break;
        case Body::RENDER:
            mOwner.runRender(render);
            // Pairs with the acquire in process: the span's frames are in the ring before the deadline shows.
            mOwner.mCompletedDeadline.exchange(mDeadline, std::memory_order_acq_rel);
            break;
        // Publishes no deadline, because stop enters none among the pending ones and process does
        // not wait for it.
        case Body::STOP: mOwner.runStop(); break;
        }
    }

private:
    BackgroundProcessingTimeStretchEngine& mOwner;
    const Body mBody;
    const std::int64_t mDeadline;
};

struct BackgroundProcessingTimeStretchEngine::TaskSlot {
    alignas(64) unsigned char storage[sizeof(StretchTask)];
    BackgroundProcessingTimeStretchEngine* engine = nullptr;
    // Taken by the audio thread; given back by whichever thread drops the task's last reference.
    std::atomic<bool> used{false};
};

void* BackgroundProcessingTimeStretchEngine::StretchTask::operator new(std::size_t, TaskSlot& slot) noexcept
{
    // The slot's own memory is used, so making a task on the audio thread allocates nothing.
    return slot.storage;
}

void BackgroundProcessingTimeStretchEngine::StretchTask::operator delete(void* task) noexcept
{
    // The task sits at the start of the storage, so going back by the storage's offset finds the
    // slot around it.
    auto* slot = reinterpret_cast<TaskSlot*>(static_cast<unsigned char*>(task) - offsetof(TaskSlot, storage));
    // Read before the slot is given back, because from then on the audio thread may take the slot
    // for another task.
    BackgroundProcessingTimeStretchEngine* engine = slot->engine;
    // Pairs with the acquire in takeSlot: the task's destruction is over before the slot is taken again.
    slot->used.store(false, std::memory_order_release);
    // Has to come last: this may be the engine's last reference, and the slot goes with the
    // engine.
    engine->decrementRefCount();
}

void BackgroundProcessingTimeStretchEngine::StretchTask::operator delete(void* task, TaskSlot&) noexcept
{
    operator delete(task);
}

// Two halves of MAX_READ_FRAMES floats, the first for the left channel and the second for the
// right, so both can be held at once.
AbstractTimeStretchEngine::Reader::Reader() : mScratch(new float[2 * MAX_READ_FRAMES]()) {}

// On success the position moves on by the frames read; on failure neither it nor the outputs
// change. A mono stream gives the same pointer for both sides, so callers must not expect two
// separate buffers.
bool AbstractTimeStretchEngine::Reader::read(std::int32_t frames, const float*& leftOut, const float*& rightOut)
{
    if (sample == nullptr || frames < 0 || frames > MAX_READ_FRAMES || sample->getChannelCount() < 1) {
        return false;
    }
    bool missing = false;
    const float* first = sample->getFramesInDirection(reverse, 0, readPosition, frames, mScratch.get(), missing);
    const float* second = first;
    if (sample->getChannelCount() >= 2) {
        second = sample->getFramesInDirection(reverse, 1, readPosition, frames, mScratch.get() + MAX_READ_FRAMES,
                                              missing);
    }
    if (missing) {
        reportMediaUnderrun();
        return false;
    }
    left = leftOut = first;
    right = rightOut = second;
    readPosition += frames;
    return true;
}

// Finds the next slice boundary after current, in 32.32 source frames, or INT64_MAX if there is
// none. Grid 0 takes the boundaries from the onsets, which are counted from the event's start
// position; grids 1 to 4 compute them from the song's beats.
std::int64_t AbstractTimeStretchEngine::Reader::getNextSlicePosition(std::int64_t origin, std::int64_t current,
                                                                     std::int32_t frameOffset)
{
    if (sliceGrid == 0) {
        const std::int64_t whole = current >> 32;
        // The onsets come from the document in its order, which nothing guarantees to be sorted.
        const auto next = std::find_if(onsets.begin(), onsets.end(), [whole](std::int64_t onset) { return onset > whole; });
        // Onsets are whole frames; boundaries are 32.32.
        return next == onsets.end() ? INT64_MAX : saturatingFixed(static_cast<double>(*next) * 4294967296.0);
    }
    if (beatsPerFrame == 0 || sliceGrid > 4) {
        return INT64_MAX;
    }
    // Cells per beat: grid 1 gives 8, grid 2 gives 4, grid 3 gives 2 and grid 4 gives 1.
    const std::int64_t perBeat = std::int64_t{8} >> (sliceGrid - 1);
    // The part of the current cell already passed. The cast keeps the low 32 bits, which drops the
    // whole cells: at beat 2.1875 with 4 cells per beat the product is 8.75, and 0.75 remains.
    const auto passed = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(perBeat) *
        (static_cast<std::uint64_t>(beatsPerFrame) * static_cast<std::uint64_t>(frameOffset) +
         static_cast<std::uint64_t>(beatPosition)));
    // Both steps are 32.32, so their quotient is source frames per grid cell.
    const double cell = static_cast<double>(sourceStep) / (static_cast<double>(beatsPerFrame) * perBeat);
    // With a source step of 0 the boundaries would all fall on origin and the loop below might
    // never get past current.
    if (!(cell > 0.0)) {
        return INT64_MAX;
    }
    // Walks the boundaries ahead of origin until one lies beyond current. With cells of 6000
    // frames and 0.75 passed they fall 1500, 7500 and 13500 frames after origin; if current is
    // exactly the first, the second is returned.
    for (std::int64_t k = 1;; ++k) {
        const std::int64_t offset = saturatingFixed(cell * (static_cast<double>(k) - passed / 4294967296.0) *
                                                    4294967296.0);
        // Keeps the sum below from overflowing; a boundary that far away counts as none.
        if (offset > INT64_MAX - std::max<std::int64_t>(origin, 0)) {
            return INT64_MAX;
        }
        // Clears the fraction, so a boundary falls on a whole source frame.
        const std::int64_t candidate = (origin + offset) & ~std::int64_t{0xFFFFFFFF};
        if (candidate > current) {
            return candidate;
        }
    }
    return INT64_MAX;
}

// Makes the reader refuse reads until a restart fills it again. The scratch buffer stays, and the
// onset vector keeps its capacity for the next event.
void AbstractTimeStretchEngine::Reader::clear() noexcept
{
    left = right = nullptr;
    onsets.clear();
    sample = nullptr;
    beatPosition = beatsPerFrame = sourceStep = 0;
    reverse = false;
    readPosition = 0;
    sliceGrid = 0;
}

// Buffers are allocated here so that the audio thread need not do so later. The block is at least
// 1 because setLookAhead divides by it.
BackgroundProcessingTimeStretchEngine::BackgroundProcessingTimeStretchEngine(float engineRate,
                                                                             std::uint32_t blockFrames)
    : mEngineRate(engineRate), mBlockFrames(std::max<std::uint32_t>(blockFrames, 1)), mRing(RING_FLOATS),
      mPendingDeadlines(new std::int64_t[DEADLINE_ROOM]()), mPrimeLocation(new engine::SimpleSamplePrimeLocation),
      mTaskSlots(new TaskSlot[TASK_ROOM]), mOnsetRoom(new std::int64_t[ONSET_ROOM]())
{
    // The first look-ahead of output is read from places no task has written yet, so it has to be
    // silence.
    std::fill(mRing.data(), mRing.data() + RING_FLOATS, 0.0f);
    setLookAhead(0);
}

BackgroundProcessingTimeStretchEngine::~BackgroundProcessingTimeStretchEngine()
{
    // No task can still be using the prime location here, since a taken slot holds a reference to
    // the engine.
    mPrimeLocation->dispose();
}

// Meant as the owner's last call: a task scheduled afterwards would start without a predecessor
// and so not be chained to those still queued.
void BackgroundProcessingTimeStretchEngine::releaseLastTask() noexcept
{
    mLastTask = nullptr;
}

std::uint32_t BackgroundProcessingTimeStretchEngine::clampLookAhead(std::uint32_t frames,
                                                                    std::uint32_t blockFrames) noexcept
{
    // The look-ahead is at least one block, so a request of 0 at a block of 512 gives 512. The
    // inner min keeps the lower bound from passing the upper one, which std::clamp forbids, when
    // the block itself exceeds MAX_LOOK_AHEAD.
    return std::clamp(frames, std::min(std::max<std::uint32_t>(blockFrames, 1), MAX_LOOK_AHEAD), MAX_LOOK_AHEAD);
}

// Has no effect on a running event; scheduleSpan copies the values into the next restart.
void BackgroundProcessingTimeStretchEngine::setWarpMode(std::int32_t warpMode, std::int32_t grainSize) noexcept
{
    mWarpMode = warpMode;
    mGrainSize = grainSize;
}

// Starts a new event, to be followed by setPosition and the other setters, which rely on the
// stream, rate and direction noted here. Nothing is read yet; the next process call queues the
// restart.
void BackgroundProcessingTimeStretchEngine::setSample(engine::SampleStream* sample, bool reverse, float endSeconds,
                                                      float fadeSeconds) noexcept
{
    const float rate = sample != nullptr ? sample->getSampleRate() : 0.0f;
    // A null stream has rate 0 here, so the first test already returns and the second does not
    // touch the pointer.
    if (!(std::isfinite(rate) && rate > 0.0f) || sample->getChannelCount() < 1) {
        // Nothing can be played from it: the engine stays as it was.
        return;
    }
    mSample = sample;
    mReverse = reverse;
    mSampleRate = rate;
    mActive = true;
    const auto length = static_cast<float>(sample->getLength());
    // Source time is mirrored for reverse play: in a stream of 480000 frames at 48000 Hz, second 2
    // lies at frame 384000 counted from the end.
    mEndPosition = saturatingFixed(static_cast<double>(reverse ? length - rate * endSeconds : rate * endSeconds));
    mFadeLength = saturatingFixed(static_cast<double>(rate * fadeSeconds));
    mSecondsPerBeat = 0.0;
    // Lets setPosition place the start until process has run once.
    mProcessed = false;
    // Makes up for differing rates as part of the pitch: a 44100 Hz stream in a 48000 Hz engine
    // gives 0.91875.
    mRateRatio = mEngineRate > 0.0f ? rate / mEngineRate : 0.0f;
    mDrainFrames = 0;
    // Transpose and formant start afresh with the event, while volume, gain and pan carry on from
    // where they were.
    mRamps[TRANSPOSE] = {};
    mRamps[FORMANT] = {};
    mRestartPending = true;
}

// The onset times are fetched through timeAt when the next restart is scheduled, so their source
// must still exist then.
void BackgroundProcessingTimeStretchEngine::setSliceSettings(const OnsetTimes& onsets, std::int32_t transientMode,
                                                             std::int32_t sliceGrid, bool onsetGrainsOnly) noexcept
{
    mOnsets = onsets;
    mTransientMode = transientMode;
    mSliceGrid = sliceGrid;
    mOnsetGrainsOnly = onsetGrainsOnly;
}

namespace {

// Value and slope are taken together or not at all. The slope is per beat, so a value of 0 with a
// slope of 12 stands at 6 after half a beat.
void setRamp(BackgroundProcessingTimeStretchEngine::Ramp& ramp, float value, float slope) noexcept
{
    // A value that is not a number would stay in every later frame of the event.
    if (std::isfinite(value) && std::isfinite(slope)) {
        ramp = {value, slope};
    }
}

} // namespace

void BackgroundProcessingTimeStretchEngine::setTranspose(float semitones, float slopePerBeat) noexcept
{
    setRamp(mRamps[TRANSPOSE], semitones, slopePerBeat);
}

void BackgroundProcessingTimeStretchEngine::setFormant(float semitones, float slopePerBeat) noexcept
{
    setRamp(mRamps[FORMANT], semitones, slopePerBeat);
}

void BackgroundProcessingTimeStretchEngine::setVolume(float value, float slopePerBeat) noexcept
{
    setRamp(mRamps[VOLUME], value, slopePerBeat);
}

void BackgroundProcessingTimeStretchEngine::setGain(float value, float slopePerBeat) noexcept
{
    setRamp(mRamps[GAIN], value, slopePerBeat);
}

void BackgroundProcessingTimeStretchEngine::setPan(float value, float slopePerBeat) noexcept
{
    setRamp(mRamps[PAN], value, slopePerBeat);
}

// The speed may change at any time, but the start is fixed once process has run, since the restart
// has then been captured. Values that are not finite are ignored, each on its own.
void BackgroundProcessingTimeStretchEngine::setPosition(double seconds, double secondsPerBeat) noexcept
{
    if (std::isfinite(secondsPerBeat)) {
        mSecondsPerBeat = secondsPerBeat;
    }
    if (!mProcessed && mSample != nullptr && std::isfinite(seconds)) {
        const double frames = seconds * mSampleRate;
        // The extra 1 mirrors frame indices: in a reversed stream of 1000 frames, frame 0 becomes
        // 999 and frame 100 becomes 899.
        mStartPosition = saturatingFixed(mReverse ? static_cast<double>(mSample->getLength()) - frames - 1.0 : frames);
    }
}

void BackgroundProcessingTimeStretchEngine::setEndTime(float seconds) noexcept
{
    const float length = mSample != nullptr ? static_cast<float>(mSample->getLength()) : 0.0f;
    mEndPosition = saturatingFixed(
        static_cast<double>(mReverse ? length - mSampleRate * seconds : mSampleRate * seconds));
    // Tells the next span to send the new end along; other spans send -1.
    mEndChanged = true;
}

void BackgroundProcessingTimeStretchEngine::setLookAhead(std::uint32_t frames) noexcept
{
    // The request is kept unclamped so that refreshFormat can apply it afresh when the block size
    // changes.
    mRequestedLookAhead = frames;
    mLookAheadFrames = clampLookAhead(frames, mBlockFrames);
    // Rounds down, so a task is due early rather than late: 1300 frames at a block of 512 count as
    // 2 blocks.
    mLookAheadBlocks = mLookAheadFrames / mBlockFrames;
}

// Takes a free slot together with a reference to the engine, or returns null at once when all are
// in use. A caller that makes no task in the slot has to give both back itself.
BackgroundProcessingTimeStretchEngine::TaskSlot* BackgroundProcessingTimeStretchEngine::takeSlot() noexcept
{
    for (std::uint32_t tried = 0; tried < TASK_ROOM; ++tried) {
        TaskSlot& slot = mTaskSlots[mNextSlot];
        // The next search begins after this slot, where the tasks were made longest ago.
        mNextSlot = (mNextSlot + 1) % TASK_ROOM;
        bool expected = false;
        // Pairs with the release in StretchTask's operator delete.
        if (!slot.used.load(std::memory_order_relaxed) &&
            slot.used.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            slot.engine = this;
            incrementRefCount();
            return &slot;
        }
    }
    return nullptr;
}

void BackgroundProcessingTimeStretchEngine::schedule(StretchTask* task) noexcept
{
    // Keeps the task alive through this method. Where nothing else holds it, the return destroys
    // it and frees its slot.
    base::core::SmartPtr<engine::AudioTask> held(task);
    engine::Engine* owner = engine::Engine::getCurrent();
    const bool synchronous = owner == nullptr || owner->getMode() == engine::Engine::MODE_OFFLINE;
    // Offline a task has run before the next is made, and a chain would only keep finished tasks alive.
    mLastTask = synchronous ? nullptr : base::core::SmartPtr<StretchTask>(task);
    if (owner == nullptr) {
        // Without an engine there is no pool: the task runs here, as offline.
        task->runNow();
    } else {
        owner->scheduleTask(held);
    }
}

// Copies the onsets for the restart task, which then need not reach into their source. The written
// and released counts only grow, and their difference is the room in use; if the onsets do not
// fit, nothing is copied and the result is false.
bool BackgroundProcessingTimeStretchEngine::captureOnsets(std::uint32_t& offset, std::uint32_t& count) noexcept
{
    count = mOnsets.timeAt != nullptr ? mOnsets.count : 0;
    const std::uint64_t used = mOnsetsWritten - mOnsetsReleased.load(std::memory_order_acquire);
    if (count > ONSET_ROOM - used) {
        return false;
    }
    offset = static_cast<std::uint32_t>(mOnsetsWritten % ONSET_ROOM);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Times are 32.32 seconds, stored as frames from the event's start: 1.5 s at 48000 Hz with
        // a start at 24000 gives 48000.
        const double seconds = static_cast<double>(mOnsets.timeAt(mOnsets.source, i)) / 4294967296.0;
        mOnsetRoom[(offset + i) % ONSET_ROOM] =
            saturatingFixed(seconds * mSampleRate - static_cast<double>(mStartPosition));
    }
    mOnsetsWritten += count;
    return true;
}

void BackgroundProcessingTimeStretchEngine::writeSilence(std::int32_t writeIndex, std::int32_t frames) noexcept
{
    for (std::int32_t i = 0; i < frames; ++i) {
        // The mask wraps the index and needs RING_FLOATS to be a power of two; after RING_FLOATS -
        // 2 comes 0.
        internal::storeFrameToRing(mRing.data() + (static_cast<std::uint32_t>(writeIndex + 2 * i) & (RING_FLOATS - 1)),
                                   0.0f, 0.0f);
    }
}

// Ends the event when a task is late or room has run out. The write index stays where it is, and a
// new setSample is needed to play again.
void BackgroundProcessingTimeStretchEngine::underrun(const engine::Context& context) noexcept
{
    reportMediaUnderrun();
    stop(context);
    // The late deadlines are forgotten, or the next block would take them for another underrun.
    mPendingBegin = mPendingEnd = 0;
    // Renders already queued still run, but write silence instead of calling the worker.
    mSilenced.store(true, std::memory_order_relaxed);
    // The look-ahead's frames in the ring may be half written, so copyOut skips them.
    mMutedFrames = mLookAheadFrames;
}

// Follows a change of rate or block size while the engine lives. A rate or block of 0 leaves the
// old value in place.
void BackgroundProcessingTimeStretchEngine::refreshFormat(const engine::Context& context) noexcept
{
    const auto rate = static_cast<float>(std::round(context.sampleRate));
    if (rate > 0.0f && rate != mEngineRate) {
        mEngineRate = rate;
        mRateRatio = mSampleRate / rate;
    }
    const engine::Engine* owner = engine::Engine::getCurrent();
    const std::int32_t block = owner != nullptr ? owner->getInternalBlockSize() : 0;
    if (block > 0 && static_cast<std::uint32_t>(block) != mBlockFrames) {
        mBlockFrames = static_cast<std::uint32_t>(block);
        setLookAhead(mRequestedLookAhead);
    }
}

// Returns true once no task due by this block is outstanding, and false at once outside offline
// rendering. After five seconds it gives up, and process goes on as for a late task.
bool BackgroundProcessingTimeStretchEngine::awaitLateTasks(std::int64_t counter) noexcept
{
    const kst::core::NodeManager* manager = kst::core::NodeManager::running();
    if (manager == nullptr || !manager->isOfflineRendering()) {
        return false;
    }
    // Not the device's thread: a render for tests or a bounce drives the blocks, and may wait.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const std::int64_t completed = mCompletedDeadline.load(std::memory_order_acquire);
        while (mPendingBegin != mPendingEnd && mPendingDeadlines[mPendingBegin % DEADLINE_ROOM] <= completed) {
            ++mPendingBegin;
        }
        if (mPendingBegin == mPendingEnd || mPendingDeadlines[mPendingBegin % DEADLINE_ROOM] > counter) {
            return true;
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::yield();
    }
}

// Returns false on an underrun, and then has neither written to out nor moved the write index.
// Otherwise it schedules the span, moves the ring on and copies out what was rendered one
// look-ahead earlier.
bool BackgroundProcessingTimeStretchEngine::process(const engine::Context& context, float* out, std::uint32_t start,
                                                    std::uint32_t end, bool add) noexcept
{
    refreshFormat(context);
    mProcessed = true;
    const std::int32_t w = mWriteIndex;
    // Pairs with the tasks' exchanges: what a task wrote before its deadline showed is visible here.
    const std::int64_t completed = mCompletedDeadline.load(std::memory_order_acquire);
    while (mPendingBegin != mPendingEnd && mPendingDeadlines[mPendingBegin % DEADLINE_ROOM] <= completed) {
        ++mPendingBegin;
    }
    const auto counter = static_cast<std::int64_t>(context.blockCounter);
    // The oldest pending deadline has come without its task being done. While the completed
    // deadline reads 0, this does not count as an underrun and the block goes on with what the
    // ring holds.
    if (mPendingBegin != mPendingEnd && mPendingDeadlines[mPendingBegin % DEADLINE_ROOM] <= counter &&
        !awaitLateTasks(counter) && completed != 0) {
        ++mDeadlineUnderruns;
        underrun(context);
        return false;
    }
    // An end before the start becomes an empty span, where the unsigned difference would otherwise
    // be huge.
    end = std::max(end, start);
    // A worker renders at most an engine block per call; the engine's spans never exceed it.
    const auto n = static_cast<std::int32_t>(std::min<std::uint32_t>(end - start, MAX_SPAN_FRAMES));
    if (mActive && !scheduleSpan(context, start, start + static_cast<std::uint32_t>(n), w)) {
        ++mRoomUnderruns;
        underrun(context);
        return false;
    }
    // Without an event the ring still has to be overwritten, or old frames would sound again once
    // it came round. With 1024 frames to drain, spans of 256 reach 0 after four calls.
    if (!mActive) {
        writeSilence(w, n);
        mDrainFrames = std::max<std::int64_t>(0, mDrainFrames - n);
    }
    mWriteIndex = (w + 2 * n) & (RING_FLOATS - 1);
    // For a write index of 100 and a look-ahead of 64 frames the read index is -28, which the mask
    // turns into RING_FLOATS - 28.
    copyOut(out + 2 * start, n, (w - 2 * static_cast<std::int32_t>(mLookAheadFrames)) & (RING_FLOATS - 1), add);
    if (internal::hasValidTempo(context)) {
        const double beats = static_cast<double>(internal::engineBeats(context, start, end)) / 4294967296.0;
        // The ramps move on after scheduling, so the task got the values at the start of its span.
        // A slope of -2 over a quarter beat lowers a value by 0.5.
        for (Ramp& ramp : mRamps) {
            ramp.value = static_cast<float>(ramp.value + beats * ramp.slope);
        }
    }
    return true;
}

void BackgroundProcessingTimeStretchEngine::copyOut(float* out, std::int32_t frames, std::int32_t read,
                                                    bool add) noexcept
{
    // Muting can spread over several calls: with 100 muted frames left, a span of 64 is silent
    // throughout and the next one for its first 36 frames.
    const auto muted = static_cast<std::int32_t>(std::min<std::uint32_t>(mMutedFrames, static_cast<std::uint32_t>(frames)));
    mMutedFrames -= static_cast<std::uint32_t>(muted);
    for (std::int32_t i = 0; i < muted && !add; ++i) {
        out[2 * i] = out[2 * i + 1] = 0.0f;
    }
    // Muted frames are skipped in the ring too, so the rest stays in time.
    read = (read + 2 * muted) & (RING_FLOATS - 1);
    for (std::int32_t i = muted; i < frames; ++i) {
        const internal::StereoFrame frame = internal::loadFrameFromRing(mRing.data() + read);
        read = (read + 2) & (RING_FLOATS - 1);
        if (add) {
            out[2 * i] += frame.left;
            out[2 * i + 1] += frame.right;
        } else {
            out[2 * i] = frame.left;
            out[2 * i + 1] = frame.right;
        }
    }
}

// Takes the room for deadline, slots and onsets before changing the event's state, so a false
// result leaves no half-queued span behind.
bool BackgroundProcessingTimeStretchEngine::scheduleSpan(const engine::Context& context, std::uint32_t start,
                                                         std::uint32_t end, std::int32_t writeIndex) noexcept
{
    // The block by which the frames are needed: at block 100 with a look-ahead of 2 blocks the
    // task is due at 102.
    const std::int64_t deadline = static_cast<std::int64_t>(context.blockCounter) + mLookAheadBlocks;
    const bool restart = mRestartPending;
    if (mPendingEnd - mPendingBegin >= DEADLINE_ROOM) {
        return false;
    }
    TaskSlot* restartSlot = restart ? takeSlot() : nullptr;
    TaskSlot* renderSlot = !restart || restartSlot != nullptr ? takeSlot() : nullptr;
    std::uint32_t onsetOffset = 0;
    std::uint32_t onsetCount = 0;
    // The onsets come last because, once captured, they are released only by a restart that runs.
    if (renderSlot == nullptr || (restart && !captureOnsets(onsetOffset, onsetCount))) {
        for (TaskSlot* slot : {restartSlot, renderSlot}) {
            if (slot != nullptr) {
                // No task was made in the slot, so its operator delete will not run and both steps
                // are done by hand.
                slot->used.store(false, std::memory_order_release);
                decrementRefCount();
            }
        }
        return false;
    }
    mRestartPending = false;
    std::int64_t taskEnd = restart || mEndChanged ? mEndPosition - mStartPosition : -1;
    mEndChanged = false;
    // One entry serves the whole span, since the restart publishes one less and only the render
    // reaches this value.
    mPendingDeadlines[mPendingEnd++ % DEADLINE_ROOM] = deadline;
    if (restart) {
        auto* task = new (*restartSlot) StretchTask(deadline, mLastTask.get(), *this, StretchTask::Body::RESTART);
        task->restart = {mSample,     mEngineRate,   mEndPosition,   mFadeLength,  mStartPosition,  mWarpMode,
                         mTransientMode, mSliceGrid, mGrainSize,   mEnvelopeOrder,  onsetOffset,
                         onsetCount, mReverse,       mOnsetGrainsOnly};
        // Must precede schedule, which may run the task at once and drop this reference.
        mSample->incrementRefCount();
        schedule(task);
        taskEnd = -1;
    }
    const std::uint32_t n = end - start;
    const Ramp& transpose = mRamps[TRANSPOSE];
    const Ramp& formant = mRamps[FORMANT];
    // A relative formant is taken against the transposition: 2 with a transposition of 5 gives -3.
    const float formantValue = mRelativeFormant ? formant.value - transpose.value : formant.value;
    std::int64_t sourceStep = 0;
    if (mSecondsPerBeat != 0.0 && n != 0) {
        const double beats = static_cast<double>(internal::engineBeats(context, start, end)) / 4294967296.0;
        // At 120 beats per minute, 480 frames at 48000 Hz are 0.02 beats; with 0.5 seconds per
        // beat and a 48000 Hz stream the step is exactly 1.0. The sign is dropped because the
        // reader's direction comes from reverse.
        sourceStep = saturatingFixed(beats * std::fabs(mSecondsPerBeat) * mSampleRate / n * 4294967296.0);
        // Rounding must not turn unstretched playing into a slight stretch: 1.000005 becomes 1,
        // while 1.00002 is kept.
        if (std::fabs(static_cast<double>(sourceStep) / 4294967296.0 - 1.0) < 1e-5) {
            sourceStep = std::int64_t{1} << 32;
        }
    }
    // The predecessor is read anew here: if a restart was just queued, this render follows it.
    auto* task = new (*renderSlot) StretchTask(deadline, mLastTask.get(), *this, StretchTask::Body::RENDER);
    task->render = {sourceStep,
                    internal::beatPositionAt(context, start),
                    internal::beatsPerFrameAt(context, start),
                    taskEnd,
                    writeIndex,
                    static_cast<std::int32_t>(n),
                    std::exp2(transpose.value / 12.0f) * mRateRatio,
                    formantValue,
                    mRamps[VOLUME],
                    mRamps[GAIN],
                    mRamps[PAN]};
    schedule(task);
    return true;
}

void BackgroundProcessingTimeStretchEngine::stop(const engine::Context& context) noexcept
{
    // The values hold still from here on, even if no event was running.
    for (Ramp& ramp : mRamps) {
        ramp.slope = 0.0f;
    }
    if (!mActive) {
        return;
    }
    mActive = false;
    // What was rendered ahead still plays out, for one look-ahead.
    mDrainFrames = mLookAheadFrames;
    TaskSlot* slot = takeSlot();
    if (slot == nullptr) {
        // The worker stays until the next restart replaces or reuses it; nothing else is lost.
        ++mRoomUnderruns;
        return;
    }
    const std::int64_t deadline = static_cast<std::int64_t>(context.blockCounter) + mLookAheadBlocks;
    schedule(new (*slot) StretchTask(deadline, mLastTask.get(), *this, StretchTask::Body::STOP));
}

void BackgroundProcessingTimeStretchEngine::runRestart(const RestartValues& values)
{
    // A worker of the same warp mode is kept and merely reset below, which spares building one.
    if (mWorker == nullptr || mWorkerWarpMode != values.warpMode) {
        mWorkerWarpMode = values.warpMode;
        // The old worker goes first, so the two do not take up memory together. If building fails
        // the pointer stays null, renders write silence and the next restart tries again.
        mWorker.reset();
        const char* failure = "No time-stretch worker for warp mode ";
        try {
            mWorker = createTimeStretchWorker(
                values.warpMode, values.sample->getChannelCount(),
                static_cast<std::int32_t>(values.sample->getSampleRate()),
                static_cast<std::int32_t>(std::lround(values.engineRate)), values.transientMode, values.onsetGrainsOnly,
                static_cast<float>(values.endPosition - values.startPosition), static_cast<float>(values.fadeLength),
                values.grainSize, values.envelopeOrder);
        } catch (const std::bad_alloc&) {
            failure = "Out of memory building the time-stretch worker of warp mode ";
        }
        if (mWorker == nullptr) {
            base::core::System::getErrorStream()->println(base::core::String(failure) +
                                                          base::core::String::valueOf(values.warpMode) +
                                                          "; the audio event plays silence");
        }
    }
    // The task drops its own reference to the stream after this method, so the prime location must
    // have it by then.
    mPrimeLocation->setSampleStream(values.sample);
    mPrimeLocation->setRange(std::max<std::int64_t>(0, values.startPosition - PRIME_BEFORE),
                             values.startPosition + PRIME_AFTER, values.reverse, true);
    // Ends the silence ordered by an underrun, so that renders following this restart reach the
    // worker.
    mSilenced.store(false, std::memory_order_relaxed);
    if (mWorker != nullptr) {
        // Resets the worker itself; mWorker.reset() above destroys it.
        mWorker->reset();
    }
    mReader.clear();
    mReader.onsets.reserve(values.onsetCount);
    for (std::uint32_t i = 0; i < values.onsetCount; ++i) {
        mReader.onsets.push_back(mOnsetRoom[(values.onsetOffset + i) % ONSET_ROOM]);
    }
    // Pairs with the acquire in captureOnsets: the copy is done before the room is written again.
    mOnsetsReleased.fetch_add(values.onsetCount, std::memory_order_release);
    mReader.sliceGrid = values.sliceGrid;
    mReader.sample = values.sample;
    mReader.readPosition = values.startPosition;
    mReader.reverse = values.reverse;
}

void BackgroundProcessingTimeStretchEngine::runRender(const RenderValues& values)
{
    // The span still has to be filled, or process would copy out whatever the ring held from its
    // last round.
    if (mSilenced.load(std::memory_order_relaxed) || mWorker == nullptr || mReader.sample == nullptr) {
        writeSilence(values.writeIndex, values.frames);
        return;
    }
    // Moves the primed range along with the reader before the worker asks for frames.
    mPrimeLocation->setRange(std::max<std::int64_t>(0, mReader.readPosition - PRIME_BEFORE),
                             mReader.readPosition + PRIME_AFTER, mReader.reverse, true);
    mReader.beatPosition = values.beatPosition;
    mReader.beatsPerFrame = values.beatsPerFrame;
    mReader.sourceStep = values.sourceStep;
    // Held to the end of the method, so it spans the whole worker call.
    engine::SampleStream::ReaderGate hold(*mReader.sample);
    if (values.taskEnd >= 0) {
        mWorker->setEndPosition(values.taskEnd);
    }
    TimeStretchOutput output{RING_FLOATS,        values.writeIndex,  mRing.data(),     values.volume.value,
                             values.volume.slope, values.gain.value, values.gain.slope, values.pan.value,
                             values.pan.slope,    values.beatsPerFrame};
    mWorker->process(mReader, output, values.frames, values.sourceStep, values.beatsPerFrame, values.pitchRatio,
                     values.formant);
    // The pointers belong to this call's reads and must not be found by a later task.
    mReader.left = mReader.right = nullptr;
}

// Frees the worker in a task, away from the audio thread when the pool runs it. Renders after this
// write silence until a restart.
void BackgroundProcessingTimeStretchEngine::runStop()
{
    mWorker.reset();
    mReader.clear();
    mPrimeLocation->setSampleStream(nullptr);
    // An end before the start makes the range empty.
    mPrimeLocation->setRange(0, -1, false, true);
    mSilenced.store(false, std::memory_order_relaxed);
}

} // namespace kst::core
