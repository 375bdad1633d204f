#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include "base/core/ConcurrentQueue.h"

#include <algorithm>

namespace pluginhost {

using namespace Steinberg;

tresult Vst3ParamValueQueue::queryInterface(const TUID iid, void** object)
{
    return queryOwnInterface<Vst::IParamValueQueue>(this, iid, object);
}

uint32 Vst3ParamValueQueue::addRef()
{
    return mReferenceCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 Vst3ParamValueQueue::release()
{
    // A count already at zero stays there: the plug-in released more than it held.
    uint32 count = mReferenceCount.load(std::memory_order_relaxed);
    while (count > 0 && !mReferenceCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
    }
    return count > 0 ? count - 1 : 0;
}

Vst::ParamID Vst3ParamValueQueue::getParameterId()
{
    return mParameterId;
}

int32 Vst3ParamValueQueue::getPointCount()
{
    return mPointCount;
}

tresult Vst3ParamValueQueue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (isNullReference(sampleOffset) || isNullReference(value) || index < 0 || index >= mPointCount) {
        return kInvalidArgument;
    }
    sampleOffset = mPoints[index].sampleOffset;
    value = mPoints[index].value;
    return kResultOk;
}

tresult Vst3ParamValueQueue::addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    if (isNullReference(index)) {
        return kInvalidArgument;
    }
    if (mPointCount == MAX_POINTS) {
        return kOutOfMemory;
    }
    if (mPointCount > 0 && mPoints[mPointCount - 1].sampleOffset == sampleOffset) {
        mPoints[mPointCount - 1].value = value;
        return kResultOk;
    }
    mPoints[mPointCount] = {sampleOffset, value};
    index = mPointCount++;
    return kResultOk;
}

void Vst3ParamValueQueue::reset(Vst::ParamID id) noexcept
{
    mReferenceCount.store(1, std::memory_order_relaxed);
    mNext = nullptr;
    mPrevious = nullptr;
    mParameterId = id;
    mPointCount = 0;
}

// The pool returns blocks with try_enqueue, which never allocates: each thread's producer gets an index with
// room for every block of the queue's initial capacity (32 entries each) when it is made, where the default
// index holds 32 blocks and would refuse blocks beyond the first 1024 that one thread returns.
struct Vst3QueuePoolTraits : moodycamel::ConcurrentQueueDefaultTraits {
    static const std::size_t IMPLICIT_INITIAL_INDEX_SIZE = 256;
};
static_assert(Vst3QueuePoolTraits::IMPLICIT_INITIAL_INDEX_SIZE * Vst3QueuePoolTraits::BLOCK_SIZE >=
              2 * Vst3ParameterQueuePool::KEEP_LIMIT);

struct Vst3ParameterQueuePool::State {
    // moodycamel's capacity counts whole blocks that producers share out, so twice the keep limit leaves room
    // for every block that may be kept, however the threads that return them hold the queue's blocks.
    State() : free(static_cast<std::size_t>(2 * KEEP_LIMIT))
    {
        for (std::int64_t block = 0; block < INITIAL_BLOCKS; ++block) {
            free.enqueue(new Vst3ParamValueQueue);
        }
    }

    ~State()
    {
        Vst3ParamValueQueue* queue = nullptr;
        while (free.try_dequeue(queue)) {
            delete queue;
        }
    }

    moodycamel::ConcurrentQueue<Vst3ParamValueQueue*, Vst3QueuePoolTraits> free;
    // Counters only: no other memory is published through them, so relaxed order is enough everywhere.
    std::atomic<std::int64_t> existing{INITIAL_BLOCKS};
    std::atomic<std::int64_t> inUse{0};
};

Vst3ParameterQueuePool::State& Vst3ParameterQueuePool::state()
{
    static State pool;
    return pool;
}

namespace {
// The pool's blocks are made before the entry point runs, not by the first audio block that needs one.
[[maybe_unused]] const bool POOL_READY = (Vst3ParameterQueuePool::getExistingCount(), true);
} // namespace

std::int64_t Vst3ParameterQueuePool::getExistingCount() noexcept
{
    return state().existing.load(std::memory_order_relaxed);
}

std::int64_t Vst3ParameterQueuePool::getInUseCount() noexcept
{
    return state().inUse.load(std::memory_order_relaxed);
}

Vst3ParamValueQueue* Vst3ParameterQueuePool::take()
{
    State& pool = state();
    Vst3ParamValueQueue* queue = nullptr;
    if (!pool.free.try_dequeue(queue)) {
        queue = new Vst3ParamValueQueue;
        pool.existing.fetch_add(1, std::memory_order_relaxed);
    }
    pool.inUse.fetch_add(1, std::memory_order_relaxed);
    return queue;
}

void Vst3ParameterQueuePool::give(Vst3ParamValueQueue* queue) noexcept
{
    State& pool = state();
    pool.inUse.fetch_sub(1, std::memory_order_relaxed);
    if (pool.existing.load(std::memory_order_relaxed) > KEEP_LIMIT || !pool.free.try_enqueue(queue)) {
        delete queue;
        pool.existing.fetch_sub(1, std::memory_order_relaxed);
    }
}

Vst3ParameterChanges::~Vst3ParameterChanges()
{
    clear();
}

int32 Vst3ParameterChanges::getParameterCount()
{
    return mCount;
}

Vst::IParamValueQueue* Vst3ParameterChanges::getParameterData(int32 index)
{
    if (index < 0) {
        return nullptr;
    }
    if (mCursor && mCursorIndex == index) {
        return mCursor;
    }
    Vst3ParamValueQueue* queue = mFirst;
    int32 position = 0;
    if (mCursor && mCursorIndex < index) {
        queue = mCursor;
        position = mCursorIndex;
    }
    while (queue && position < index) {
        queue = queue->mNext;
        ++position;
        ++mWalkSteps;
    }
    if (!queue) {
        mCursor = nullptr;
        mCursorIndex = -1;
        return nullptr;
    }
    mCursor = queue;
    mCursorIndex = index;
    return queue;
}

Vst::IParamValueQueue* Vst3ParameterChanges::addParameterData(const Vst::ParamID& id, int32& index)
{
    if (isNullReference(id) || isNullReference(index)) {
        return nullptr;
    }
    if (Vst3ParamValueQueue* existing = find(id)) {
        return existing;
    }
    Vst3ParamValueQueue* queue = Vst3ParameterQueuePool::take();
    queue->reset(id);
    queue->mPrevious = mLast;
    if (mLast) {
        mLast->mNext = queue;
    } else {
        mFirst = queue;
    }
    mLast = queue;
    if (mCount < INDEXED_QUEUES) {
        mIds[mCount] = id;
        mIndexed[mCount] = queue;
    }
    index = mCount++;
    return queue;
}

Vst3ParamValueQueue* Vst3ParameterChanges::find(Vst::ParamID id) const noexcept
{
    // Callers add a parameter's points one after another, so the last queue is the likeliest.
    if (mLast && mLast->mParameterId == id) {
        return mLast;
    }
    const int32 indexed = std::min(mCount, INDEXED_QUEUES);
    // Eight ids at a time without a branch inside, which the compiler turns into vector compares.
    int32 position = 0;
    for (; position + 8 <= indexed; position += 8) {
        bool found = false;
        for (int32 lane = 0; lane < 8; ++lane) {
            found |= mIds[position + lane] == id;
        }
        if (found) {
            break;
        }
    }
    for (; position < indexed; ++position) {
        if (mIds[position] == id) {
            return mIndexed[position];
        }
    }
    for (Vst3ParamValueQueue* queue = indexed > 0 ? mIndexed[indexed - 1]->mNext : nullptr; queue;
         queue = queue->mNext) {
        if (queue->mParameterId == id) {
            return queue;
        }
    }
    return nullptr;
}

void Vst3ParameterChanges::clear() noexcept
{
    while (mLast) {
        Vst3ParamValueQueue* queue = mLast;
        mLast = queue->mPrevious;
        Vst3ParameterQueuePool::give(queue);
    }
    mFirst = nullptr;
    mCount = 0;
    mCursor = nullptr;
    mCursorIndex = -1;
}

} // namespace pluginhost
