// engine/process/EngineServerConnection.h — the project connection: a model connection to the front end that
// opens, right after its accepted request-3 handshake, with a preamble the front end reads before the login: one
// byte 1 that marks a project connection, then the audio device's sample rate rounded to an integer and its
// buffer size, both big-endian int32. The preamble is written once per connection.
#pragma once

#include "orrery/client/RemoteServerConnection.h"

#include <cstdint>

namespace kst::core {

class EngineServerConnection final : public orrery::client::RemoteServerConnection {
public:
    static constexpr std::uint8_t PROJECT_CONNECTION_MARK = 1;

    /// Writes the preamble on the socket, flushes it, then opens the streams. IOException "Invalid sample rate"
    /// for a rate that does not round into a positive int32, before anything is written; the socket's
    /// IOException when writing fails.
    static base::core::SmartPtr<EngineServerConnection> create(base::core::SmartPtr<base::core::Socket> socket,
                                                               double sampleRate, std::int32_t bufferSize);
    ~EngineServerConnection() override;

private:
    explicit EngineServerConnection(base::core::SmartPtr<base::core::Socket> socket);
};

} // namespace kst::core
