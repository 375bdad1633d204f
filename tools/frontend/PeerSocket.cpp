/*
 * Puts buffered streams over the descriptor of a connected socket. The two raw streams here turn
 * recv and send into the stream interface and their failures into exceptions, and PeerSocket wraps
 * each in a buffer. Both borrow the one descriptor, which PeerSocket alone closes, so they are of
 * no use after it has gone.
 */
#include "tools/frontend/PeerSocket.h"

#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/Exception.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <cstdint>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace frontend {

using base::core::IOException;
using base::core::String;

namespace {

class PeerInputStream final : public base::core::AbstractInputStream {
public:
    explicit PeerInputStream(int descriptor) noexcept
        : InputStream(&base::core::TextEncoding::UTF8, base::core::EndianMode::BIG), mDescriptor(descriptor)
    {
    }

protected:
    // Returns as soon as some bytes are there, perhaps fewer than length. The length must not be
    // 0, as recv would then return 0, which counts as a close here.
    std::size_t readRaw(void* data, std::size_t length) override
    {
        for (;;) {
            const ssize_t count = ::recv(mDescriptor, data, length, 0);
            if (count > 0) {
                return static_cast<std::size_t>(count);
            }
            if (count == 0) {
                throw base::core::ConnectionClosedException();
            }
            // With a receive timeout set, recv reports its expiry through these codes.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                throw IOException("Timed out waiting for the peer");
            }
            // EINTR means that a signal interrupted the call before data came, so the loop tries
            // again.
            if (errno != EINTR) {
                throw IOException(String("Error reading from socket: ") + base::core::systemErrorText(errno));
            }
        }
    }

private:
    const int mDescriptor;
};

class PeerOutputStream final : public base::core::OutputStream {
public:
    explicit PeerOutputStream(int descriptor) noexcept
        : OutputStream(&base::core::TextEncoding::UTF8, base::core::EndianMode::BIG), mDescriptor(descriptor)
    {
    }

protected:
    void writeRaw(const void* data, std::size_t length) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::size_t sent = 0;
        // send may take only part of the data, so the loop goes on from the first unsent byte.
        // After an exception, part of the data may already be on its way.
        while (sent < length) {
            const ssize_t count = ::send(mDescriptor, bytes + sent, length - sent, MSG_NOSIGNAL);
            if (count >= 0) {
                sent += static_cast<std::size_t>(count);
            } else if (errno != EINTR) {
                throw IOException(String("Error writing to socket: ") + base::core::systemErrorText(errno));
            }
        }
    }

private:
    const int mDescriptor;
};

} // namespace

PeerSocket::PeerSocket(int descriptor)
    : mDescriptor(descriptor),
      mInputStream(base::core::makeSmart<base::core::BufferedInputStream>(
          base::core::makeSmart<PeerInputStream>(descriptor), BUFFER_CAPACITY)),
      mOutputStream(base::core::makeSmart<base::core::BufferedOutputStream>(
          base::core::makeSmart<PeerOutputStream>(descriptor), BUFFER_CAPACITY))
{
}

// The body runs before the stream members are released, so output has to be flushed before the
// socket goes.
PeerSocket::~PeerSocket()
{
    ::close(mDescriptor);
}

void PeerSocket::setReceiveTimeout(std::chrono::milliseconds timeout)
{
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder in milliseconds becomes microseconds: 1500 ms is 1 s and 500000 µs.
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    if (::setsockopt(mDescriptor, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        throw IOException(String("Could not set the receive timeout: ") + base::core::systemErrorText(errno));
    }
}

// A failure, such as a connection that has already ended, is ignored.
void PeerSocket::shutDown() noexcept
{
    ::shutdown(mDescriptor, SHUT_RDWR);
}

} // namespace frontend
