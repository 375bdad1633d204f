// engine/process/EngineConfigurationClient.h — the client of the engine-configuration document, on the second
// connection that the engine opens to the front end. Its life is the engine's: a refused login ends the process
// with status 1, and when the front end closes the connection the configuration shuts down and the process ends
// with status 0. It remembers where the front end listens, for the project connections opened later, and runs its
// object manager on the shared "Object Manager" thread.
#pragma once

#include "orrery/client/Client.h"

#include "base/core/String.h"

#include <cstdint>

namespace orrery::core {
class EventDrivenThread;
}

namespace kst::engine_configuration {

class EngineConfiguration;

class EngineConfigurationClient : public orrery::client::Client {
public:
    /// How the client ends the process; tests give one that returns.
    using ProcessExit = void (*)(int status);

    /// Logs in with empty user name and password. objectManagerThread must outlive the client.
    EngineConfigurationClient(base::core::SmartPtr<orrery::protocol::ServerConnection> connection,
                              base::core::SmartPtr<orrery::core::Model> model, const base::core::String& host,
                              std::int32_t port, orrery::core::EventDrivenThread& objectManagerThread,
                              ProcessExit exitProcess);
    /// Every plug-in host is shut down: host processes end with the engine's configuration.
    ~EngineConfigurationClient() override;

    /// The front end's host as the entry point stored it (empty: the local host), for project connections.
    const base::core::String& getHost() const noexcept { return mHost; }
    std::int32_t getPort() const noexcept { return mPort; }
    orrery::core::EventDrivenThread& getObjectManagerThread() const noexcept { return mObjectManagerThread; }

    /// "Failed to log into engine configuration: " and the reason on the error stream, then status 1.
    void loginFailed(const base::core::Exception& exception) override;
    /// The configuration becomes the process's.
    void loginSucceeded() override;
    /// The configuration shuts down; late writes to closed sockets are ignored from here; then status 0.
    void connectionBroken(const base::core::Exception& exception) override;
    /// The engine's ending begins (EngineEnding), so that a render on the document thread makes way for the
    /// shutdown that connectionBroken does there.
    void connectionLost() noexcept override;
    /// Response thread: a render hears here that another project is made active (RenderRemovalWatch).
    void messageArrived(const orrery::core::ModelObject& message) noexcept override;
    /// The configuration's manager on the "Object Manager" thread, registered for its ticks.
    base::core::SmartPtr<orrery::core::ObjectManager> createObjectManager(orrery::core::ModelObject* root,
                                                                          orrery::core::User* user) override;

private:
    EngineConfiguration* getConfiguration() const;

    const base::core::String mHost;
    const std::int32_t mPort;
    orrery::core::EventDrivenThread& mObjectManagerThread;
    const ProcessExit mExitProcess;
};

} // namespace kst::engine_configuration
