#include "engine/media/MediaQueue.h"

#include "engine/dsp/FloatControlWord.h"

#include "base/core/ConcurrentQueue.h"
#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"
#include "base/core/Thread.h"

#include <atomic>
#include <chrono>

namespace engine {

namespace {

class SystemMediaQueueClock final : public MediaQueueClock {
public:
    std::int64_t getMonotonicMs() const override { return millisecondsOf(std::chrono::steady_clock::now()); }
    std::int64_t getWallClockMs() const override { return millisecondsOf(std::chrono::system_clock::now()); }

private:
    template <typename TimePoint>
    static std::int64_t millisecondsOf(TimePoint time)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    }
};

} // namespace

/// Each posting thread enqueues through its own implicit producer, which keeps one thread's jobs in order. The
/// queue's blocks are made up front for as many jobs as the audio thread's players keep in flight between two
/// passes, so that its posts take recycled blocks rather than the heap.
struct MediaQueue::JobQueue {
    static constexpr std::size_t JOBS_MADE_UP_FRONT = 16384;
    moodycamel::ConcurrentQueue<MediaQueueJob*> queue{JOBS_MADE_UP_FRONT};
};

class MediaQueueThread final : public base::core::Thread {
public:
    explicit MediaQueueThread(MediaQueue& queue) : Thread("Media Queue", NORMAL), mQueue(queue) {}

protected:
    void run() override { mQueue.runLoop(); }

private:
    MediaQueue& mQueue;
};

const MediaQueueClock& MediaQueueClock::getSystemClock()
{
    static const SystemMediaQueueClock clock;
    return clock;
}

MediaQueue& MediaQueue::getInstance()
{
    static MediaQueue instance;
    return instance;
}

MediaQueue::MediaQueue(const MediaQueueClock& clock)
    : mClock(clock), mJobs(std::make_unique<JobQueue>()), mStatistics(clock.getMonotonicMs())
{
}

MediaQueue::~MediaQueue()
{
    setRunning(false);
    // A job whose poster saw the thread running just before it stopped.
    const std::lock_guard<base::core::RecursiveMutex> lock(mLock);
    runQueuedJobs();
}

void MediaQueue::setRunning(bool running)
{
    const std::lock_guard<std::mutex> control(mControlLock);
    if (running == mRunning.load(std::memory_order_relaxed)) {
        return;
    }
    if (running) {
        mThread = new MediaQueueThread(*this);
        mRunning.store(true, std::memory_order_release); // pairs with the acquire in isRunning()
        mThread->start();
        return;
    }
    mRunning.store(false, std::memory_order_seq_cst);
    // Pairs with the fence in postJob: a poster either sees the queue stopped or has its job drained below.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    mWakeUp.signal();
    mThread->join();
    mThread = nullptr;
    // Jobs posted while the thread was leaving would otherwise wait for the next start, or forever.
    const std::lock_guard<base::core::RecursiveMutex> lock(mLock);
    runQueuedJobs();
}

void MediaQueue::postJob(std::unique_ptr<MediaQueueJob> job)
{
    if (isRunning() && mJobs->queue.enqueue(job.get())) {
        job.release();
        // A stop between the check and the enqueue may already have drained the queue and left the job to the
        // next start. Pairs with the fence in setRunning.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!mRunning.load(std::memory_order_relaxed)) {
            const std::lock_guard<base::core::RecursiveMutex> lock(mLock);
            runQueuedJobs();
        }
        return;
    }
    // Not running, or the queue could not grow: a dropped job would leak the stream it carries.
    runInline(std::move(job));
}

void MediaQueue::addItem(MediaQueueItem& item)
{
    mItems.push_back(&item);
}

void MediaQueue::runLoop()
{
    const RealtimeFloatScope floatMode(FloatControlWord::FLUSH_TO_ZERO | FloatControlWord::DENORMALS_ARE_ZERO);
    while (isRunning()) {
        runPass();
    }
}

void MediaQueue::runPass()
{
    mWakeUp.wait(PASS_TIMEOUT_SECONDS);
    const std::lock_guard<base::core::RecursiveMutex> lock(mLock);
    runQueuedJobs();
    const std::int64_t timeMs = mClock.getWallClockMs();
    for (MediaQueueItem* item : mItems) {
        item->update(timeMs);
    }
    mStatistics.update(mClock.getMonotonicMs());
}

void MediaQueue::runQueuedJobs()
{
    MediaQueueJob* job = nullptr;
    while (mJobs->queue.try_dequeue(job)) {
        runAndReport(std::unique_ptr<MediaQueueJob>(job));
    }
}

void MediaQueue::runInline(std::unique_ptr<MediaQueueJob> job)
{
    const std::lock_guard<base::core::RecursiveMutex> lock(mLock);
    runAndReport(std::move(job));
}

void MediaQueue::runAndReport(std::unique_ptr<MediaQueueJob> job) noexcept
{
    try {
        job->run();
    } catch (const base::core::Exception& exception) {
        base::core::System::getOutputStream()->println(base::core::String("MediaQueue exception:") +
                                                       exception.getMessage());
    } catch (...) {
        base::core::System::getOutputStream()->println("Unknown MediaQueue exception.");
    }
}

} // namespace engine
