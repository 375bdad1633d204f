/*
 * Carries the response thread's work over to the document thread: one action sets up the replica's
 * users and listener after the login, one applies a single message, and two end the connection.
 * Every action holds the client by smart pointer, so the client outlives whatever is still queued.
 * The two ending actions report from their destructors, which is what joinThreads waits for.
 */
#include "orrery/client/ClientActions.h"

#include "orrery/client/Client.h"
#include "orrery/client/ClientObjectManagerListener.h"
#include "orrery/client/ClientUser.h"
#include "orrery/client/LoginSucceededResponse.h"
#include "orrery/client/MessageShape.h"
#include "orrery/client/UserInfo.h"

#include "orrery/core/EventDrivenThread.h"
#include "orrery/core/ObjectManager.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <mutex>

namespace orrery::client {

using base::core::SmartPtr;

ProcessResponseAction::ProcessResponseAction(SmartPtr<Client> client, SmartPtr<orrery::core::ModelObject> message)
    : mClient(std::move(client)), mMessage(std::move(message))
{
}

ProcessResponseAction::~ProcessResponseAction() = default;

void ProcessResponseAction::execute(orrery::core::ObjectManager&)
{
    try {
        // Checked first, so that a message rejected by an exception never reaches processResponse.
        orrery::protocol::checkMessageShape(*mMessage);
        mClient->processResponse(*mMessage);
    } catch (...) {
        // The front end's mistake must not end the engine, nor cost the connection a unit of capacity for good.
        base::core::System::getErrorStream()->println(base::core::String("Request not applied: ") +
                                                      orrery::core::currentException()->getMessage());
    }
    // Outside the try block, so that a failed message gives its place back too; with a capacity of
    // 2, two lost places would leave no room for a third message.
    mClient->releaseResponseCapacity();
}

InitObjectManagerAction::InitObjectManagerAction(SmartPtr<Client> client,
                                                 SmartPtr<orrery::protocol::LoginSucceededResponse> answer)
    : mClient(std::move(client)), mAnswer(std::move(answer))
{
}

InitObjectManagerAction::~InitObjectManagerAction() = default;

void InitObjectManagerAction::execute(orrery::core::ObjectManager& manager)
{
    for (std::size_t i = 0; i < mAnswer->getUserCount(); ++i) {
        // A null entry is skipped.
        if (const orrery::protocol::UserInfo* info = mAnswer->getUser(i)) {
            manager.addUser(new ClientUser(info->getUserName(), info->getUserId(), *mClient));
        }
    }
    mClient->mListener = new ClientObjectManagerListener(*mClient);
    manager.addListener(mClient->mListener.get());
    {
        // The listener missed the start of this action but will hear of its end.
        std::lock_guard lock(mClient->mMutex);
        // Raised by hand from 0 to 1, so that the end of this action brings the depth back to 0
        // and not to -1.
        ++mClient->mActionDepth;
    }
    // Last, and with mMutex released, so that an override finds the users and the listener in
    // place.
    mClient->loginSucceeded();
}

ConnectionBrokenAction::ConnectionBrokenAction(SmartPtr<Client> client, SmartPtr<base::core::Exception> exception)
    : mClient(std::move(client)), mException(std::move(exception))
{
}

ConnectionBrokenAction::~ConnectionBrokenAction()
{
    // Done here and not in execute, so that an action discarded without running still lets
    // joinThreads return. The member mClient is released only after this body, so the client still
    // exists during the call.
    mClient->finalActionEnded();
}

void ConnectionBrokenAction::execute(orrery::core::ObjectManager&)
{
    // The break that the stop overtook is no news to a creator that has let go of the client.
    if (mClient->mStopped.load()) {
        mClient->detach();
        return;
    }
    mClient->connectionBroken(*mException);
}

ShutdownAction::ShutdownAction(SmartPtr<Client> client) : mClient(std::move(client)) {}

ShutdownAction::~ShutdownAction()
{
    mClient->finalActionEnded();
}

void ShutdownAction::execute(orrery::core::ObjectManager&)
{
    // An orderly end only detaches; connectionBroken is not called.
    mClient->detach();
}

} // namespace orrery::client
