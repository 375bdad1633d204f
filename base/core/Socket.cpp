/*
 * Turns a host and port into a connected stream pair in one pass: resolve the name, check the
 * first address, create the descriptor, connect, then stack the buffered streams on the raw ones.
 * Each step throws on failure, so a caller receives either a fully connected Socket or an
 * exception. The Socket object exists before the descriptor does, and its destructor thus cleans
 * up after a failure in any later step.
 */
#include "base/core/Socket.h"

#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/Exception.h"
#include "base/core/SocketInputStream.h"
#include "base/core/SocketOutputStream.h"
#include "base/core/SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace base::core {

namespace {

struct AddressListDeleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

AddressList resolve(const String& host, int port)
{
    addrinfo hints{};
    // Either IP version may answer; naming the stream type keeps the resolver from listing an
    // address once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int result = getaddrinfo(host.toUtf8().c_str(), std::to_string(port).c_str(), &hints, &list);
    if (result != 0) {
        throw IOException(gai_strerror(result));
    }
    return AddressList(list);
}

bool isLoopback(const addrinfo& address) noexcept
{
    if (address.ai_family == AF_INET) {
        const auto& ipv4 = *reinterpret_cast<const sockaddr_in*>(address.ai_addr);
        return ntohl(ipv4.sin_addr.s_addr) >> 24 == IN_LOOPBACKNET;
    }
    if (address.ai_family == AF_INET6) {
        const in6_addr& ipv6 = reinterpret_cast<const sockaddr_in6*>(address.ai_addr)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&ipv6) || (IN6_IS_ADDR_V4MAPPED(&ipv6) && ipv6.s6_addr[12] == IN_LOOPBACKNET);
    }
    return false;
}

} // namespace

SmartPtr<Socket> Socket::connect(const String& host, int port)
{
    if (host.isEmpty()) {
        // The Socket made by this call reports "localhost" from getHost, not the empty string.
        return connect("localhost", port);
    }
    SmartPtr<Socket> socket(new Socket(host, port));
    const AddressList addresses = resolve(host, port);
    // Only the first address is tried, as every caller expects one fixed local endpoint.
    const addrinfo& address = *addresses;
    // Checked before open, so a refused address never costs a descriptor.
    if (!isLoopback(address)) {
        throw IOException(String("Could not connect: ") + host + " is not a loopback address");
    }
    socket->open(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (::connect(socket->mDescriptor, address.ai_addr, address.ai_addrlen) != 0) {
        throw IOException(String("Could not connect: ") + systemErrorText(errno));
    }
    // The raw streams get a plain pointer because a counted one would form a cycle that keeps the
    // Socket and its streams alive forever.
    socket->mInputStream = makeSmart<BufferedInputStream>(makeSmart<SocketInputStream>(socket.get()), BUFFER_CAPACITY);
    socket->mOutputStream =
        makeSmart<BufferedOutputStream>(makeSmart<SocketOutputStream>(socket.get()), BUFFER_CAPACITY);
    return socket;
}

Socket::Socket(const String& host, int port) noexcept : mHost(host), mPort(port)
{
}

Socket::~Socket()
{
    // Still -1 when connect threw before or in open.
    if (mDescriptor != -1) {
        ::close(std::exchange(mDescriptor, -1));
    }
}

void Socket::open(int family, int type, int protocol)
{
    mDescriptor = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (mDescriptor == -1) {
        throw IOException(String("Could not create socket: ") + systemErrorText(errno));
    }
}

} // namespace base::core
