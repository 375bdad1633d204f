// tools/frontend/RecordQueue.h — the records that a connection's reader thread has taken off the wire, handed to
// the thread that asks for them in arrival order, and the end of the stream. The first record is the login
// request, kept apart from the rest.
//
// Thread-safe: yes; one thread pushes (the reader), any thread takes and waits.
#pragma once

#include "orrery/core/ModelObject.h"

#include "base/core/String.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace frontend {

class RecordQueue {
public:
    /// The first push is the login request; every later one queues a record.
    void push(base::core::SmartPtr<orrery::core::ModelObject> record);
    /// No record follows. failure: empty for an orderly close, else why reading stopped.
    void close(const base::core::String& failure);

    /// Blocks until the login request has arrived; null when the stream ended first.
    base::core::SmartPtr<orrery::core::ModelObject> waitForLoginRequest();
    /// The login request, or null while none has arrived.
    base::core::SmartPtr<orrery::core::ModelObject> getLoginRequest() const;
    /// The oldest record not yet taken; null after timeout or once the stream ended and all were taken.
    base::core::SmartPtr<orrery::core::ModelObject> next(std::chrono::milliseconds timeout);
    /// The records queued so far, taken or not, the login request not counted.
    std::size_t getCount() const;
    /// true once the stream ended.
    bool waitForClosed(std::chrono::milliseconds timeout);
    /// Empty unless reading stopped on something else than the peer's orderly close.
    base::core::String getFailure() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    base::core::SmartPtr<orrery::core::ModelObject> mLoginRequest;
    std::deque<base::core::SmartPtr<orrery::core::ModelObject>> mRecords;
    std::size_t mCount = 0;
    bool mClosed = false;
    base::core::String mFailure;
};

} // namespace frontend
