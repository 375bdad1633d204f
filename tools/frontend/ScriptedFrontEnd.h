// tools/frontend/ScriptedFrontEnd.h — the stand-in for the front-end application in the engine's tests: it
// listens on the loopback address, accepts the engine's connections one at a time and answers each one's
// handshake; the connection it hands out then serves the login and plays the protocol (FrontEndConnection.h).
//
// Thread-safe: no; one thread accepts. Each connection is thread-safe on its own and may outlive the listener.
#pragma once

#include "tools/frontend/FrontEndConnection.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <chrono>
#include <memory>

namespace frontend {

class ScriptedFrontEnd : private base::core::NonCopyable, private base::core::NonMovable {
public:
    /// Listens on 127.0.0.1 at port, 0 for an ephemeral one. IOException "Could not listen on port <port>:
    /// <error>" when the system refuses.
    explicit ScriptedFrontEnd(int port = 0);
    ~ScriptedFrontEnd();

    int getPort() const noexcept { return mPort; }

    /// Accepts one connection and answers its handshake: accepted when refuseText is empty, else refused with
    /// it. Null when no connection came within timeout. A peer that does not complete its handshake within
    /// timeout, or sends something else, throws IOException.
    std::unique_ptr<FrontEndConnection> accept(std::chrono::milliseconds timeout,
                                               const base::core::String& refuseText = {});

private:
    int mListener = -1;
    int mPort = 0;
};

} // namespace frontend
