#include "engine/recording/StreamedDataConnection.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/ServerHandshake.h"
#include "base/core/Socket.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace kst::core {

FrontEndStreamedDataConnection::FrontEndStreamedDataConnection(const base::core::String& host, int port)
    : mHost(host), mPort(port)
{
}

FrontEndStreamedDataConnection::~FrontEndStreamedDataConnection()
{
    close();
}

base::core::OutputStream& FrontEndStreamedDataConnection::open()
{
    if (mSocket) {
        return *mSocket->getOutputStream();
    }
    if (!mFailure.isEmpty()) {
        throw base::core::IOException(mFailure);
    }
    try {
        base::core::SmartPtr<base::core::Socket> socket = base::core::Socket::connect(mHost, mPort);
        base::core::sendServerHandshake(*socket, SERVICE, SERVICE);
        // After the handshake, whose answer may take its time; from here on a send that moves nothing within the
        // limit fails instead of waiting for ever.
        const timeval limit{static_cast<time_t>(STALL_LIMIT.count()), 0};
        ::setsockopt(socket->getDescriptor(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        mWatch.emplace(socket->getDescriptor());
        mSocket = std::move(socket);
    } catch (const base::core::ConnectionClosedException&) {
        mFailure = "Could not stream to the front end: it closed the connection";
    } catch (const base::core::IOException& error) {
        mFailure = base::core::String("Could not stream to the front end: ") + error.getMessage();
    }
    if (!mSocket) {
        throw base::core::IOException(mFailure);
    }
    return *mSocket->getOutputStream();
}

void FrontEndStreamedDataConnection::close() noexcept
{
    if (!mSocket) {
        return;
    }
    try {
        mSocket->getOutputStream()->flush();
    } catch (const base::core::IOException&) {
        // The outputs that wrote these bytes have already failed with the connection's error.
    }
    // The descriptor closes with the socket: the front end sees the stream end. Unwatched first, so that the
    // ending never shuts down a descriptor number that has been given to another file.
    mWatch.reset();
    mSocket = nullptr;
}

} // namespace kst::core
