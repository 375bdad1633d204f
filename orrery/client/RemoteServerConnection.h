// orrery/client/RemoteServerConnection.h — the connection to the front end's document server over a TCP socket
// that has passed the server handshake: the protocol's object reader and writer over the socket's streams, and a
// close that breaks a read blocked on the socket.
#pragma once

#include "orrery/client/ServerConnection.h"

#include "base/core/Socket.h"

#include <atomic>

namespace orrery::client {

class RemoteServerConnection : public orrery::protocol::ServerConnection {
public:
    /// A connection over socket with its streams open.
    static base::core::SmartPtr<RemoteServerConnection> create(base::core::SmartPtr<base::core::Socket> socket);
    ~RemoteServerConnection() override;

    orrery::core::CompactBinaryObjectInput& getObjectInput() override;
    orrery::core::CompactBinaryObjectOutput& getObjectOutput() override;
    /// Shuts the socket down in both directions; the descriptor stays until the socket goes.
    void close() override;
    /// Reads with the protocol model and the default read options.
    void openStreams(base::core::SmartPtr<base::core::InputStream> input,
                     base::core::SmartPtr<base::core::OutputStream> output) override;

    base::core::Socket& getSocket() const noexcept { return *mSocket; }

protected:
    /// Streams not yet open: a subclass may write to the socket first.
    explicit RemoteServerConnection(base::core::SmartPtr<base::core::Socket> socket);

private:
    const base::core::SmartPtr<base::core::Socket> mSocket;
    base::core::SmartPtr<orrery::core::CompactBinaryObjectInput> mObjectInput;
    base::core::SmartPtr<orrery::core::CompactBinaryObjectOutput> mObjectOutput;
    std::atomic<bool> mClosed{false};
};

} // namespace orrery::client
