#include "tools/frontend/Handshake.h"

#include "base/core/Exception.h"

#include <cstdio>

namespace frontend {

namespace {

constexpr std::int32_t TAG = 0x6962E344;
constexpr std::uint8_t ACCEPTED = 0;
constexpr std::uint8_t REFUSED = 1;

base::core::IOException notAHandshake(const char* what, unsigned value)
{
    char text[80];
    std::snprintf(text, sizeof text, "Not a server handshake: %s 0x%X", what, value);
    return base::core::IOException(text);
}

} // namespace

Handshake readHandshake(base::core::InputStream& input)
{
    const std::int32_t tag = input.readInt32BE();
    if (tag != TAG) {
        throw notAHandshake("tag", static_cast<unsigned>(tag));
    }
    Handshake handshake{input.readByte(), {}, {}, 0};
    switch (handshake.kind) {
    case Handshake::NAMED_SERVICE:
        handshake.first = input.readString();
        handshake.second = input.readString();
        break;
    case Handshake::ID:
        handshake.id = input.readInt32BE();
        break;
    default:
        throw notAHandshake("request kind", static_cast<unsigned>(handshake.kind));
    }
    return handshake;
}

void answerHandshake(base::core::OutputStream& output, const base::core::String& refuseText)
{
    if (refuseText.length() == 0) {
        output.write(ACCEPTED);
    } else {
        output.write(REFUSED);
        output.writeString(refuseText);
    }
    output.flush();
}

} // namespace frontend
