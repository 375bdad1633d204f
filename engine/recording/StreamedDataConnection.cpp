#include "engine/recording/StreamedDataConnection.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/ServerHandshake.h"
#include "base/core/Socket.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace kst::core {

/// A send that failed (the stall limit, a receiver gone) has left part of a block on the wire, and the buffer
/// behind it still holds that block whole: sending more would put bytes the receiver already has into the middle
/// of its stream, and would wait out the stall limit again for each output and once more at the close.
class FrontEndStreamedDataConnection::GuardedStream final : public base::core::OutputStream {
public:
    explicit GuardedStream(base::core::SmartPtr<base::core::OutputStream> target)
        : OutputStream(&target->getEncoding(), target->getEndianMode()), mTarget(std::move(target))
    {
    }

    bool hasFailed() const noexcept { return !mFailure.isEmpty(); }
    void flush() override
    {
        guarded([this] { mTarget->flush(); });
    }

protected:
    void writeRaw(const void* data, std::size_t length) override
    {
        guarded([this, data, length] { mTarget->write(data, length); });
    }

private:
    template <typename Step>
    void guarded(Step step)
    {
        if (hasFailed()) {
            throw base::core::IOException(mFailure);
        }
        try {
            step();
        } catch (const base::core::IOException& error) {
            mFailure = error.getMessage();
            throw;
        }
    }

    const base::core::SmartPtr<base::core::OutputStream> mTarget;
    base::core::String mFailure;
};

FrontEndStreamedDataConnection::FrontEndStreamedDataConnection(const base::core::String& host, int port)
    : mHost(host), mPort(port)
{
}

FrontEndStreamedDataConnection::~FrontEndStreamedDataConnection()
{
    close();
}

base::core::OutputStream& FrontEndStreamedDataConnection::open()
{
    if (mSocket) {
        return *mStream;
    }
    if (!mFailure.isEmpty()) {
        throw base::core::IOException(mFailure);
    }
    try {
        base::core::SmartPtr<base::core::Socket> socket = base::core::Socket::connect(mHost, mPort);
        base::core::sendServerHandshake(*socket, SERVICE, SERVICE);
        // After the handshake, whose answer may take its time; from here on a send that moves nothing within the
        // limit fails instead of waiting for ever.
        const timeval limit{static_cast<time_t>(STALL_LIMIT.count()), 0};
        ::setsockopt(socket->getDescriptor(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        mWatch.emplace(socket->getDescriptor());
        mStream = new GuardedStream(socket->getOutputStream());
        mSocket = std::move(socket);
    } catch (const base::core::ConnectionClosedException&) {
        mFailure = "Could not stream to the front end: it closed the connection";
    } catch (const base::core::IOException& error) {
        mFailure = base::core::String("Could not stream to the front end: ") + error.getMessage();
    }
    if (!mSocket) {
        throw base::core::IOException(mFailure);
    }
    return *mStream;
}

void FrontEndStreamedDataConnection::close() noexcept
{
    if (!mSocket) {
        return;
    }
    if (!mStream->hasFailed()) {
        try {
            mStream->flush();
        } catch (const base::core::IOException&) {
            // The outputs that wrote these bytes have already failed with the connection's error.
        }
    }
    // The descriptor closes with the socket: the front end sees the stream end. Unwatched first, so that the
    // ending never shuts down a descriptor number that has been given to another file.
    mWatch.reset();
    mStream = nullptr;
    mSocket = nullptr;
}

} // namespace kst::core
