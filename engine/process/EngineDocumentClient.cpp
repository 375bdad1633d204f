#include "engine/process/EngineDocumentClient.h"

#include "engine/recording/EngineEnding.h"

#include "engine/process/EngineConfigurationClient.h"
#include "engine/process/EngineDocumentObjectManager.h"
#include "engine/process/EngineServerConnection.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/KestrelEngine.h"
#include "engine/process/RenderRemovalWatch.h"

#include "engine/plugin/PluginManager.h"
#include "engine/sampling/CrossfadeTable.h"
#include "engine/sequencer/AutomationCurves.h"

#include "engine/model/core/KestrelDocument.h"
#include "engine/node/NodeManager.h"

#include "orrery/core/EventDrivenThread.h"
#include "orrery/core/Model.h"

#include "base/core/OutputStream.h"
#include "base/core/ServerHandshake.h"
#include "base/core/Socket.h"
#include "base/core/System.h"

namespace kst::core {

using base::core::SmartPtr;

SmartPtr<EngineDocumentClient> EngineDocumentClient::connectToProject(
    engine_configuration::EngineConfigurationClient* configurationClient, const base::core::String& host,
    std::int32_t port, SmartPtr<orrery::core::Model> model, std::int32_t documentId,
    orrery::core::EventDrivenThread& objectManagerThread, SmartPtr<engine::IoDevice> device, ProjectOwner* owner,
    orrery::core::ObjectManager* ownerManager)
{
    const SmartPtr<base::core::Socket> socket = base::core::Socket::connect(host, port);
    base::core::sendServerHandshake(*socket, documentId);
    SmartPtr<EngineServerConnection> connection =
        EngineServerConnection::create(socket, device->getSampleRate(), device->getBufferSize());
    SmartPtr<EngineDocumentClient> client(new EngineDocumentClient(
        configurationClient, std::move(connection), std::move(model), documentId, objectManagerThread,
        std::move(device)));
    client->setOwner(owner, ownerManager);
    return client;
}

EngineDocumentClient::EngineDocumentClient(engine_configuration::EngineConfigurationClient* configurationClient,
                                           SmartPtr<orrery::protocol::ServerConnection> connection,
                                           SmartPtr<orrery::core::Model> model, std::int32_t documentId,
                                           orrery::core::EventDrivenThread& objectManagerThread,
                                           SmartPtr<engine::IoDevice> device)
    : Client(std::move(connection), base::core::String::EMPTY, base::core::String::EMPTY, std::move(model)),
      mDevice(std::move(device)), mObjectManagerThread(objectManagerThread),
      mConfigurationClient(configurationClient), mDocumentId(documentId)
{
}

void EngineDocumentClient::setPluginHostPaths(const base::core::String& path32, const base::core::String& path64)
{
    mPluginHost32Path = path32;
    mPluginHost64Path = path64;
}

EngineDocumentClient::~EngineDocumentClient()
{
    if (auto* manager = static_cast<EngineDocumentObjectManager*>(getObjectManager())) {
        manager->requestShutdown();
        manager->markShutDown();
    }
    if (mEngine) {
        // The audio thread lets go of the graph before any of it is freed.
        mEngine->detach();
        mEngine->getNodeManager()->setObjectManager(nullptr);
        mEngine.reset();
    }
}

void EngineDocumentClient::setOwner(ProjectOwner* owner, orrery::core::ObjectManager* ownerManager) noexcept
{
    mOwner = owner;
    mOwnerManager = ownerManager;
}

void EngineDocumentClient::loginFailed(const base::core::Exception& exception)
{
    Client::loginFailed(exception);
    reportRefused();
}

void EngineDocumentClient::loginSucceeded()
{
    if (!mDevice->isOpen()) {
        base::core::System::getErrorStream()->println(
            base::core::String("Not connecting to project because the audio device is no longer open"));
        closeConnection();
        // Else the owner would hold a client that never gets an engine, and wait for it for ever.
        reportRefused();
        return;
    }
    // Before any engine processes: its decimal automation reads the curves from the first block on.
    fillAutomationCurveTable();
    // The grain workers' fades read it from their first grain on.
    buildCrossfadeTable();
    auto& manager = static_cast<EngineDocumentObjectManager&>(*getObjectManager());
    auto engine = std::make_unique<KestrelEngine>(mDevice, static_cast<KestrelDocument*>(manager.getRootObject()));
    engine->setNodeManager(std::make_unique<NodeManager>(engine.get(), &manager));
    manager.setEngine(engine.get());
    mEngine = std::move(engine);
    if (mConfigurationClient != nullptr) {
        if (const auto* configuration = engine_configuration::EngineConfiguration::getInstance()) {
            PluginManager::getInstance().setPluginHostPaths(configuration->getPluginHostExecutable32(),
                                                            configuration->getPluginHostExecutable64());
        }
    } else {
        PluginManager::getInstance().setPluginHostPaths(mPluginHost32Path, mPluginHost64Path);
    }
    mEngine->init();
    if (mOwner != nullptr) {
        mOwner->onProjectConnected(*this);
    }
}

void EngineDocumentClient::connectionBroken(const base::core::Exception& exception)
{
    // The listener leaves the manager here: the last reference to this client may go with this action, while the
    // shared thread still runs the manager's later ones.
    Client::connectionBroken(exception);
    if (mConfigurationClient != nullptr) {
        mConfigurationClient->connectionBroken(exception);
    }
}

void EngineDocumentClient::connectionLost() noexcept
{
    // A render job's project connection is its front end: without it nobody reads what the job renders.
    EngineEnding::connectionLost();
}

void EngineDocumentClient::messageArrived(const orrery::core::ModelObject& message) noexcept
{
    RenderRemovalWatch::instance().noteMessage(message);
}

SmartPtr<orrery::core::ObjectManager> EngineDocumentClient::createObjectManager(orrery::core::ModelObject* root,
                                                                                 orrery::core::User* user)
{
    auto* document = dynamic_cast<KestrelDocument*>(root);
    if (document == nullptr) {
        throw base::core::IOException(base::core::String("The project's document is not a kestrel_document"));
    }
    document->openSharedMemory();
    SmartPtr<EngineDocumentObjectManager> manager(new EngineDocumentObjectManager(this, mOwnerManager));
    manager->setRootObjectAndThread(root, &mObjectManagerThread);
    manager->addUser(user);
    return manager;
}

void EngineDocumentClient::reportRefused()
{
    if (mOwner == nullptr || mOwnerManager == nullptr) {
        return;
    }
    // The owner lets go of this client in the action: the action keeps it alive until it has run.
    ProjectOwner* owner = mOwner;
    mOwnerManager->asyncExec([owner, client = SmartPtr<EngineDocumentClient>(this)] {
        owner->onProjectLoginRefused(*client);
    });
}

} // namespace kst::core
