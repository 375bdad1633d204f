// orrery/client/Client.h — the engine's end of one document connection. The client logs in, builds the replica
// document from the login answer and then runs two threads: "Client Response" reads every message of the server
// and hands it to the document thread (the event thread of the client's object manager), at most two waiting
// there at once; "Client Request" writes the engine's own changes, which the document thread collects in the
// reduction buffer and queues as one request per flush. Named semaphores shared with the server throttle both
// directions. A client serves one connection: once closed, it stays closed.
//
// Threads: the creator constructs, starts, stops and joins; the document thread runs every action, every change
// and invokeOperationSync; the registry and closeConnection are safe from any thread.
#pragma once

#include "orrery/client/ClientOrServer.h"
#include "orrery/client/ServerConnection.h"

#include "orrery/core/ModelObject.h"

#include "base/core/Exception.h"
#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <vector>

namespace orrery::core {
class Model;
class ObjectManager;
class OperationDefinition;
class ReadOptions;
class User;
class WriteOptions;
} // namespace orrery::core

namespace orrery::protocol {
class ProtocolReductionBuffer;
class Request;
} // namespace orrery::protocol

namespace orrery::client {

class ClientUser;
class CustomBuffer;

/// The server refused the login; the message is the server's reason.
class LoginRefusedException : public base::core::IOException {
public:
    using base::core::IOException::IOException;
    LoginRefusedException* clone() const override { return new LoginRefusedException(*this); }
};

/// The front end answered a synchronous invocation with an error value.
class RemoteOperationFailedException : public base::core::Exception {
public:
    using base::core::Exception::Exception;
    RemoteOperationFailedException* clone() const override { return new RemoteOperationFailedException(*this); }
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
    /// closeConnection, then joinThreads.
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

    /// Flushes the custom buffers, takes the collected changes (and extra, last) as one request and queues it for
    /// the request thread. Document thread only.
    void flushChanges(orrery::protocol::Request* extra);
    /// Document thread only; the buffer stays until the client goes.
    void addCustomBuffer(CustomBuffer* buffer);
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
    // (fields and thread bodies: see Client.cpp)
};

} // namespace orrery::client
