#include "tools/frontend/ScriptedFrontEnd.h"

#include "base/core/Exception.h"
#include "base/core/SystemError.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace frontend {

using base::core::IOException;
using base::core::String;

namespace {

constexpr int BACKLOG = 8;

/// Closes the descriptor when the constructor fails half way.
class DescriptorGuard {
public:
    explicit DescriptorGuard(int descriptor) : mDescriptor(descriptor) {}
    ~DescriptorGuard()
    {
        if (mDescriptor != -1) {
            ::close(mDescriptor);
        }
    }
    int release() { return std::exchange(mDescriptor, -1); }

private:
    int mDescriptor;
};

IOException listenFailure(int port)
{
    return IOException(String(("Could not listen on port " + std::to_string(port) + ": ").c_str()) +
                       base::core::systemErrorText(errno));
}

int boundPort(int listener)
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

} // namespace

ScriptedFrontEnd::ScriptedFrontEnd(int port)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1) {
        throw listenFailure(port);
    }
    DescriptorGuard guard(descriptor);
    const int reuse = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, BACKLOG) != 0) {
        throw listenFailure(port);
    }
    mPort = boundPort(descriptor);
    mListener = guard.release();
}

ScriptedFrontEnd::~ScriptedFrontEnd()
{
    ::close(mListener);
}

std::unique_ptr<FrontEndConnection> ScriptedFrontEnd::accept(std::chrono::milliseconds timeout,
                                                             const String& refuseText)
{
    pollfd waiting{mListener, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
    if (ready < 0) {
        throw IOException(String("Could not wait for a connection: ") + base::core::systemErrorText(errno));
    }
    if (ready == 0) {
        return nullptr;
    }
    const int descriptor = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor == -1) {
        throw IOException(String("Could not accept a connection: ") + base::core::systemErrorText(errno));
    }
    const auto socket = base::core::makeSmart<PeerSocket>(descriptor);
    // A peer that connects and says nothing must not hold the test forever.
    socket->setReceiveTimeout(std::max(timeout, std::chrono::milliseconds(1)));
    const Handshake handshake = readHandshake(*socket->getInputStream());
    answerHandshake(*socket->getOutputStream(), refuseText);
    socket->setReceiveTimeout(std::chrono::milliseconds(0));
    return std::make_unique<FrontEndConnection>(socket, handshake);
}

} // namespace frontend
