#include "engine/recording/WriterThread.h"

#include "base/core/Assert.h"
#include "base/core/ConcurrentQueue.h"
#include "base/core/FixedBlockPool.h"
#include "engine/node/MemoryPool.h"
#include "engine/recording/SampleBackgroundWriter.h"

#include <new>

namespace kst::core {

namespace {

constexpr std::size_t INITIAL_QUEUE_CAPACITY = 16384;

std::atomic<std::int32_t> gBlocksInUseSnapshot{0};
std::atomic<bool> gPoolUsed{false};

// Both exist before main, so neither the first writer nor the audio thread ever builds them.
WriterThread& writerThreadAtStartUp = WriterThread::getInstance();
MemoryPool& blockPoolAtStartUp = WriterThread::getBlockPool();

} // namespace

SampleWriterTask* SampleWriterTask::newTask(Kind kind, SampleBackgroundWriter* writer)
{
    auto* task = new (base::core::poolAllocate(sizeof(SampleWriterTask))) SampleWriterTask();
    task->kind = kind;
    task->writer = writer;
    return task;
}

void SampleWriterTask::deleteTask(SampleWriterTask* task) noexcept
{
    task->~SampleWriterTask();
    base::core::poolFree(sizeof(SampleWriterTask), task);
}

struct WriterThread::TaskQueue {
    moodycamel::ConcurrentQueue<SampleWriterTask*> tasks{INITIAL_QUEUE_CAPACITY};
};

WriterThread::WriterThread() : Thread("Sample writer", HIGH), mTasks(std::make_unique<TaskQueue>()) {}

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

void WriterThread::postTask(SampleWriterTask* task) noexcept
{
    // The queue's enqueue happens before the signal, so the thread finds the task once it wakes for it.
    if (!mTasks->tasks.enqueue(task)) {
        BASE_ILLEGAL_STATE("the sample writer's queue could not take a task");
    }
    mPosted.signal();
}

void WriterThread::shutdown()
{
    if (!isRunning()) {
        return;
    }
    mExit.store(true);
    mStopRequested.store(true);
    mPosted.signal();
    join();
    mJoined.store(true);
}

void WriterThread::run()
{
    for (;;) {
        mPosted.wait();
        SampleWriterTask* task = nullptr;
        while (!mTasks->tasks.try_dequeue(task)) {
            // A count without a task is the shutdown's; every task posted before it holds a count of its own
            // and has been taken by now.
            if (mStopRequested.load()) {
                break;
            }
        }
        if (task == nullptr) {
            if (mExit.load()) {
                return;
            }
            continue;
        }
        runTask(*task);
        SampleWriterTask::deleteTask(task);
    }
}

void WriterThread::runTask(SampleWriterTask& task)
{
    if (task.kind == SampleWriterTask::BARRIER) {
        task.semaphore->signal();
        return;
    }
    if (task.kind < SampleWriterTask::OPEN_RECORDING || task.kind > SampleWriterTask::BARRIER) {
        BASE_ILLEGAL_STATE("Unknown sample background writer task type");
    }
    task.writer->runTask(task);
}

void WriteBufferStatistics::takeSnapshot() noexcept
{
    // Relaxed: figures for a display, ordering nothing.
    gBlocksInUseSnapshot.store(static_cast<std::int32_t>(blockPoolAtStartUp.getUsedCount()),
                               std::memory_order_relaxed);
    gPoolUsed.store(true, std::memory_order_relaxed);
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

} // namespace kst::core
