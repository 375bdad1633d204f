// orrery/client/ClientActions.h — the work that a client's threads hand to the document thread: each message of
// the server, the completion of the login, the end of the connection (broken by the server or closed here), and
// the empty action whose end lets the collected engine changes go out while nothing else runs. The client threads
// never touch the replica themselves; these actions do, on the object manager's event thread.
//
// Every action that reaches the client holds it: a document thread shared by several documents runs a queued
// action after its creator may have let go of the client, so the client goes only once its last action has.
#pragma once

#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectManagerAction.h"

#include "base/core/Exception.h"
#include "base/core/Object.h"

namespace orrery::protocol {
class LoginSucceededResponse;
}

namespace orrery::client {

class Client;

/// Applies one message of the server and then gives back one unit of response capacity, whatever happened: a bad
/// message is reported on the error stream and never ends the document thread.
class ProcessResponseAction final : public orrery::core::ObjectManagerAction {
public:
    ProcessResponseAction(base::core::SmartPtr<Client> client, base::core::SmartPtr<orrery::core::ModelObject> message);
    ~ProcessResponseAction() override;

    void execute(orrery::core::ObjectManager& manager) override;

private:
    const base::core::SmartPtr<Client> mClient;
    const base::core::SmartPtr<orrery::core::ModelObject> mMessage;
};

/// Finishes the login on the document thread: the server's users, the client's listener, loginSucceeded.
class InitObjectManagerAction final : public orrery::core::ObjectManagerAction {
public:
    InitObjectManagerAction(base::core::SmartPtr<Client> client,
                            base::core::SmartPtr<orrery::protocol::LoginSucceededResponse> answer);
    ~InitObjectManagerAction() override;

    void execute(orrery::core::ObjectManager& manager) override;

private:
    const base::core::SmartPtr<Client> mClient;
    const base::core::SmartPtr<orrery::protocol::LoginSucceededResponse> mAnswer;
};

/// Tells the client that the server broke the connection, with the read error. A client that its creator stopped
/// before the action ran has closed the connection itself by then: it only detaches, as after a local close.
class ConnectionBrokenAction final : public orrery::core::ObjectManagerAction {
public:
    ConnectionBrokenAction(base::core::SmartPtr<Client> client, base::core::SmartPtr<base::core::Exception> exception);
    ~ConnectionBrokenAction() override;

    void execute(orrery::core::ObjectManager& manager) override;

private:
    const base::core::SmartPtr<Client> mClient;
    const base::core::SmartPtr<base::core::Exception> mException;
};

/// Detaches the client after the connection was closed here.
class ShutdownAction final : public orrery::core::ObjectManagerAction {
public:
    explicit ShutdownAction(base::core::SmartPtr<Client> client);
    ~ShutdownAction() override;

    void execute(orrery::core::ObjectManager& manager) override;

private:
    const base::core::SmartPtr<Client> mClient;
};

/// Does nothing: its end is what counts, as the client's listener flushes there.
class NoAction final : public orrery::core::ObjectManagerAction {
public:
    void execute(orrery::core::ObjectManager&) override {}
};

} // namespace orrery::client
