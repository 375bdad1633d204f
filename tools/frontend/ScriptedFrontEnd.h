// tools/frontend/ScriptedFrontEnd.h — the stand-in for the front-end application in the engine's tests: it
// listens on the loopback addresses (127.0.0.1 and, where the system has it, ::1, at one port, since the engine
// connects to whichever "localhost" resolves to first), accepts the engine's connections one at a time and answers
// each one's handshake; the connection it hands out then serves the login and plays the protocol
// (FrontEndConnection.h), or stays raw for connections of other protocols.
//
// Thread-safe: no; one thread accepts. Each connection is thread-safe on its own and may outlive the listener.
#pragma once

#include "tools/frontend/FrontEndConnection.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace frontend {

/// A connection whose handshake was answered, before any protocol: the socket, the request and its bytes as sent.
struct AcceptedPeer {
    base::core::SmartPtr<PeerSocket> socket;
    Handshake handshake;
    std::vector<std::uint8_t> handshakeBytes;
};

/// A handshake's answer, chosen from its request: the empty String accepts, any other text refuses with it.
using HandshakeAnswer = std::function<base::core::String(const Handshake& request)>;

class ScriptedFrontEnd : private base::core::NonCopyable, private base::core::NonMovable {
public:
    /// Listens on 127.0.0.1 at port, 0 for an ephemeral one, and on ::1 at the same port when the system has
    /// IPv6. IOException "Could not listen on port <port>: <error>" when the system refuses 127.0.0.1.
    explicit ScriptedFrontEnd(int port = 0);
    ~ScriptedFrontEnd();

    int getPort() const noexcept { return mPort; }

    /// Accepts one connection and answers its handshake as accept does, leaving the socket to the caller.
    std::optional<AcceptedPeer> acceptPeer(std::chrono::milliseconds timeout,
                                           const base::core::String& refuseText = {});
    /// The same, answering as answer decides once the request has been read.
    std::optional<AcceptedPeer> acceptPeer(std::chrono::milliseconds timeout, const HandshakeAnswer& answer);

    /// Accepts one connection, reads its handshake and closes it without an answer, as a front end that goes
    /// away does. Nothing when no connection came within timeout; IOException as for acceptPeer.
    std::optional<Handshake> acceptAndHangUp(std::chrono::milliseconds timeout);

    /// Accepts one connection and answers its handshake: accepted when refuseText is empty, else refused with
    /// it. Null when no connection came within timeout. A peer that does not complete its handshake within
    /// timeout, or sends something else, throws IOException.
    std::unique_ptr<FrontEndConnection> accept(std::chrono::milliseconds timeout,
                                               const base::core::String& refuseText = {});

private:
    /// A connection with its handshake read and not answered yet.
    std::optional<AcceptedPeer> acceptUnanswered(std::chrono::milliseconds timeout);

    /// The IPv4 listener, then the IPv6 one when there is one.
    std::vector<int> mListeners;
    int mPort = 0;
};

} // namespace frontend
