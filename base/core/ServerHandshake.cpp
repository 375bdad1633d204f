/*
 * Both overloads go through exchange, which takes the kind byte and a callback for the body, then
 * blocks until the status byte arrives. A normal return means accepted; a refusal or an unknown
 * status becomes an IOException, so callers have no result to check.
 */
#include "base/core/ServerHandshake.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/Socket.h"
#include "base/core/String.h"

namespace base::core {

namespace {

constexpr std::int32_t HANDSHAKE_TAG = 0x6962E344;
constexpr std::uint8_t NAMED_SERVICE_REQUEST = 2;
constexpr std::uint8_t ID_REQUEST = 3;

enum Status { ACCEPTED = 0, REFUSED = 1 };

/// Writes the tag, the kind and what writeBody adds, flushes and reads the answer.
template <typename WriteBody>
void exchange(Socket& socket, std::uint8_t requestKind, WriteBody writeBody)
{
    const SmartPtr<OutputStream> out = socket.getOutputStream();
    const SmartPtr<InputStream> in = socket.getInputStream();
    out->writeInt32(HANDSHAKE_TAG);
    out->write(requestKind);
    writeBody(*out);
    // The answer is read next, so request bytes still held in a buffer would leave both ends
    // waiting.
    out->flush();
    switch (in->readByte()) {
    case ACCEPTED:
        return;
    case REFUSED:
        // The explanation is read only here, as the other statuses are taken to carry no text.
        throw IOException(in->readString());
    default:
        throw IOException("Unexpected response from server");
    }
}

} // namespace

void sendServerHandshake(Socket& socket, const String& first, const String& second)
{
    exchange(socket, NAMED_SERVICE_REQUEST, [&](OutputStream& out) {
        out.writeString(first);
        out.writeString(second);
    });
}

void sendServerHandshake(Socket& socket, std::int32_t id)
{
    exchange(socket, ID_REQUEST, [&](OutputStream& out) { out.writeInt32(id); });
}

} // namespace base::core
