// engine/process/EngineDocumentClient.h — the client of one project document, on a connection of its own to the
// front end. When its login succeeds it builds the project's engine on the open audio device, with the document's
// node as the root of the graph, and from then on every action on the document is an edit batch of that engine.
// The engine configuration opens it for the active project and follows its login through ProjectOwner; a render
// job opens it with no owner and no configuration client.
//
// Threads: connectToProject, start and stop on the owner's thread (the "Object Manager" thread for the
// configuration); createObjectManager on the client's response thread; loginSucceeded and the actions on the
// "Object Manager" thread. The client, and with it the engine, goes with the last reference: the owner's, or that
// of the client's last action still queued on the "Object Manager" thread when the owner let go. Destruction
// detaches the engine from the device before anything of it is freed.
#pragma once

#include "orrery/client/Client.h"

#include "engine/io_device/IoDevice.h"

#include "base/core/String.h"

#include <cstdint>
#include <memory>

namespace orrery::core {
class EventDrivenThread;
}

namespace kst::engine_configuration {
class EngineConfigurationClient;
}

namespace kst::core {

class EngineDocumentClient;
class KestrelEngine;

/// Who opened a project connection and follows its login: the engine configuration. Both calls come on the
/// "Object Manager" thread.
class ProjectOwner {
public:
    /// The project's engine runs: called at the end of the action that built it.
    virtual void onProjectConnected(EngineDocumentClient& client) = 0;
    /// The login was refused, or the device had closed by the time it succeeded: the client has closed its
    /// connection and built no engine. Runs in an action of the owner's object manager.
    virtual void onProjectLoginRefused(EngineDocumentClient& client) = 0;

protected:
    ~ProjectOwner() = default;
};

class EngineDocumentClient final : public orrery::client::Client {
public:
    /// Connects to host and port, asks for the project documentId (request 3), writes the project preamble with
    /// the device's rate and block size and makes the client (not started). The owner and its object manager
    /// follow the login; configurationClient, owner and ownerManager are null for a render job, else they and
    /// objectManagerThread must outlive the client. IOException when connecting, the handshake or the preamble
    /// fail.
    static base::core::SmartPtr<EngineDocumentClient> connectToProject(
        engine_configuration::EngineConfigurationClient* configurationClient, const base::core::String& host,
        std::int32_t port, base::core::SmartPtr<orrery::core::Model> model, std::int32_t documentId,
        orrery::core::EventDrivenThread& objectManagerThread, base::core::SmartPtr<engine::IoDevice> device,
        ProjectOwner* owner, orrery::core::ObjectManager* ownerManager);

    EngineDocumentClient(engine_configuration::EngineConfigurationClient* configurationClient,
                         base::core::SmartPtr<orrery::protocol::ServerConnection> connection,
                         base::core::SmartPtr<orrery::core::Model> model, std::int32_t documentId,
                         orrery::core::EventDrivenThread& objectManagerThread,
                         base::core::SmartPtr<engine::IoDevice> device);
    /// Marks the object manager shut down, detaches the engine from the device, then frees the engine with its
    /// node manager.
    ~EngineDocumentClient() override;

    /// Before start: who follows the login (see connectToProject).
    void setOwner(ProjectOwner* owner, orrery::core::ObjectManager* ownerManager) noexcept;
    /// Before start, for a client without a configuration client (a render job): the plug-in host executables
    /// the login hands the plug-in manager, 32-bit first. With a configuration client they are its own.
    void setPluginHostPaths(const base::core::String& path32, const base::core::String& path64);

    std::int32_t getDocumentId() const noexcept { return mDocumentId; }
    orrery::core::EventDrivenThread& getObjectManagerThread() const noexcept { return mObjectManagerThread; }
    /// Null until the login succeeded on an open device. "Object Manager" thread.
    KestrelEngine* getEngine() const noexcept { return mEngine.get(); }

    /// "Login failed: " and the reason, then the owner hears of the refusal.
    void loginFailed(const base::core::Exception& exception) override;
    /// Builds and starts the project's engine; on a device closed meanwhile, closes the connection instead and
    /// the owner hears of it as of a refusal.
    void loginSucceeded() override;
    /// Detaches the client; then, with a configuration client, the whole engine ends through it (status 0). Not
    /// called once the owner has stopped the client (see Client::stop).
    void connectionBroken(const base::core::Exception& exception) override;
    /// The engine's ending begins (EngineEnding): with a configuration client as connectionBroken will end it;
    /// in a render job, whose process ends with its parent, so that its render ends and finishes its files.
    void connectionLost() noexcept override;
    /// Response thread: a render hears of its task's removal here (RenderRemovalWatch).
    void messageArrived(const orrery::core::ModelObject& message) noexcept override;
    /// Opens the front end's shared memory that the document names, then the project's object manager on the
    /// "Object Manager" thread. IOException when the root is no project document.
    base::core::SmartPtr<orrery::core::ObjectManager> createObjectManager(orrery::core::ModelObject* root,
                                                                          orrery::core::User* user) override;

private:
    void reportRefused();

    const base::core::SmartPtr<engine::IoDevice> mDevice;
    std::unique_ptr<KestrelEngine> mEngine;
    orrery::core::EventDrivenThread& mObjectManagerThread;
    engine_configuration::EngineConfigurationClient* const mConfigurationClient;
    ProjectOwner* mOwner = nullptr;
    orrery::core::ObjectManager* mOwnerManager = nullptr;
    const std::int32_t mDocumentId;
    base::core::String mPluginHost32Path;
    base::core::String mPluginHost64Path;
};

} // namespace kst::core
