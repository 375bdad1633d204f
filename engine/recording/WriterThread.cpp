#include "engine/recording/WriterThread.h"

#include "base/core/Assert.h"
#include "base/core/FixedBlockPool.h"
#include "engine/node/MemoryPool.h"
#include "engine/recording/SampleBackgroundWriter.h"

#include <chrono>
#include <mutex>
#include <new>
#include <thread>

namespace kst::core {

namespace {

constexpr std::chrono::microseconds IDLE_POLL{20};

// Apart from the read-only references below, which every flush reads.
alignas(64) std::atomic<std::int32_t> gBlocksInUseSnapshot{0};
std::atomic<bool> gPoolUsed{false};
std::atomic<std::uint64_t> gDroppedTasks{0};

base::core::FixedBlockPool& taskPool() noexcept
{
    // Never destroyed, as the thread: writers of static objects may still post while the process ends.
    static auto* const pool = new base::core::FixedBlockPool(sizeof(SampleWriterTask), WriterThread::TASK_COUNT);
    return *pool;
}

// All three exist before main, so neither the first writer nor the audio thread ever builds them.
WriterThread& writerThreadAtStartUp = WriterThread::getInstance();
MemoryPool& blockPoolAtStartUp = WriterThread::getBlockPool();
base::core::FixedBlockPool& taskPoolAtStartUp = taskPool();

SampleWriterTask* makeTask(void* block, SampleWriterTask::Kind kind, SampleBackgroundWriter* writer) noexcept
{
    auto* task = new (block) SampleWriterTask();
    task->kind = kind;
    task->writer = writer;
    return task;
}

} // namespace

// Through taskPool(), not the reference made at start-up: a static object of another file may post before it.
SampleWriterTask* SampleWriterTask::newTask(Kind kind, SampleBackgroundWriter* writer)
{
    return makeTask(taskPool().allocate(), kind, writer);
}

SampleWriterTask* SampleWriterTask::tryNewTask(Kind kind, SampleBackgroundWriter* writer) noexcept
{
    void* block = taskPool().tryAllocate();
    return block == nullptr ? nullptr : makeTask(block, kind, writer);
}

void SampleWriterTask::deleteTask(SampleWriterTask* task) noexcept
{
    task->~SampleWriterTask();
    taskPool().free(task);
}

SampleWriterTask* WriteTaskRecycler::take(SampleBackgroundWriter* writer) noexcept
{
    if (mSpare == nullptr) {
        // Acquire pairs with the release in handBack(): the writer thread is done with the records.
        mSpare = mHandedBack.exchange(nullptr, std::memory_order_acquire);
        if (mSpare == nullptr) {
            return SampleWriterTask::tryNewTask(SampleWriterTask::WRITE, writer);
        }
    }
    SampleWriterTask* task = mSpare;
    mSpare = task->next;
    task->next = nullptr;
    return task;
}

void WriteTaskRecycler::handBack(SampleWriterTask* task) noexcept
{
    task->next = mHandedBack.load(std::memory_order_relaxed);
    // Release pairs with the acquire in take() and deleteSpare().
    while (!mHandedBack.compare_exchange_weak(task->next, task, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
}

void WriteTaskRecycler::deleteSpare() noexcept
{
    // Acquire pairs with the release in handBack().
    SampleWriterTask* task = mHandedBack.exchange(nullptr, std::memory_order_acquire);
    for (SampleWriterTask* list : {mSpare, task}) {
        while (list != nullptr) {
            SampleWriterTask* next = list->next;
            SampleWriterTask::deleteTask(list);
            list = next;
        }
    }
    mSpare = nullptr;
}

WriterThread::WriterThread() : Thread("Sample writer", HIGH) {}

WriterThread::~WriterThread() = default;

WriterThread& WriterThread::getInstance() noexcept
{
    // Never destroyed: writers of static objects may still post while the process ends.
    static WriterThread* const instance = new WriterThread();
    return *instance;
}

MemoryPool& WriterThread::getBlockPool() noexcept
{
    static MemoryPool pool(BLOCK_BYTES, BLOCK_COUNT);
    return pool;
}

void WriterThread::startOnce()
{
    bool expected = false;
    if (mStarted.compare_exchange_strong(expected, true)) {
        start();
    }
}

std::uint64_t WriterThread::getPostedCount() const noexcept
{
    return mTasks.getPushCount();
}

void WriterThread::wake() noexcept
{
    wakeIfSleeping();
}

bool WriterThread::tryPostTask(SampleWriterTask* task) noexcept
{
    if (!mTasks.tryPush(task)) {
        return false;
    }
    wakeIfSleeping();
    return true;
}

void WriterThread::postTask(SampleWriterTask* task) noexcept
{
    while (!tryPostTask(task)) {
        if (!isRunning()) {
            SampleWriterTask::deleteTask(task);
            WriteBufferStatistics::countDroppedTask();
            return;
        }
        std::this_thread::yield();
    }
}

void WriterThread::wakeIfSleeping() noexcept
{
    // The light half of the handshake with the sleeping thread: of the posters that find it asleep, the one that
    // clears the flag signals.
    mFence.light();
    if (mSleeping.load(std::memory_order_relaxed) && mSleeping.exchange(false, std::memory_order_relaxed)) {
        mWakeUp.signal();
    }
}

bool WriterBlockCache::take(std::uint32_t count, float** blocks) noexcept
{
    if (mCount < count) {
        mCount += WriterThread::getBlockPool().tryAllocate(mBlocks + mCount, CAPACITY - mCount);
        if (mCount < count) {
            return false;
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        blocks[i] = static_cast<float*>(mBlocks[--mCount]);
    }
    return true;
}

void WriterBlockCache::giveBack() noexcept
{
    if (mCount > 0) {
        WriterThread::getBlockPool().release(mBlocks, mCount);
        mCount = 0;
    }
}

void WriterThread::releaseBlockLater(void* block) noexcept
{
    if (mReleasedCount == RELEASE_BATCH) {
        releaseBlocks();
    }
    mReleased[mReleasedCount++] = block;
}

void WriterThread::releaseBlocks() noexcept
{
    if (mReleasedCount > 0) {
        blockPoolAtStartUp.release(mReleased, mReleasedCount);
        mReleasedCount = 0;
        WriteBufferStatistics::takeSnapshot();
    }
}

void WriterThread::shutdown()
{
    // The configuration's shutdown and the process's end may both ask, from two threads.
    static std::mutex shutdownLock;
    const std::lock_guard lock(shutdownLock);
    if (!isRunning()) {
        return;
    }
    mStopRequested.store(true, std::memory_order_release); // pairs with the acquire loads in run()
    mWakeUp.signal();
    join();
    mJoined.store(true);
}

void WriterThread::run()
{
    for (;;) {
        if (runNextTask()) {
            continue;
        }
        releaseBlocks();
        if (mStopRequested.load(std::memory_order_acquire)) {
            // Every task posted before the request was queued before it, so one more look finds any left.
            if (runNextTask()) {
                continue;
            }
            SampleBackgroundWriter::finishOpenFiles();
            return;
        }
        if (pollBeforeSleeping()) {
            continue;
        }
        // The heavy half of the handshake with the posters: a task queued before it is taken below, any later
        // one finds the flag set and signals.
        mSleeping.store(true, std::memory_order_relaxed);
        mFence.heavy();
        void* task = nullptr;
        const bool found = mTasks.tryPop(task);
        if (!found && !SampleBackgroundWriter::hasPendingCloses()) {
            mWakeUp.wait();
        }
        mSleeping.store(false, std::memory_order_relaxed);
        if (found) {
            runAndDelete(static_cast<SampleWriterTask*>(task));
        }
    }
}

bool WriterThread::pollBeforeSleeping()
{
    // The audio thread posts the flushes of all its writers within one block, microseconds apart, and a poster
    // on this thread's core gets the core back at each yield and may queue more: either way this thread then
    // takes them without being woken for each.
    const auto end = std::chrono::steady_clock::now() + IDLE_POLL;
    do {
        std::this_thread::yield();
        if (runNextTask()) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool WriterThread::runNextTask()
{
    // Before the next pop: a close waiting for the tasks popped so far runs ahead of anything posted after it.
    if (SampleBackgroundWriter::runDueCloses(mTasks.getPopCount())) {
        return true;
    }
    void* task = nullptr;
    if (!mTasks.tryPop(task)) {
        return false;
    }
    runAndDelete(static_cast<SampleWriterTask*>(task));
    return true;
}

void WriterThread::runAndDelete(SampleWriterTask* task)
{
    if (task->kind == SampleWriterTask::BARRIER) {
        // The record and the blocks go back first: once signalled, the poster may look at the pool or end the
        // process, and the pools with it.
        releaseBlocks();
        base::core::Semaphore* semaphore = task->semaphore;
        SampleWriterTask::deleteTask(task);
        semaphore->signal();
        return;
    }
    runTask(*task);
    if (task->kind == SampleWriterTask::WRITE) {
        task->writer->mWriteTasks.handBack(task);
    } else {
        SampleWriterTask::deleteTask(task);
    }
}

void WriterThread::runTask(SampleWriterTask& task)
{
    if (task.kind < SampleWriterTask::OPEN_RECORDING || task.kind >= SampleWriterTask::BARRIER) {
        BASE_ILLEGAL_STATE("Unknown sample background writer task type");
    }
    task.writer->runTask(task);
}

void WriteBufferStatistics::takeSnapshot() noexcept
{
    // Relaxed: figures for a display, ordering nothing. Stored only when they change: the audio thread and the
    // writer thread both take snapshots, and a store would take the line from the other core every time.
    const auto blocksInUse = static_cast<std::int32_t>(blockPoolAtStartUp.getUsedCount());
    if (gBlocksInUseSnapshot.load(std::memory_order_relaxed) != blocksInUse) {
        gBlocksInUseSnapshot.store(blocksInUse, std::memory_order_relaxed);
    }
    if (!gPoolUsed.load(std::memory_order_relaxed)) {
        gPoolUsed.store(true, std::memory_order_relaxed);
    }
}

double WriteBufferStatistics::getFill() noexcept
{
    return isPoolUsed() ? getBlocksInUse() / double{WriterThread::BLOCK_COUNT} : 0.0;
}

std::int32_t WriteBufferStatistics::getBlocksInUse() noexcept
{
    return gBlocksInUseSnapshot.load(std::memory_order_relaxed);
}

bool WriteBufferStatistics::isPoolUsed() noexcept
{
    return gPoolUsed.load(std::memory_order_relaxed);
}

void WriteBufferStatistics::countDroppedTask() noexcept
{
    // Relaxed: a figure for reports and tests, ordering nothing.
    gDroppedTasks.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t WriteBufferStatistics::getDroppedTaskCount() noexcept
{
    return gDroppedTasks.load(std::memory_order_relaxed);
}

} // namespace kst::core
