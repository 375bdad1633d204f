// orrery/client/Client.h — the engine's end of one document connection. The client logs in, builds the replica
// document from the login answer and then runs two threads: "Client Response" reads every message of the server
// and hands it to the document thread (the event thread of the client's object manager), at most two waiting
// there at once; "Client Request" writes the engine's own changes, which the document thread collects in the
// reduction buffer and queues as one request per flush. Named semaphores shared with the server throttle both
// directions. A client serves one connection: once closed, it stays closed.
//
// Threads: the creator constructs, starts, stops and joins; the document thread runs every action, every change
// and invokeOperationSync; the registry and closeConnection are safe from any thread. The client's own actions hold
// it and the last of them detaches it, so a client let go of on a document thread that others share lives until
// that action has run, and the manager's later actions no longer reach it.
#pragma once

#include "orrery/client/ClientOrServer.h"
#include "orrery/client/ServerConnection.h"

#include "orrery/core/ModelObject.h"

#include "base/core/Exception.h"
#include "base/core/Mutex.h"
#include "base/core/NamedSemaphore.h"
#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/String.h"
#include "base/core/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

namespace orrery::core {
class EventDrivenThread;
class Model;
class ObjectManager;
class ObjectManagerAction;
class OperationDefinition;
class ReadOptions;
class User;
class WriteOptions;
} // namespace orrery::core

namespace orrery::protocol {
class LoginSucceededResponse;
class ProtocolReductionBuffer;
class Request;
} // namespace orrery::protocol

namespace orrery::client {

class ClientObjectManagerListener;
class ClientUser;
class CustomBuffer;

/// The server refused the login; the message is the server's reason.
class LoginRefusedException : public base::core::IOException {
public:
    using base::core::IOException::IOException;
    LoginRefusedException* clone() const override { return new LoginRefusedException(*this, CloneTag{}); }

protected:
    LoginRefusedException(const LoginRefusedException& other, CloneTag tag) : IOException(other, tag) {}
};

/// The front end answered a synchronous invocation with an error value.
class RemoteOperationFailedException : public base::core::Exception {
public:
    using base::core::Exception::Exception;
    RemoteOperationFailedException* clone() const override
    {
        return new RemoteOperationFailedException(*this, CloneTag{});
    }

protected:
    RemoteOperationFailedException(const RemoteOperationFailedException& other, CloneTag tag) : Exception(other, tag)
    {
    }
};

class Client : public orrery::protocol::ClientOrServer {
public:
    /// The threads are made but not started (start). The engine logs in with empty user name and password.
    Client(base::core::SmartPtr<orrery::protocol::ServerConnection> connection, const base::core::String& userName,
           const base::core::String& password, base::core::SmartPtr<orrery::core::Model> model);
    ~Client() override;

    /// Starts the request thread, then the response thread. Once only.
    void start();
    /// Breaks the connection and wakes every wait of the client (request thread, a synchronous invocation).
    /// Idempotent; thread-safe.
    void closeConnection();
    /// Lets the request thread write what is queued (for at most a second), then closeConnection and joinThreads.
    /// On the document thread the changes recorded so far are queued first. From now on a broken connection whose
    /// action is still queued only detaches the client: connectionBroken is not called.
    void stop();
    /// Joins both threads (each only once, and only if started), then shuts the object manager down.
    void joinThreads();
    bool isClosed() const noexcept;

    /// Sends the invocation of operation on object and waits for the front end's answer, running the document
    /// thread's queued work meanwhile. Document thread only. Returns the answer's value object (null for a null
    /// or void answer); throws RemoteOperationFailedException when the front end answers with an error, and
    /// base::core::ConnectionClosedException when the connection closes before the answer.
    base::core::SmartPtr<base::core::Object> invokeOperationSync(
        orrery::core::ModelObject& object, orrery::core::OperationDefinition& operation,
        const std::vector<base::core::SmartPtr<const base::core::Object>>& arguments);

    /// The client whose document holds object (its root looked up in the process-wide registry), or null.
    /// Thread-safe: yes.
    static Client* getClientOfObject(orrery::core::ModelObject& object);
    /// Makes the process's registry of clients now rather than at its first use: the engine does so before main().
    static void makeClientRegistry();

    /// Flushes the custom buffers, takes the collected changes (and extra, last) as one request and queues it for
    /// the request thread. Document thread only.
    void flushChanges(orrery::protocol::Request* extra);
    /// Document thread only. Not owned: a buffer takes itself out when it goes, and the client lets go of those
    /// left when it detaches or goes.
    void addCustomBuffer(CustomBuffer* buffer);
    /// Document thread only; a buffer that was not added is ignored.
    void removeCustomBuffer(CustomBuffer* buffer);
    /// Applies one message of the server on the document thread: a request is applied, a protocol value becomes
    /// the synchronous result, anything else is ignored.
    void processResponse(orrery::core::ModelObject& message);

    /// The synchronous invocation's answer has arrived (value may be null). Document thread only.
    void setSyncResult(base::core::SmartPtr<base::core::Object> value);
    /// The front end answered the synchronous invocation with an error value. Document thread only.
    void setSyncError();

    // ClientOrServer
    /// The object with that id in the replica; null before the login and for an unknown id.
    orrery::core::ModelObject* getObjectById(std::int32_t objectId) override;
    const base::core::SmartPtr<orrery::core::ReadOptions>& getReadOptions() override;
    orrery::core::Model& getModel() override;

    virtual orrery::core::WriteOptions& getWriteOptions();
    virtual bool isClient() const { return true; }
    virtual bool usesResponseQueueCapacitySemaphore() const { return false; }
    /// "orrery-queue-capacity-" and a random UUID v4 in text form.
    virtual base::core::String createQueueCapacitySemaphoreName();
    virtual std::int32_t getResponseQueueCapacity() const { return 2; }
    /// Writes "Login failed: " and the message to the error stream.
    virtual void loginFailed(const base::core::Exception& exception);
    virtual void loginSucceeded() {}
    /// Document thread; calls detach.
    virtual void connectionBroken(const base::core::Exception& exception);
    /// Response thread, at once when the connection breaks after the login, before connectionBroken runs on the
    /// document thread, which may be busy for long. Nothing here.
    virtual void connectionLost() noexcept {}
    /// Response thread, for each message as it arrives, before it waits for room on the document thread, which
    /// may be busy for long: a look at what the front end asks while the document thread cannot. The message is
    /// the thread's own until it is posted; nothing may keep it. Nothing here.
    virtual void messageArrived(const orrery::core::ModelObject& message) noexcept { (void)message; }
    /// Document thread: the client stops hearing of actions, custom buffers lose it, both semaphores go.
    virtual void detach();
    /// A DefaultObjectManager with a thread of its own ("DefaultObjectManager", priority 4), not started, root
    /// set, user added.
    virtual base::core::SmartPtr<orrery::core::ObjectManager> createObjectManager(orrery::core::ModelObject* root,
                                                                                  orrery::core::User* user);
    bool isNotWaitingForSyncResult() const noexcept;

    /// Null until the login succeeded.
    orrery::core::ObjectManager* getObjectManager() const noexcept;
    /// Null until the login succeeded.
    orrery::protocol::ProtocolReductionBuffer* getReductionBuffer() const noexcept;
    ClientUser* getLocalUser() const noexcept;
    orrery::protocol::ServerConnection& getConnection() const noexcept;

private:
    friend class ClientObjectManagerListener;
    friend class ConnectionBrokenAction;
    friend class InitObjectManagerAction;
    friend class ProcessResponseAction;
    friend class ShutdownAction;

    using Requests = std::vector<base::core::SmartPtr<orrery::protocol::Request>>;

    /// The buffers lose the client and the client the buffers.
    void detachCustomBuffers();

    static void runRequestThread(void* client);
    static void runResponseThread(void* client);

    // Request thread.
    void sendRequests();
    /// The name that the login request carries: empty when the client has no semaphore of its own.
    base::core::String createResponseQueueCapacitySemaphore();
    std::unique_ptr<base::core::NamedSemaphore> createNamedSemaphoreUnderFreshName(base::core::String& name);
    /// false when the connection closed before the batch was written.
    bool writeBatch(Requests& batch);
    bool waitForRequestCapacity(base::core::NamedSemaphore& semaphore);
    void takePendingRequests(Requests& batch);
    void drainRequests();

    // Response thread.
    void receiveResponses();
    base::core::SmartPtr<orrery::protocol::LoginSucceededResponse> readLoginAnswer();
    void openRequestQueueCapacitySemaphore(const base::core::String& name);
    /// false when the replica could not be built; the failure has been reported.
    bool buildReplica(orrery::protocol::LoginSucceededResponse& answer);
    void receiveMessages();

    /// Queues action on the document thread, unless the object manager is going.
    void post(orrery::core::ObjectManagerAction* action);
    /// Posts the action that ends the response thread's work on the document thread (a shutdown or a broken
    /// connection); joinThreads waits until it has gone.
    void postFinalAction(orrery::core::ObjectManagerAction* action);
    /// The final action after the server broke the connection with exception.
    void postConnectionBroken(const base::core::Exception& exception);
    /// Called when that action goes, whether it ran or not.
    void finalActionEnded();
    /// One message has been processed on the document thread: room for one more in both directions.
    void releaseResponseCapacity();
    void dropUnexpectedAnswer(const char* kind);
    void wakeSyncWait();

    const base::core::SmartPtr<orrery::protocol::ServerConnection> mConnection;
    // Written by the response thread under mMutex before the document thread or the request thread use it.
    base::core::SmartPtr<orrery::core::ObjectManager> mObjectManager;
    const base::core::SmartPtr<orrery::core::Model> mModel;
    const base::core::String mUserName;
    const base::core::String mPassword;
    base::core::SmartPtr<ClientUser> mLocalUser;
    // The document thread's part of a synchronous invocation.
    bool mSyncResultArrived = false;
    bool mSyncFailed = false;
    bool mWaitingForSyncResult = false;
    base::core::SmartPtr<base::core::Object> mSyncResult;
    std::atomic<bool> mClosed{false};
    // Set by stop: the creator lets go of the client, and a broken connection still queued is no news to it.
    std::atomic<bool> mStopped{false};
    base::core::SmartPtr<orrery::protocol::ProtocolReductionBuffer> mReductionBuffer;
    base::core::Semaphore mLoginDone;
    base::core::SmartPtr<ClientObjectManagerListener> mListener;
    const base::core::SmartPtr<base::core::Thread> mRequestThread;
    const base::core::SmartPtr<base::core::Thread> mResponseThread;
    // The creator's thread only.
    bool mStarted = false;
    bool mJoined = false;
    // Set by the response thread, read after it was joined.
    bool mFinalActionPosted = false;
    base::core::Semaphore mFinalActionEnded;
    // The event thread of the default object manager, which the client starts itself; null for other managers.
    orrery::core::EventDrivenThread* mOwnEventThread = nullptr;
    const base::core::SmartPtr<orrery::core::ReadOptions> mReadOptions;
    base::core::Semaphore mResponseCapacity;
    // Document thread; not owned (see addCustomBuffer).
    std::vector<CustomBuffer*> mCustomBuffers;

    mutable base::core::RecursiveMutex mMutex;
    // Guarded by mMutex.
    std::condition_variable_any mCondition;
    Requests mPendingRequests;
    std::int32_t mActionDepth = 0;
    bool mRequestThreadIdle = false;
    // The request thread runs and has not met a closed connection: from start(), so that a stop soon after the
    // login, before that thread woke from it, still waits on mDrained for what was queued.
    bool mRequestLoopRunning = false;
    std::condition_variable_any mDrained;
    // Shared so that the request thread's wait keeps it alive when detach lets go of it.
    std::shared_ptr<base::core::NamedSemaphore> mRequestQueueCapacitySemaphore;
    std::unique_ptr<base::core::NamedSemaphore> mResponseQueueCapacitySemaphore;
};

} // namespace orrery::client
