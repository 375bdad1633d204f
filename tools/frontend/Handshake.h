// tools/frontend/Handshake.h — the front end's side of the opening request that every engine connection
// carries: read the tag, the request kind and its fields, then answer with the status byte, 0 to accept, or 1
// and an explanation to refuse. Big-endian, on the connection's own streams, before any other protocol.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"

#include <cstdint>

namespace frontend {

/// What the engine asked for: a named service (kind 2, with first and second) or an engine or project id
/// (kind 3, with id).
struct Handshake {
    static constexpr int NAMED_SERVICE = 2;
    static constexpr int ID = 3;

    int kind;
    base::core::String first, second;
    std::int32_t id;
};

/// The request; IOException when the tag or the kind is not one of the handshake, and the stream's own
/// exceptions when it ends or fails.
Handshake readHandshake(base::core::InputStream& input);
/// Accepts when refuseText is empty, else refuses with it; flushes.
void answerHandshake(base::core::OutputStream& output, const base::core::String& refuseText);

} // namespace frontend
