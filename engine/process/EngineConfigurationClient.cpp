/*
 * Ties the engine process to the connection that carries its configuration document. Once a login
 * yields a root object, createObjectManager wraps it in a manager on the shared thread, and the
 * later callbacks reach the configuration through that manager, since the client keeps no pointer
 * to it. The two callbacks that only signal, connectionLost and messageArrived, touch process-wide
 * objects and leave the document alone. Shutdown and exit happen in connectionBroken, which a
 * project client also calls when its own connection breaks.
 */
#include "engine/process/EngineConfigurationClient.h"

#include "engine/process/EngineConfiguration.h"
#include "engine/process/EngineConfigurationObjectManager.h"
#include "engine/process/RenderRemovalWatch.h"

#include "engine/plugin/PluginManager.h"
#include "engine/recording/EngineEnding.h"

#include "orrery/core/Model.h"
#include "orrery/core/ObjectManager.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <csignal>

namespace kst::engine_configuration {

EngineConfigurationClient::EngineConfigurationClient(
    base::core::SmartPtr<orrery::protocol::ServerConnection> connection, base::core::SmartPtr<orrery::core::Model> model,
    const base::core::String& host, std::int32_t port, orrery::core::EventDrivenThread& objectManagerThread,
    ProcessExit exitProcess)
    : Client(std::move(connection), base::core::String(), base::core::String(), std::move(model)), mHost(host),
      mPort(port), mObjectManagerThread(objectManagerThread), mExitProcess(exitProcess)
{
}

namespace {

/// The socket's closed-connection exception carries no text of its own; the line must still say what happened.
base::core::String loginFailureReason(const base::core::Exception& exception)
{
    const base::core::String message = exception.getMessage();
    if (message.length() > 0) {
        return message;
    }
    // Tested only when the message is empty, so a closed connection that does carry text keeps it.
    // Without text, the printed line ends in "configuration: the front end closed the connection
    // before answering".
    if (dynamic_cast<const base::core::ConnectionClosedException*>(&exception) != nullptr) {
        return base::core::String("the front end closed the connection before answering");
    }
    return base::core::String("no reason given");
}

} // namespace

EngineConfigurationClient::~EngineConfigurationClient()
{
    kst::core::PluginManager::getInstance().shutdownAllProxies();
}

void EngineConfigurationClient::loginFailed(const base::core::Exception& exception)
{
    base::core::System::getErrorStream()->println(base::core::String("Failed to log into engine configuration: ") +
                                                  loginFailureReason(exception));
    mExitProcess(1);
}

void EngineConfigurationClient::loginSucceeded()
{
    // Null when there is no manager or its root is of another type; the login then has no effect
    // here.
    if (EngineConfiguration* configuration = getConfiguration()) {
        configuration->onLoginSucceeded();
    }
}

void EngineConfigurationClient::connectionBroken(const base::core::Exception& exception)
{
    Client::connectionBroken(exception);
    if (EngineConfiguration* configuration = getConfiguration()) {
        // Must precede the exit: it stops the project client and the engine's background threads
        // while the process is still whole.
        configuration->shutdown();
    }
    // By default SIGPIPE kills the process, so a thread still writing to a closed socket could end
    // it by signal instead of with status 0.
    std::signal(SIGPIPE, SIG_IGN);
    mExitProcess(0);
}

void EngineConfigurationClient::connectionLost() noexcept
{
    kst::core::EngineEnding::connectionLost();
}

void EngineConfigurationClient::messageArrived(const orrery::core::ModelObject& message) noexcept
{
    kst::core::RenderRemovalWatch::instance().noteMessage(message);
}

base::core::SmartPtr<orrery::core::ObjectManager> EngineConfigurationClient::createObjectManager(
    orrery::core::ModelObject* root, orrery::core::User* user)
{
    base::core::SmartPtr<kst::core::EngineConfigurationObjectManager> manager(
        new kst::core::EngineConfigurationObjectManager());
    manager->setRootObjectAndThread(root, &mObjectManagerThread);
    manager->addUser(user);
    return manager;
}

EngineConfiguration* EngineConfigurationClient::getConfiguration() const
{
    orrery::core::ObjectManager* manager = getObjectManager();
    // The cast also gives null for a null root, so callers need just one check.
    return manager == nullptr ? nullptr : dynamic_cast<EngineConfiguration*>(manager->getRootObject());
}

} // namespace kst::engine_configuration
