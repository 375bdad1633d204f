/*
 * Sends bytes straight to the Socket's descriptor, and returns from a write only when the system
 * has accepted all of them. As on the reading side, a null back pointer means closed.
 */
#include "base/core/SocketOutputStream.h"

#include "base/core/Exception.h"
#include "base/core/Socket.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <cstdint>
#include <sys/socket.h>

namespace base::core {

SocketOutputStream::SocketOutputStream(Socket* socket) noexcept
    : OutputStream(&TextEncoding::UTF8, EndianMode::BIG), mSocket(socket)
{
}

void SocketOutputStream::close()
{
    // The peer reads the end of the data after this, while the reading direction keeps working.
    if (mSocket && mSocket->getDescriptor() != -1) {
        ::shutdown(mSocket->getDescriptor(), SHUT_WR);
    }
    mSocket = nullptr;
}

void SocketOutputStream::writeRaw(const void* data, std::size_t length)
{
    if (!mSocket) {
        throw IOException("Socket output stream has been closed");
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t sent = 0;
    // send may take only part: if it accepts 5000 of 8192 bytes, the next round offers the
    // remaining 3192 from offset 5000. An interrupted call leaves sent as it was and is repeated.
    while (sent < length) {
        // MSG_NOSIGNAL: a vanished peer must become this exception, not a SIGPIPE that ends the process.
        const ssize_t count = ::send(mSocket->getDescriptor(), bytes + sent, length - sent, MSG_NOSIGNAL);
        if (count >= 0) {
            sent += static_cast<std::size_t>(count);
        } else if (errno != EINTR) {
            throw IOException(String("Error writing to socket: ") + systemErrorText(errno));
        }
    }
}

} // namespace base::core
