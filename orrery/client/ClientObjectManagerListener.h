// orrery/client/ClientObjectManagerListener.h — how a client follows the actions on its document: it counts the
// actions under way and, at the end of each, sends what the engine changed meanwhile, unless the request thread is
// still writing (then the changes keep collecting and go out together later). The manager's shutdown closes the
// client's connection.
#pragma once

#include "orrery/core/ObjectManagerListener.h"

namespace orrery::client {

class Client;

class ClientObjectManagerListener final : public orrery::core::ObjectManagerAdapter {
public:
    explicit ClientObjectManagerListener(Client& client) noexcept : mClient(client) {}

    void actionStarted(orrery::core::ObjectManager& manager) override;
    void actionFinished(orrery::core::ObjectManager& manager) override;
    void objectManagerShutDown(orrery::core::ObjectManager& manager) override;

private:
    Client& mClient;
};

} // namespace orrery::client
