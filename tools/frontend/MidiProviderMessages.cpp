#include "tools/frontend/MidiProviderMessages.h"

#include <cstdio>
#include <sstream>

namespace frontend {

namespace {

class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : mBytes(bytes) {}

    bool atEnd() const noexcept { return mPosition >= mBytes.size(); }
    bool cutShort() const noexcept { return mPosition > mBytes.size(); }

    int byte() { return mPosition < mBytes.size() ? mBytes[mPosition++] : (++mPosition, 0); }

    std::int32_t int32()
    {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            value |= static_cast<std::uint32_t>(byte()) << shift;
        }
        return static_cast<std::int32_t>(value);
    }

    /// A JSON string of the binary String's characters.
    std::string string()
    {
        const std::int32_t length = int32() & 0x7FFFFFFF;
        std::string text = "\"";
        for (std::int32_t i = 0; i < length && !cutShort(); ++i) {
            const int c = byte();
            if (c == '"' || c == '\\') {
                text += '\\';
                text += static_cast<char>(c);
            } else if (c < 0x20 || c > 0x7E) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                text += escaped;
            } else {
                text += static_cast<char>(c);
            }
        }
        return text + "\"";
    }

private:
    const std::vector<std::uint8_t>& mBytes;
    std::size_t mPosition = 0;
};

const char* boolText(int value) { return value != 0 ? "true" : "false"; }

/// The message's fields after its type; false for a type the engine does not send.
bool describe(int type, Reader& in, std::ostringstream& line)
{
    switch (type) {
    case 1: {
        const std::int32_t input = in.int32();
        const std::int32_t count = in.int32();
        line << ",\"input\":" << input << ",\"count\":" << count << ",\"message\":" << in.int32();
        return true;
    }
    case 2: {
        line << ",\"input\":" << in.int32() << ",\"bytes\":[";
        for (std::int32_t length = in.int32(), i = 0; i < length && !in.cutShort(); ++i) {
            line << (i == 0 ? "" : ",") << in.byte();
        }
        line << ']';
        return true;
    }
    case 3:
    case 4: {
        line << ",\"ports\":[";
        for (std::int32_t count = in.int32(), i = 0; i < count && !in.cutShort(); ++i) {
            const int input = in.byte();
            line << (i == 0 ? "" : ",") << "{\"input\":" << boolText(input) << ",\"name\":" << in.string() << '}';
        }
        line << ']';
        return true;
    }
    case 5: {
        line << ",\"port\":" << in.string();
        line << ",\"input\":" << boolText(in.byte());
        line << ",\"message\":" << in.string();
        return true;
    }
    case 7:
        line << ",\"value\":" << in.int32();
        return true;
    default:
        return false;
    }
}

} // namespace

std::vector<std::string> describeMidiProviderMessages(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::string> lines;
    Reader in(bytes);
    while (!in.atEnd()) {
        const int type = in.byte();
        std::ostringstream line;
        line << "{\"type\":" << type;
        if (!describe(type, in, line)) {
            lines.push_back("{\"error\":\"unknown message type " + std::to_string(type) + "\"}");
            break;
        }
        if (in.cutShort()) {
            lines.push_back("{\"error\":\"message " + std::to_string(type) + " cut short\"}");
            break;
        }
        lines.push_back(line.str() + "}");
    }
    return lines;
}

} // namespace frontend
