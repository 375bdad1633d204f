// orrery/client/tests/DocumentSession.h — one client connected over real TCP to the scripted front end, with a
// document of any model: a client that reports its hooks through semaphores, and helpers that run work on the
// client's document thread and read the records the front end got.
// Waits are bounded only so that a broken client fails the test instead of hanging it.
#pragma once

#include "orrery/client/Client.h"
#include "orrery/client/RemoteServerConnection.h"

#include "tools/frontend/FrontEndConnection.h"
#include "tools/frontend/ScriptedFrontEnd.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/DefaultObjectManager.h"
#include "orrery/core/Model.h"
#include "orrery/core/ObjectManager.h"
#include "orrery/core/ObjectManagerAction.h"

#include "base/core/Exception.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/Semaphore.h"
#include "base/core/ServerHandshake.h"
#include "base/core/Socket.h"
#include "base/core/String.h"
#include "base/core/Value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orrery::client::testing {

using namespace std::chrono_literals;

constexpr double PATIENCE_SECONDS = 20.0;
constexpr std::chrono::milliseconds PATIENCE{20'000};

/// A client whose hooks tell the test what happened; the texts are read after the matching semaphore.
class ObservedClient final : public Client {
public:
    using Client::Client;
    ~ObservedClient() override
    {
        if (mOnEvent) {
            mOnEvent("gone");
        }
    }

    bool usesResponseQueueCapacitySemaphore() const override { return mUsesResponseSemaphore; }
    base::core::String createQueueCapacitySemaphoreName() override
    {
        if (mNextNames.empty()) {
            return Client::createQueueCapacitySemaphoreName();
        }
        base::core::String name = mNextNames.front();
        if (mNextNames.size() > 1) {
            mNextNames.erase(mNextNames.begin());
        }
        return name;
    }
    void loginSucceeded() override
    {
        if (mOnLogin) {
            mOnLogin(*this);
        }
        loggedIn.signal();
    }
    void loginFailed(const base::core::Exception& exception) override
    {
        Client::loginFailed(exception);
        failure = exception.getMessage();
        loginFailedSignal.signal();
    }
    void connectionBroken(const base::core::Exception& exception) override
    {
        Client::connectionBroken(exception);
        if (mOnEvent) {
            mOnEvent("broken");
        }
        broken.signal();
    }
    void connectionLost() noexcept override { lost.signal(); }
    base::core::SmartPtr<orrery::core::ObjectManager> createObjectManager(orrery::core::ModelObject* root,
                                                                          orrery::core::User* user) override
    {
        if (mSharedThread == nullptr) {
            return Client::createObjectManager(root, user);
        }
        base::core::SmartPtr<orrery::core::DefaultObjectManager> manager(new orrery::core::DefaultObjectManager());
        manager->setRootObjectAndThread(root, mSharedThread);
        manager->addUser(user);
        return manager;
    }

    /// Before start.
    void useResponseSemaphore() { mUsesResponseSemaphore = true; }
    /// Before start: the names that createQueueCapacitySemaphoreName gives, the last one again and again.
    void nameSemaphores(std::vector<base::core::String> names) { mNextNames = std::move(names); }
    /// Before start: runs on the document thread as the login completes.
    void onLogin(std::function<void(Client&)> action) { mOnLogin = std::move(action); }
    /// Before start: the document runs on thread, which others may share and which must outlive the client, as
    /// the engine's documents share theirs.
    void shareThread(orrery::core::EventDrivenThread& thread) { mSharedThread = &thread; }
    /// Before start: hears "broken" from connectionBroken and "gone" as the client is destroyed.
    void onEvent(std::function<void(const char*)> hook) { mOnEvent = std::move(hook); }

    base::core::Semaphore loggedIn;
    base::core::Semaphore loginFailedSignal;
    base::core::Semaphore broken;
    /// The response thread met the broken connection; its action is queued once the client's threads are joined.
    base::core::Semaphore lost;
    base::core::String failure;

private:
    bool mUsesResponseSemaphore = false;
    std::vector<base::core::String> mNextNames;
    std::function<void(Client&)> mOnLogin;
    orrery::core::EventDrivenThread* mSharedThread = nullptr;
    std::function<void(const char*)> mOnEvent;
};

class FunctionAction final : public orrery::core::ObjectManagerAction {
public:
    explicit FunctionAction(std::function<void()> body) : mBody(std::move(body)) {}
    void execute(orrery::core::ObjectManager&) override { mBody(); }

private:
    std::function<void()> mBody;
};

/// The attribute member of a record, boxed.
inline base::core::SmartPtr<const base::core::Object> memberValue(orrery::core::ModelObject& record, const char* name)
{
    auto* attribute =
        dynamic_cast<orrery::core::AttributeDefinition*>(record.getClassDefinition()->getMember(base::core::String(name)));
    if (!attribute) {
        ADD_FAILURE() << "no attribute " << name;
        return nullptr;
    }
    return attribute->getValueAsObject(record);
}

inline std::int32_t int32Member(orrery::core::ModelObject& record, const char* name)
{
    const base::core::SmartPtr<const base::core::Object> boxed = memberValue(record, name);
    const auto* value = dynamic_cast<const base::core::Integer*>(boxed.get());
    return value ? value->int32Value() : -1;
}

inline base::core::String stringMember(orrery::core::ModelObject& record, const char* name)
{
    const base::core::SmartPtr<const base::core::Object> boxed = memberValue(record, name);
    const auto* value = dynamic_cast<const base::core::Value<base::core::String>*>(boxed.get());
    return value ? value->get() : base::core::String("(not a string)");
}

/// The semaphore name that the client's login request carried.
inline base::core::String loginSemaphoreName(const frontend::FrontEndConnection& connection)
{
    const base::core::SmartPtr<orrery::core::ModelObject> login = connection.getLoginRequest();
    if (!login) {
        ADD_FAILURE() << "no login request";
        return base::core::String();
    }
    return stringMember(*login, "response_queue_capacity_semaphore_name");
}

inline base::core::String classNameOf(const orrery::core::ModelObject& record)
{
    return record.getClassDefinition()->getName();
}

/// A client of model connected to the scripted front end, whose copy of the document is document.
class DocumentSession {
public:
    DocumentSession(base::core::SmartPtr<orrery::core::Model> model,
                    base::core::SmartPtr<orrery::core::ModelObject> document)
        : mModel(std::move(model)), mDocument(std::move(document))
    {
        connect();
    }

    /// A test may have let go of the client already.
    ~DocumentSession()
    {
        if (client) {
            client->stop();
        }
    }

    /// Starts the client and serves its login; with logIn, waits until the document thread has finished it.
    void start(const frontend::LoginOptions& options = {}, bool waitForLogin = true)
    {
        client->start();
        connection->serveLogin(*mDocument, options);
        if (waitForLogin) {
            ASSERT_TRUE(client->loggedIn.wait(PATIENCE_SECONDS));
        }
    }

    orrery::core::ObjectManager& manager() const { return *client->getObjectManager(); }
    /// The front end's copy of the document.
    orrery::core::ModelObject& frontEndDocument() const { return *mDocument; }

    /// Runs body as an action on the document thread and returns when it has ended.
    void onDocumentThread(std::function<void()> body) const
    {
        FunctionAction action(std::move(body));
        manager().execAndWait(action);
    }
    /// Queues body as an action on the document thread.
    void postToDocumentThread(std::function<void()> body) const
    {
        manager().queueAction(new FunctionAction(std::move(body)));
    }

    /// On the document thread: runs what arrives there until done holds. Each pass queues an empty action first,
    /// so that the pass returns once it has run what was queued instead of waiting for the next arrival.
    void pumpUntil(const std::function<bool()>& done) const
    {
        while (!done()) {
            manager().queueAction(new FunctionAction([] {}));
            manager().processEvents();
        }
    }

    /// From another thread: returns once done holds on the document thread; false when it did not within the
    /// patience.
    bool waitOnDocumentThreadUntil(const std::function<bool()>& done) const
    {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        bool holds = false;
        while (!holds && std::chrono::steady_clock::now() < deadline) {
            onDocumentThread([&] { holds = done(); });
        }
        return holds;
    }

    /// The next record from the engine; fails the test when none comes.
    base::core::SmartPtr<orrery::core::ModelObject> receive() const
    {
        base::core::SmartPtr<orrery::core::ModelObject> record = connection->nextReceived(PATIENCE);
        EXPECT_TRUE(record) << "the front end received nothing";
        return record;
    }
    base::core::SmartPtr<ObservedClient> client;
    std::unique_ptr<frontend::FrontEndConnection> connection;

private:
    void connect()
    {
        std::thread acceptor([this] { connection = mFrontEnd.accept(PATIENCE); });
        base::core::SmartPtr<base::core::Socket> socket =
            base::core::Socket::connect("127.0.0.1", mFrontEnd.getPort());
        base::core::sendServerHandshake(*socket, 7);
        acceptor.join();
        client = new ObservedClient(RemoteServerConnection::create(socket), base::core::String(),
                                    base::core::String(), mModel);
    }

    frontend::ScriptedFrontEnd mFrontEnd;
    const base::core::SmartPtr<orrery::core::Model> mModel;
    const base::core::SmartPtr<orrery::core::ModelObject> mDocument;
};

} // namespace orrery::client::testing
