/*
 * Listens on the loopback addresses, accepts one connection per call and takes it through its
 * handshake. The public accepting methods all go through acceptUnanswered, which waits on the
 * listeners, sets up the socket and reads the request while recording its raw bytes. acceptPeer
 * then sends the answer, acceptAndHangUp closes instead, and accept wraps the answered socket in a
 * FrontEndConnection.
 */
#include "tools/frontend/ScriptedFrontEnd.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/SystemError.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace frontend {

using base::core::IOException;
using base::core::String;

namespace {

// Connections that arrive between two accept calls wait in the kernel's queue, of about this
// length.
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
    // Leaves -1 behind, so the destructor no longer closes the descriptor and the caller owns it.
    int release() { return std::exchange(mDescriptor, -1); }

private:
    int mDescriptor;
};

IOException listenFailure(int port)
{
    return IOException(String(("Could not listen on port " + std::to_string(port) + ": ").c_str()) +
                       base::core::systemErrorText(errno));
}

// Asks the system which port it assigned, the way to learn it when port 0 was requested.
int boundPort(int listener)
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

/// A listening socket of the family at the address, or -1 with errno set.
int listenAt(int family, const sockaddr* address, socklen_t length)
{
    const int descriptor = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1) {
        return -1;
    }
    DescriptorGuard guard(descriptor);
    // Lets a new run bind a fixed port while connections of an earlier run still linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps the IPv6 socket to IPv6 traffic, so that it stays apart from the IPv4 listener at the
    // same port number.
    if (family == AF_INET6) {
        ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(descriptor, address, length) != 0 || ::listen(descriptor, BACKLOG) != 0) {
        return -1;
    }
    return guard.release();
}

/// Reads through to the socket's stream and keeps every byte it hands out, so that a test sees the handshake
/// exactly as the engine wrote it.
class RecordingInputStream final : public base::core::InputStream {
public:
    RecordingInputStream(base::core::InputStream& target, std::vector<std::uint8_t>& bytes)
        : InputStream(nullptr, base::core::EndianMode::BIG), mTarget(target), mBytes(bytes)
    {
    }

protected:
    std::size_t readRaw(void* data, std::size_t length) override
    {
        // A read may deliver fewer bytes than asked for: with length 64 and 10 delivered, just
        // those 10 are recorded.
        const std::size_t count = mTarget.read(data, length);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        mBytes.insert(mBytes.end(), bytes, bytes + count);
        return count;
    }

private:
    base::core::InputStream& mTarget;
    std::vector<std::uint8_t>& mBytes;
};

} // namespace

ScriptedFrontEnd::ScriptedFrontEnd(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Bound to loopback, the port cannot be reached from other machines.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int descriptor = listenAt(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (descriptor == -1) {
        throw listenFailure(port);
    }
    mListeners.push_back(descriptor);
    // The real port must be known before the IPv6 listener is set up: if port 0 became 50000, the
    // second socket has to ask for 50000 too, not for another ephemeral port.
    mPort = boundPort(descriptor);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    address6.sin6_port = htons(static_cast<std::uint16_t>(mPort));
    // Without IPv6 (or with its port taken) the engine reaches 127.0.0.1 alone, which "localhost" then names.
    const int descriptor6 = listenAt(AF_INET6, reinterpret_cast<sockaddr*>(&address6), sizeof address6);
    if (descriptor6 != -1) {
        mListeners.push_back(descriptor6);
    }
}

ScriptedFrontEnd::~ScriptedFrontEnd()
{
    // Closes the listeners alone; accepted connections have descriptors of their own and go on.
    for (const int listener : mListeners) {
        ::close(listener);
    }
}

std::optional<AcceptedPeer> ScriptedFrontEnd::acceptPeer(std::chrono::milliseconds timeout, const String& refuseText)
{
    // Capturing by reference is enough, as the answer is asked for before this call returns.
    return acceptPeer(timeout, [&refuseText](const Handshake&) { return refuseText; });
}

std::optional<AcceptedPeer> ScriptedFrontEnd::acceptPeer(std::chrono::milliseconds timeout,
                                                         const HandshakeAnswer& answer)
{
    std::optional<AcceptedPeer> peer = acceptUnanswered(timeout);
    if (peer) {
        answerHandshake(*peer->socket->getOutputStream(), answer(peer->handshake));
        // The receive limit was meant for the handshake; zero lifts it, since a connection may
        // later be silent for long.
        peer->socket->setReceiveTimeout(std::chrono::milliseconds(0));
    }
    return peer;
}

std::optional<Handshake> ScriptedFrontEnd::acceptAndHangUp(std::chrono::milliseconds timeout)
{
    std::optional<AcceptedPeer> peer = acceptUnanswered(timeout);
    if (!peer) {
        return std::nullopt;
    }
    // The handshake was read in full before this, so the caller still learns what the peer asked
    // for.
    peer->socket->shutDown();
    return peer->handshake;
}

std::optional<AcceptedPeer> ScriptedFrontEnd::acceptUnanswered(std::chrono::milliseconds timeout)
{
    std::vector<pollfd> waiting;
    for (const int listener : mListeners) {
        waiting.push_back({listener, POLLIN, 0});
    }
    // poll takes a negative timeout as endless, so a negative value is raised to 0, which checks
    // once without waiting.
    const int ready = ::poll(waiting.data(), static_cast<nfds_t>(waiting.size()),
                             static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
    if (ready < 0) {
        throw IOException(String("Could not wait for a connection: ") + base::core::systemErrorText(errno));
    }
    if (ready == 0) {
        return std::nullopt;
    }
    // When both listeners are ready the IPv4 one is served, being first in mListeners; the other
    // connection stays queued for the next call.
    const auto listener = std::find_if(waiting.begin(), waiting.end(), [](const pollfd& entry) {
        return (entry.revents & POLLIN) != 0;
    });
    const int descriptor = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor == -1) {
        throw IOException(String("Could not accept a connection: ") + base::core::systemErrorText(errno));
    }
    // A front end answers at once: with Nagle's algorithm on, an answer written while an earlier small record is
    // still unacknowledged waits for the engine's delayed acknowledgement, about 40 ms on Linux.
    const int noDelay = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    AcceptedPeer peer{base::core::makeSmart<PeerSocket>(descriptor), {}, {}};
    // A peer that connects and says nothing must not hold the test forever.
    peer.socket->setReceiveTimeout(std::max(timeout, std::chrono::milliseconds(1)));
    // Writes into the peer's own byte vector, so request and raw bytes leave together.
    RecordingInputStream recording(*peer.socket->getInputStream(), peer.handshakeBytes);
    peer.handshake = readHandshake(recording);
    return peer;
}

std::unique_ptr<FrontEndConnection> ScriptedFrontEnd::accept(std::chrono::milliseconds timeout,
                                                             const String& refuseText)
{
    std::optional<AcceptedPeer> peer = acceptPeer(timeout, refuseText);
    if (!peer) {
        return nullptr;
    }
    // The recorded handshake bytes are dropped here; a caller that needs them uses acceptPeer.
    return std::make_unique<FrontEndConnection>(peer->socket, peer->handshake);
}

} // namespace frontend
