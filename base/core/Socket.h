// base/core/Socket.h — a TCP connection from the engine to the front end on this machine, with a buffered input
// and a buffered output stream in big-endian order. Only loopback addresses are accepted: the front end is
// local, and nothing else may be reached through this path. A Socket exists only connected; each stream can
// half-close its direction once, and the descriptor is closed when the Socket goes.
//
// Ownership: the Socket owns its streams, whose raw layers point back to it without a reference. Whoever
// keeps a stream beyond the Socket's own lifetime keeps a reference to the Socket as well.
//
// Thread-safe: one thread may read while another writes; two threads must not read (or write) at once.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"

#include <cstddef>

namespace base::core {

class Socket final : public Object {
public:
    static constexpr std::size_t BUFFER_CAPACITY = 8192;

    /// Connects to the first address that the host and port resolve to; the empty host means "localhost".
    /// The descriptor is close-on-exec, so it does not leak into child processes. Throws IOException with the
    /// resolver's text alone when resolving fails, "Could not connect: <host> is not a loopback address",
    /// "Could not create socket: <error>" or "Could not connect: <error>".
    static SmartPtr<Socket> connect(const String& host, int port);

    ~Socket() override;

    SmartPtr<InputStream> getInputStream() const { return mInputStream; }
    SmartPtr<OutputStream> getOutputStream() const { return mOutputStream; }
    /// For code that must break a blocked reader by shutting both directions down; never close it.
    int getDescriptor() const noexcept { return mDescriptor; }
    const String& getHost() const noexcept { return mHost; }
    int getPort() const noexcept { return mPort; }

private:
    Socket(const String& host, int port) noexcept;

    void open(int family, int type, int protocol);

    SmartPtr<InputStream> mInputStream;
    SmartPtr<OutputStream> mOutputStream;
    int mDescriptor = -1;
    String mHost;
    int mPort;
};

} // namespace base::core
