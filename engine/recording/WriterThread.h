// engine/recording/WriterThread.h — the process's one "Sample writer" thread, the pool of blocks that carries
// audio to it and the write-buffer figures that the document node publishes. Every sample background writer of
// the process posts its tasks here, so the audio thread never touches a file: it hands over pool blocks through
// a lock-free queue, and signals a semaphore only when it finds the thread asleep. The thread and the pool are
// made before main runs; the first writer starts the thread, and the engine configuration's shutdown drains and
// ends it. The task records and the queue's slots are all made up front too: a task that cannot have a record or
// a slot is dropped, counted and reported as a write underrun, and a dropped write leaves silence of its length.
#pragma once

#include "base/core/AsymmetricFence.h"
#include "base/core/BoundedPointerQueue.h"
#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "engine/media/WaveSampleFile.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kst::core {

class MemoryPool;
class SampleBackgroundWriter;

/// One unit of the writer thread's work. Comes from the writer thread's task pool (newTask, tryNewTask); the
/// writer thread owns it once posted and gives it back after running it. Fields a kind does not use stay zero or
/// null.
struct SampleWriterTask {
    enum Kind : std::int32_t {
        OPEN_RECORDING = 0, ///< name is the recording's base name, recordingNumber its number
        OPEN_PATH = 1,      ///< name is the file's path
        WRITE = 2,          ///< blocks and frameCount
        WARP_MARKER = 3,    ///< beats and seconds
        CLOSE = 4,
        BARRIER = 5, ///< semaphore
    };

    /// A task from the task pool, or from the heap when the pool is empty. Realtime-safe: no.
    static SampleWriterTask* newTask(Kind kind, SampleBackgroundWriter* writer);
    /// A task from the task pool; null when it is empty, never the heap. Realtime-safe: yes.
    static SampleWriterTask* tryNewTask(Kind kind, SampleBackgroundWriter* writer) noexcept;
    static void deleteTask(SampleWriterTask* task) noexcept;

    std::int32_t kind = WRITE;
    SampleBackgroundWriter* writer = nullptr;
    std::int32_t audioFileId = 0;
    base::core::String name;
    std::int32_t recordingNumber = 0;
    float* blocks[2] = {nullptr, nullptr};
    std::int32_t frameCount = 0;
    /// WRITE and CLOSE: silence written first, the length of the writes before it that could not be posted.
    std::int64_t silentFrames = 0;
    engine::SampleFileFormat format;
    double beats = 0.0;
    double seconds = 0.0;
    base::core::Semaphore* semaphore = nullptr;
    /// Links the write records that a writer keeps for reuse (WriteTaskRecycler).
    SampleWriterTask* next = nullptr;
};

/// The write-task records of one writer, used again and again: the writer thread hands each back after running
/// it, and the owner takes all handed back at once when its own ones run out, so that a flush claims nothing
/// from the task pool in steady state. The records go back to that pool at each close (those still in
/// flight at the close wait for the next) and when the writer ends, after all its tasks have run.
class WriteTaskRecycler : private base::core::NonCopyable, private base::core::NonMovable {
public:
    WriteTaskRecycler() = default;
    ~WriteTaskRecycler() { deleteSpare(); }

    /// A write record of the writer: one handed back, else a new one from the task pool; null when that is empty.
    /// Owner. Realtime-safe: yes.
    SampleWriterTask* take(SampleBackgroundWriter* writer) noexcept;
    /// Keeps a write record that has run. Writer thread. Realtime-safe: yes.
    void handBack(SampleWriterTask* task) noexcept;
    /// Gives the records handed back so far to the task pool. Owner. Realtime-safe: yes.
    void deleteSpare() noexcept;

private:
    // Owner only.
    SampleWriterTask* mSpare = nullptr;
    // Pushed by the writer thread, taken whole by the owner; on a line of its own, away from the owner's fields.
    alignas(64) std::atomic<SampleWriterTask*> mHandedBack{nullptr};
};

/// Blocks of the pool that one writer claims in batches and keeps at hand for its flushes, so that the pool's
/// claim and count are paid once per few flushes, not per block. Cached blocks count as in use in the pool: at
/// most CAPACITY per writer, and none once given back (at each close, at an underrun and when the writer ends).
/// Thread-safe: no (the writer's owner, on the audio thread). Realtime-safe: yes.
class WriterBlockCache : private base::core::NonCopyable, private base::core::NonMovable {
public:
    static constexpr std::uint32_t CAPACITY = 8;

    WriterBlockCache() = default;
    ~WriterBlockCache() { giveBack(); }

    /// count blocks (1 or 2) into blocks; false, with none taken, when the pool cannot make up the number.
    [[nodiscard]] bool take(std::uint32_t count, float** blocks) noexcept;
    /// Returns every cached block to the pool.
    void giveBack() noexcept;
    std::uint32_t getCachedCount() const noexcept { return mCount; }

private:
    void* mBlocks[CAPACITY];
    std::uint32_t mCount = 0;
};

/// Shared with the audio thread.
class WriterThread final : public base::core::Thread {
public:
    /// 16 KiB: 4096 float samples.
    static constexpr std::size_t BLOCK_BYTES = 16384;
    static constexpr std::uint32_t BLOCK_FRAMES = BLOCK_BYTES / sizeof(float);
    static constexpr std::uint32_t BLOCK_COUNT = 1024;
    /// The task records: a write that holds blocks for each block of the pool, three times as many again for the
    /// silent writes of an underrun, markers and closes. Only a writer thread stalled for minutes uses them up.
    static constexpr std::int32_t TASK_COUNT = 4 * static_cast<std::int32_t>(BLOCK_COUNT);
    /// Every record of the task pool, and as many made on the heap by the opens and barriers of other threads
    /// while the pool is empty: the audio thread's post finds no room only after thousands of such.
    static constexpr std::uint32_t QUEUE_CAPACITY = 2 * static_cast<std::uint32_t>(TASK_COUNT);

    static WriterThread& getInstance() noexcept;
    /// The blocks that carry staged audio to the writer thread, shared by every writer of the process.
    static MemoryPool& getBlockPool() noexcept;

    /// Starts the thread unless it was started before (also after a shutdown: it never runs twice).
    /// Thread-safe: yes. Realtime-safe: no.
    void startOnce();
    /// Queues the task, and wakes the thread when it sleeps; the thread takes ownership. false, with the task
    /// still the caller's, when the queue is full. Thread-safe: yes. Realtime-safe: yes (a futex wake at most, when
    /// the thread sleeps).
    [[nodiscard]] bool tryPostTask(SampleWriterTask* task) noexcept;
    /// The tasks posted so far (tryPostTask's successes). Thread-safe: yes. Realtime-safe: yes.
    std::uint64_t getPostedCount() const noexcept;
    /// Wakes the thread when it sleeps, for work that is no queued task. Thread-safe: yes. Realtime-safe: yes.
    void wake() noexcept;
    /// tryPostTask for the opens and barriers of other threads: waits while the queue is full and the thread
    /// runs; a task that finds it full with the thread ended is dropped and counted (it would never run).
    /// Thread-safe: yes. Realtime-safe: no.
    void postTask(SampleWriterTask* task) noexcept;
    /// Lets the thread carry out every task posted so far, finish the files still open (their headers written
    /// for the frames so far), then ends and joins it. For the engine configuration's shutdown and the process's
    /// end; does nothing when the thread never ran or already ended. Thread-safe: yes. Realtime-safe: no.
    void shutdown();
    /// Gives a written block back to the pool, with others in one batch: before the thread waits for tasks, before
    /// a barrier is signalled and when the batch is full. Writer thread only.
    void releaseBlockLater(void* block) noexcept;
    /// Started and not shut down: posted tasks will run.
    bool isRunning() const noexcept { return mStarted.load() && !mJoined.load(); }

protected:
    void run() override;

private:
    WriterThread();
    ~WriterThread() override;
    /// Runs the closes that are due, else runs and frees the next queued task; false when there was neither.
    bool runNextTask();
    /// Runs the next task that is queued within a short poll; false when none came.
    bool pollBeforeSleeping();
    void runAndDelete(SampleWriterTask* task);
    /// Returns the blocks of releaseBlockLater to the pool and takes the write-buffer snapshot.
    void releaseBlocks() noexcept;
    static void runTask(SampleWriterTask& task);
    void wakeIfSleeping() noexcept;

    static constexpr std::uint32_t RELEASE_BATCH = 32;

    base::core::BoundedPointerQueue mTasks{QUEUE_CAPACITY};
    // Writer thread: written blocks not yet back in the pool.
    void* mReleased[RELEASE_BATCH];
    std::uint32_t mReleasedCount = 0;
    // Signalled by the poster that finds the thread asleep, and by the shutdown. A count left over from a poster
    // that found the flag set just before the thread found its task only makes the next wait return early.
    base::core::Semaphore mWakeUp;
    const base::core::AsymmetricFence mFence;
    // Set by the thread before it sleeps, cleared by it on waking and by the poster that takes the wake-up on
    // itself. The thread stores it and then looks for tasks, a poster queues its task and then looks at it, each
    // with its half of the fence between: either the thread finds the task or the poster finds the flag set.
    // The heavy half is the thread's, which sleeps at most once per task and usually far less often, while the
    // audio thread posts every block.
    alignas(64) std::atomic<bool> mSleeping{false};
    // Release on shutdown; pairs with the acquire loads of the thread.
    alignas(64) std::atomic<bool> mStopRequested{false};
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mJoined{false}; // written by shutdown's caller
};

/// The write-buffer figures beside the pool: the blocks in use when last looked at (on every flush, at each
/// close and whenever the writer thread gives written blocks back) and whether anyone has looked yet. Blocks in
/// use include the few that writers keep at hand (WriterBlockCache) and those the writer thread has written but
/// not yet given back (at most 32, only while it has tasks queued). The underrun indication is the media statistics' write
/// countdown. Thread-safe: yes. Realtime-safe: yes.
class WriteBufferStatistics {
public:
    static void takeSnapshot() noexcept;
    /// The blocks in use at the last snapshot / 1024; 0 before the first.
    static double getFill() noexcept;
    static std::int32_t getBlocksInUse() noexcept;
    static bool isPoolUsed() noexcept;
    /// Counts a task dropped for want of a record or of room in the queue.
    static void countDroppedTask() noexcept;
    /// Tasks dropped since the process started.
    static std::uint64_t getDroppedTaskCount() noexcept;
};

} // namespace kst::core
