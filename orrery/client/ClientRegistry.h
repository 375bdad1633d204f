// orrery/client/ClientRegistry.h — the process-wide map from a document's root to the client that holds it. As
// the change recorder directory it leads the document's setters to that client's reduction buffer. Response
// threads enter documents at login, clients leave as they go, and any thread looks them up. Thread-safe: yes
// (one lock around the map).
#pragma once

#include "orrery/core/ChangeRecorder.h"

#include <map>
#include <mutex>

namespace orrery::core {
class ModelObject;
}

namespace orrery::client {

class Client;

class ClientRegistry final : public orrery::core::ChangeRecorderDirectory {
public:
    /// Never destroyed.
    static ClientRegistry& getInstance();

    /// The root's client from now on; installs the registry as the change recorder directory.
    void enter(const orrery::core::ModelObject& root, Client& client);
    /// Every root of the client leaves.
    void remove(const Client& client);
    /// Null for a root that no client holds.
    Client* find(const orrery::core::ModelObject& root);
    orrery::core::ChangeRecorder* findChangeRecorder(orrery::core::ModelObject& root) override;

private:
    ClientRegistry() = default;

    std::mutex mMutex;
    std::map<const orrery::core::ModelObject*, Client*> mClients;
};

} // namespace orrery::client
