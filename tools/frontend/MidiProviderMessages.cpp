/*
 * Translates both directions of the MIDI provider's connection. Bytes from the engine go through a
 * Reader, and describe turns each message into a line of JSON; script text goes through
 * ScriptParser, which encodes each step into the bytes to send. Both classes keep a position in a
 * buffer that they only refer to, so the buffer must outlive them. They treat errors differently:
 * a bad message ends the list with an error line, while a bad script throws.
 */
#include "tools/frontend/MidiProviderMessages.h"

#include "base/core/Exception.h"

#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace frontend {

namespace {

// Reading past the end is no error at once: it yields zeros and still moves the position on. The
// decoding code can thus read a whole message without checks and ask cutShort once afterwards.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : mBytes(bytes) {}

    // True at the exact end and beyond it, whereas cutShort is true only once a byte was asked for
    // that was not there.
    bool atEnd() const noexcept { return mPosition >= mBytes.size(); }
    bool cutShort() const noexcept { return mPosition > mBytes.size(); }

    int byte() { return mPosition < mBytes.size() ? mBytes[mPosition++] : (++mPosition, 0); }

    // Least significant byte first: 80 BB 00 00 gives 48000.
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
        // The top bit is masked off, so the length cannot be negative: 0x80000003 reads as 3.
        const std::int32_t length = int32() & 0x7FFFFFFF;
        std::string text = "\"";
        // The cutShort test keeps a huge length in damaged input from running on far past the end.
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
        // The length is read here, after the input number, as the message has them in that order.
        // A negative length gives an empty array.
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
            // Read before the line is extended, because the flag byte comes ahead of the name.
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
    // A message carries no overall length, so one of an unknown type cannot be skipped and the
    // caller has to stop.
    default:
        return false;
    }
}

/// The script's small JSON: arrays, the objects of one member the script uses, strings, numbers, true and false.
class ScriptParser {
public:
    explicit ScriptParser(const std::string& json) : mJson(json) {}

    // A comma is required before each step but the first, so "[[1],]" fails: after the comma a
    // step must follow.
    std::vector<MidiProviderScriptStep> script()
    {
        std::vector<MidiProviderScriptStep> steps;
        expect('[');
        while (!consume(']')) {
            if (!steps.empty()) {
                expect(',');
            }
            steps.push_back(step());
        }
        skipSpace();
        if (mPosition != mJson.size()) {
            fail("text after the script");
        }
        return steps;
    }

private:
    // A wait object fills only waitFor and leaves bytes empty; a message array does the reverse.
    MidiProviderScriptStep step()
    {
        MidiProviderScriptStep step;
        if (consume('{')) {
            if (key() != "wait") {
                fail("a step object other than {\"wait\":…}");
            }
            step.waitFor = string();
            expect('}');
            return step;
        }
        expect('[');
        // The type takes one byte, unlike a plain number later in the array, which takes four:
        // [7,5] becomes 07 05 00 00 00. An empty array fails here for want of a number.
        step.bytes.push_back(static_cast<std::uint8_t>(number()));
        while (!consume(']')) {
            expect(',');
            field(step.bytes);
        }
        return step;
    }

    // The first character decides the encoding, and a plain number is what remains when nothing
    // else matches.
    void field(std::vector<std::uint8_t>& bytes)
    {
        skipSpace();
        if (peek() == '"') {
            const std::string text = string();
            // The length goes ahead of the characters: "ab" becomes 02 00 00 00 61 62.
            int32(bytes, static_cast<std::int32_t>(text.size()));
            bytes.insert(bytes.end(), text.begin(), text.end());
        } else if (word("true")) {
            bytes.push_back(1);
        } else if (word("false")) {
            bytes.push_back(0);
        } else if (consume('{')) {
            const std::string kind = key();
            if (kind == "byte") {
                bytes.push_back(static_cast<std::uint8_t>(number()));
            } else if (kind == "single") {
                // The bits of the float are sent as an int32, so 1.0 becomes 00 00 80 3F.
                int32(bytes, std::bit_cast<std::int32_t>(static_cast<float>(number())));
            } else if (kind == "bytes") {
                // These bytes go out without a length in front; a script that needs one writes it
                // as a field of its own.
                expect('[');
                for (bool first = true; !consume(']'); first = false) {
                    if (!first) {
                        expect(',');
                    }
                    bytes.push_back(static_cast<std::uint8_t>(number()));
                }
            } else {
                fail("an unknown field kind");
            }
            expect('}');
        } else {
            // Going through int64 lets a script write unsigned values too: 4294967295 and -1 both
            // give FF FF FF FF. A fraction is dropped.
            int32(bytes, static_cast<std::int32_t>(static_cast<std::int64_t>(number())));
        }
    }

    // Least significant byte first, the order in which Reader::int32 reads.
    static void int32(std::vector<std::uint8_t>& bytes, std::int32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
        }
    }

    std::string key()
    {
        std::string name = string();
        expect(':');
        return name;
    }

    std::string string()
    {
        expect('"');
        std::string text;
        while (mPosition < mJson.size() && mJson[mPosition] != '"') {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // string.
            if (mJson[mPosition] == '\\' && mPosition + 1 < mJson.size()) {
                ++mPosition;
            }
            text.push_back(mJson[mPosition++]);
        }
        expect('"');
        return text;
    }

    double number()
    {
        skipSpace();
        // strtod stops at the first character that is no part of a number, at the latest at the
        // terminator that c_str guarantees. It leaves end at start when it finds no number.
        const char* start = mJson.c_str() + mPosition;
        char* end = nullptr;
        const double value = std::strtod(start, &end);
        if (end == start) {
            fail("a number");
        }
        mPosition += static_cast<std::size_t>(end - start);
        return value;
    }

    // Moves on only after a match, so field can try one word after another from the same place.
    bool word(const char* text)
    {
        skipSpace();
        const std::string_view expected(text);
        if (mJson.compare(mPosition, expected.size(), expected) != 0) {
            return false;
        }
        mPosition += expected.size();
        return true;
    }

    // The null character stands for the end of the text, so callers need no bounds check of their
    // own.
    char peek() const { return mPosition < mJson.size() ? mJson[mPosition] : '\0'; }

    // White space is skipped even when the character does not match; the position otherwise stays,
    // which lets callers try alternatives.
    bool consume(char c)
    {
        skipSpace();
        if (peek() != c) {
            return false;
        }
        ++mPosition;
        return true;
    }

    void expect(char c)
    {
        if (!consume(c)) {
            fail(std::string("'") + c + "'");
        }
    }

    void skipSpace()
    {
        // isspace is undefined for negative values other than EOF, hence the cast for characters
        // above 127.
        while (mPosition < mJson.size() && std::isspace(static_cast<unsigned char>(mJson[mPosition]))) {
            ++mPosition;
        }
    }

    [[noreturn]] void fail(const std::string& expected) const
    {
        throw base::core::IOException(base::core::String(
            ("MIDI provider script: expected " + expected + " at offset " + std::to_string(mPosition)).c_str()));
    }

    const std::string& mJson;
    std::size_t mPosition = 0;
};

} // namespace

std::vector<MidiProviderScriptStep> readMidiProviderScript(const std::string& json)
{
    return ScriptParser(json).script();
}

// Each pass takes one type byte and the fields that belong to it. Complete messages ahead of a bad
// one are kept.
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
        // Tested before the line is stored, so fields filled up with zeros are not reported as
        // data: 07 05 00 gives only the error "message 7 cut short".
        if (in.cutShort()) {
            lines.push_back("{\"error\":\"message " + std::to_string(type) + " cut short\"}");
            break;
        }
        lines.push_back(line.str() + "}");
    }
    return lines;
}

} // namespace frontend
