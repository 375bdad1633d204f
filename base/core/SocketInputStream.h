// base/core/SocketInputStream.h — the raw reading side of a Socket, in big-endian order, read through the
// Socket's buffered input stream. The peer's orderly close is not the end of data but a broken connection:
// every protocol on these sockets knows how much it expects, so a read that finds the connection closed
// throws ConnectionClosedException. Used by one thread at a time.
#pragma once

#include "base/core/InputStream.h"

namespace base::core {

class Socket;

class SocketInputStream final : public AbstractInputStream {
public:
    /// The socket must outlive this stream or close it first; the stream keeps no reference.
    explicit SocketInputStream(Socket* socket) noexcept;

    /// The bytes the system holds for reading; 0 once closed. IOException "ioctlsocket error." on failure.
    std::size_t available() override;
    /// Shuts down the reading direction and detaches; a second call does nothing.
    void close() override;

protected:
    /// ConnectionClosedException when the peer has closed, IOException "Error reading from socket" on error and
    /// "Socket input stream has been closed" after close.
    std::size_t readRaw(void* data, std::size_t length) override;

private:
    Socket* mSocket;
};

} // namespace base::core
