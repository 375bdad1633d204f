// engine/recording/StreamedDataConnection.h — the connection on which one offline render streams the samples of
// its streaming outputs to the front end: opened by the render's first streaming output, shared by all of them,
// and ended after the render's last output, whatever became of it. The next render opens a connection of its own.
//
// Document thread: the render opens, writes and ends it on the thread that runs the render.
#pragma once

#include "engine/recording/EngineEnding.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <chrono>
#include <optional>

namespace base::core {
class OutputStream;
class Socket;
} // namespace base::core

namespace kst::core {

class StreamedDataConnection {
public:
    virtual ~StreamedDataConnection() = default;

    /// The stream, opened on the first call. Throws IOException with the reason when it cannot be opened; once
    /// opening failed, every later call fails with the same reason without trying again, so that each streaming
    /// output of the render fails alike and the render does not wait on the front end once per output.
    virtual base::core::OutputStream& open() = 0;
    /// Sends what is still buffered, as far as the connection takes it, and ends the connection. Nothing when it
    /// is not open. After a write on the stream failed, nothing more is sent: the close ends it at once.
    virtual void close() noexcept = 0;
};

/// The front end's server on this machine, asked for the service "streamed-data" (request 2, the name twice).
class FrontEndStreamedDataConnection final : public StreamedDataConnection {
public:
    static constexpr const char* SERVICE = "streamed-data";

    /// host and port: those of the engine's own connection to the front end.
    FrontEndStreamedDataConnection(const base::core::String& host, int port);
    ~FrontEndStreamedDataConnection() override;

    /// A send that moves nothing for this long fails: a receiver that stopped reading must not hold the render.
    static constexpr std::chrono::seconds STALL_LIMIT{10};

    /// The reason reads "Could not stream to the front end: " and the socket's or the front end's text. The
    /// engine's ending (EngineEnding) breaks a send that waits on the receiver. Once a write failed, every later
    /// write fails at once with the same reason, as a failed open does.
    base::core::OutputStream& open() override;
    void close() noexcept override;

private:
    class GuardedStream;

    const base::core::String mHost;
    const int mPort;
    base::core::SmartPtr<base::core::Socket> mSocket;
    /// The socket's output stream as the outputs write to it; while the socket is open.
    base::core::SmartPtr<GuardedStream> mStream;
    /// While the socket is open.
    std::optional<EngineEnding::StreamWatch> mWatch;
    /// Set when opening failed.
    base::core::String mFailure;
};

} // namespace kst::core
