// tools/frontend/Handshake.h — the front end's side of the opening request that every engine connection
// carries: read the tag, the request kind and its fields, then answer with the status byte, 0 to accept, or 1
// and an explanation to refuse. Big-endian, on the connection's own streams, before any other protocol.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"

#include <array>
#include <cstddef>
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

/// What a project connection (kind 3) sends after its accepted handshake and before the login: a mark byte 1,
/// the device's rate rounded to an integer and its buffer size, big-endian.
struct ProjectPreamble {
    static constexpr std::size_t SIZE = 9;

    std::int32_t sampleRate;
    std::int32_t bufferSize;
    /// As the engine wrote them.
    std::array<std::uint8_t, SIZE> bytes;
};

/// The request; IOException when the tag or the kind is not one of the handshake, and the stream's own
/// exceptions when it ends or fails.
Handshake readHandshake(base::core::InputStream& input);
/// IOException "Not a project preamble: mark 0x.." when the first byte is not 1; the stream's own exceptions when
/// it ends or fails.
ProjectPreamble readProjectPreamble(base::core::InputStream& input);
/// Accepts when refuseText is empty, else refuses with it; flushes.
void answerHandshake(base::core::OutputStream& output, const base::core::String& refuseText);

} // namespace frontend
