// base/core/ServerHandshake.h — the opening request that every connection of the engine to the front end
// carries before its own protocol: a tag, the request kind and either a pair of names or an id, big-endian.
// The front end answers with a status byte: 0 accepts, 1 refuses with a String of explanation, anything else
// is a protocol error. Runs on the connecting thread before any other thread uses the socket.
#pragma once

#include <cstdint>

namespace base::core {

class Socket;
class String;

/// The request for a named service (kind 2). Returns when accepted; throws IOException with the server's text
/// when refused, "Unexpected response from server" on another status, ConnectionClosedException when the
/// server closes before answering, and the socket's IOException when the connection fails.
void sendServerHandshake(Socket& socket, const String& first, const String& second);
/// The request for an engine or project id (kind 3); answers as above.
void sendServerHandshake(Socket& socket, std::int32_t id);

} // namespace base::core
