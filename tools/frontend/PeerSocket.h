// tools/frontend/PeerSocket.h — the front end's end of one TCP connection that it accepted from the engine: a
// buffered input and a buffered output stream in big-endian order over the descriptor, like the engine's own
// socket. The peer's close is a broken connection (ConnectionClosedException on read), a write to a vanished
// peer throws rather than raising SIGPIPE, and shutDown breaks a read blocked on another thread.
//
// Ownership: the socket owns its streams and closes the descriptor when it goes; whoever keeps a stream (an
// object reader, say) must let it go first.
//
// Thread-safe: one thread may read while another writes; shutDown from any thread.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"

#include <chrono>

namespace frontend {

class PeerSocket final : public base::core::Object {
public:
    static constexpr std::size_t BUFFER_CAPACITY = 8192;

    /// Takes over the connected descriptor.
    explicit PeerSocket(int descriptor);
    ~PeerSocket() override;

    base::core::SmartPtr<base::core::InputStream> getInputStream() const { return mInputStream; }
    base::core::SmartPtr<base::core::OutputStream> getOutputStream() const { return mOutputStream; }

    /// Reads that find no data for that long throw IOException "Timed out waiting for the peer"; zero waits
    /// forever. Set before reading starts, not while another thread reads.
    void setReceiveTimeout(std::chrono::milliseconds timeout);
    /// Shuts both directions down: the peer sees the connection break, a read blocked here ends with
    /// ConnectionClosedException. The descriptor stays open until the socket goes, so it is never reused
    /// under a thread still inside a read.
    void shutDown() noexcept;

private:
    const int mDescriptor;
    const base::core::SmartPtr<base::core::InputStream> mInputStream;
    const base::core::SmartPtr<base::core::OutputStream> mOutputStream;
};

} // namespace frontend
