// base/core/SocketOutputStream.h — the raw writing side of a Socket, in big-endian order, written through the
// Socket's buffered output stream. A peer that has gone away makes writes throw; it never raises SIGPIPE.
// Used by one thread at a time.
#pragma once

#include "base/core/OutputStream.h"

namespace base::core {

class Socket;

class SocketOutputStream final : public OutputStream {
public:
    /// The socket must outlive this stream or close it first; the stream keeps no reference.
    explicit SocketOutputStream(Socket* socket) noexcept;

    /// Shuts down the writing direction and detaches; a second call does nothing.
    void close() override;

protected:
    /// IOException "Error writing to socket: <error>", or "Socket output stream has been closed" after close.
    void writeRaw(const void* data, std::size_t length) override;

private:
    Socket* mSocket;
};

} // namespace base::core
