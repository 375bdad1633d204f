/*
 * Reads the request that opens an engine connection and writes the one answer it gets, with no
 * state kept between calls. The caller runs readHandshake first, then answerHandshake, and on an
 * accepted project connection readProjectPreamble after that. Input that does not fit throws
 * before any answer is written.
 */
#include "tools/frontend/Handshake.h"

#include "base/core/Exception.h"

#include <cstdio>

namespace frontend {

namespace {

constexpr std::int32_t TAG = 0x6962E344;
constexpr std::uint8_t ACCEPTED = 0;
constexpr std::uint8_t REFUSED = 1;
constexpr std::uint8_t PROJECT_MARK = 1;

// The value is printed as unsigned hexadecimal, so a tag with its top bit set shows its bits and
// no minus sign.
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
    // The fields that the kind does not carry stay empty or 0.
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

ProjectPreamble readProjectPreamble(base::core::InputStream& input)
{
    ProjectPreamble preamble{};
    input.readFully(preamble.bytes.data(), preamble.bytes.size());
    if (preamble.bytes[0] != PROJECT_MARK) {
        char text[48];
        std::snprintf(text, sizeof text, "Not a project preamble: mark 0x%X", preamble.bytes[0]);
        throw base::core::IOException(text);
    }
    // Bytes 00 00 BB 80 give 48000. Each byte is widened to unsigned first, as a shift by 24 could
    // otherwise reach the sign bit of an int.
    const auto bigEndian = [&preamble](std::size_t at) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(preamble.bytes[at]) << 24 |
                                         static_cast<std::uint32_t>(preamble.bytes[at + 1]) << 16 |
                                         static_cast<std::uint32_t>(preamble.bytes[at + 2]) << 8 |
                                         static_cast<std::uint32_t>(preamble.bytes[at + 3]));
    };
    preamble.sampleRate = bigEndian(1);
    preamble.bufferSize = bigEndian(5);
    return preamble;
}

void answerHandshake(base::core::OutputStream& output, const base::core::String& refuseText)
{
    // Empty text is the sign to accept, so a refusal needs some text.
    if (refuseText.length() == 0) {
        output.write(ACCEPTED);
    } else {
        output.write(REFUSED);
        output.writeString(refuseText);
    }
    output.flush();
}

} // namespace frontend
