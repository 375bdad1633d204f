/*
 * Hands records from the thread that reads them to the threads that want them, all state guarded
 * by one mutex and all waits sharing one condition variable. The first push fills the login slot
 * and later ones the queue; close ends every wait, yet what was pushed before it can still be
 * taken.
 */
#include "tools/frontend/RecordQueue.h"

#include <utility>

namespace frontend {

using base::core::SmartPtr;
using orrery::core::ModelObject;

void RecordQueue::push(SmartPtr<ModelObject> record)
{
    {
        const std::lock_guard lock(mMutex);
        if (!mLoginRequest) {
            mLoginRequest = std::move(record);
        } else {
            mRecords.push_back(std::move(record));
            ++mCount;
        }
    }
    // Wakes every waiter because threads waiting for the login, for a record and for the end share
    // mChanged: waking just one could pick a thread whose condition still fails.
    mChanged.notify_all();
}

void RecordQueue::close(const base::core::String& failure)
{
    {
        const std::lock_guard lock(mMutex);
        mClosed = true;
        mFailure = failure;
    }
    mChanged.notify_all();
}

SmartPtr<ModelObject> RecordQueue::waitForLoginRequest()
{
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [this] { return mLoginRequest || mClosed; });
    return mLoginRequest;
}

SmartPtr<ModelObject> RecordQueue::getLoginRequest() const
{
    const std::lock_guard lock(mMutex);
    return mLoginRequest;
}

SmartPtr<ModelObject> RecordQueue::next(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    // After close the wait ends at once, but records still queued are handed out first.
    if (!mChanged.wait_for(lock, timeout, [this] { return !mRecords.empty() || mClosed; }) || mRecords.empty()) {
        return nullptr;
    }
    SmartPtr<ModelObject> record = std::move(mRecords.front());
    mRecords.pop_front();
    return record;
}

std::size_t RecordQueue::getCount() const
{
    const std::lock_guard lock(mMutex);
    return mCount;
}

bool RecordQueue::waitForClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [this] { return mClosed; });
}

base::core::String RecordQueue::getFailure() const
{
    const std::lock_guard lock(mMutex);
    return mFailure;
}

} // namespace frontend
