#include "orrery/client/ClientObjectManagerListener.h"

#include "orrery/client/Client.h"

#include <mutex>

namespace orrery::client {

void ClientObjectManagerListener::actionStarted(orrery::core::ObjectManager&)
{
    std::lock_guard lock(mClient.mMutex);
    ++mClient.mActionDepth;
}

void ClientObjectManagerListener::actionFinished(orrery::core::ObjectManager&)
{
    std::lock_guard lock(mClient.mMutex);
    // While the request thread writes, changes keep collecting; it asks for a flush once it is idle.
    if (mClient.mRequestThreadIdle) {
        mClient.flushChanges(nullptr);
    }
    --mClient.mActionDepth;
}

void ClientObjectManagerListener::objectManagerShutDown(orrery::core::ObjectManager&)
{
    mClient.closeConnection();
}

} // namespace orrery::client
