/*
 * Ties the protocol's object reader and writer to one socket. The factory builds the connection
 * first and opens the streams second, and the getters are usable only after that second step.
 * Closing only shuts the socket down, so the reader and writer objects stay in place.
 */
#include "orrery/client/RemoteServerConnection.h"

#include "orrery/client/ProtocolModel.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ReadOptions.h"

#include <sys/socket.h>

namespace orrery::client {

using base::core::SmartPtr;

SmartPtr<RemoteServerConnection> RemoteServerConnection::create(SmartPtr<base::core::Socket> socket)
{
    // The socket is copied into the connection, not moved, because the next line still asks it for
    // its streams.
    SmartPtr<RemoteServerConnection> connection(new RemoteServerConnection(socket));
    connection->openStreams(socket->getInputStream(), socket->getOutputStream());
    return connection;
}

RemoteServerConnection::RemoteServerConnection(SmartPtr<base::core::Socket> socket) : mSocket(std::move(socket)) {}

RemoteServerConnection::~RemoteServerConnection() = default;

orrery::core::CompactBinaryObjectInput& RemoteServerConnection::getObjectInput()
{
    return *mObjectInput;
}

orrery::core::CompactBinaryObjectOutput& RemoteServerConnection::getObjectOutput()
{
    return *mObjectOutput;
}

void RemoteServerConnection::close()
{
    // The exchange returns the previous value, so of several concurrent calls just one gets past
    // it. A descriptor of -1 means there is nothing to shut down.
    if (!mClosed.exchange(true) && mSocket->getDescriptor() != -1) {
        shutdown(mSocket->getDescriptor(), SHUT_RDWR);
    }
}

void RemoteServerConnection::openStreams(SmartPtr<base::core::InputStream> input,
                                         SmartPtr<base::core::OutputStream> output)
{
    mObjectInput = new orrery::core::CompactBinaryObjectInput(
        std::move(input), SmartPtr<orrery::core::Model>(&orrery::protocol::ProtocolModel::getInstance()),
        orrery::core::ReadOptions::DEFAULT);
    mObjectOutput = new orrery::core::CompactBinaryObjectOutput(std::move(output));
}

} // namespace orrery::client
