/*
 * Receives bytes straight from the Socket's descriptor, which it looks up through its back pointer
 * at each call. That pointer doubles as the open state: close clears it, after which available
 * answers 0 and readRaw throws.
 */
#include "base/core/SocketInputStream.h"

#include "base/core/Exception.h"
#include "base/core/Socket.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace base::core {

SocketInputStream::SocketInputStream(Socket* socket) noexcept
    : AbstractInputStream(&TextEncoding::UTF8, EndianMode::BIG), mSocket(socket)
{
}

std::size_t SocketInputStream::available()
{
    if (!mSocket) {
        return 0;
    }
    int count = 0;
    if (::ioctl(mSocket->getDescriptor(), FIONREAD, &count) != 0) {
        throw IOException("ioctlsocket error.");
    }
    return static_cast<std::size_t>(count);
}

void SocketInputStream::close()
{
    // Only the reading half is shut down; the descriptor stays open for the output stream and is
    // closed by the Socket.
    if (mSocket && mSocket->getDescriptor() != -1) {
        ::shutdown(mSocket->getDescriptor(), SHUT_RD);
    }
    mSocket = nullptr;
}

std::size_t SocketInputStream::readRaw(void* data, std::size_t length)
{
    if (!mSocket) {
        throw IOException("Socket input stream has been closed");
    }
    for (;;) {
        const ssize_t count = ::recv(mSocket->getDescriptor(), data, length, 0);
        if (count > 0) {
            // A short count is normal: recv hands over what has arrived, which may be less than
            // length.
            return static_cast<std::size_t>(count);
        }
        if (count == 0) {
            throw ConnectionClosedException();
        }
        // A signal that interrupts the wait before data arrives is no error, so the call is
        // repeated.
        if (errno != EINTR) {
            throw IOException("Error reading from socket");
        }
    }
}

} // namespace base::core
