/*
 * Pins down how each text encoding turns characters into bytes and back. Valid text is compared
 * with what iconv produces, while tables of hand-written bytes fix the results for lone
 * surrogates, overlong UTF-8, values past U+10FFFF and refused input. Small helpers collect
 * encoder output as byte strings and decode byte strings into Strings. The later tests decode from
 * an input stream and check where reading stops, what it consumes and what a cut-off character
 * does.
 */
#include "base/core/TextEncoding.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/StdStringOutputStream.h"
#include "base/core/String.h"

#include "base/core/tests/TextSupport.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace base::core {
namespace {

using tests::fromUnits;
using tests::messageOf;
using tests::units;

using namespace std::string_literals;

/// glibc's converter as the reference for valid text; the input is UTF-32 in host (little-endian) order.
std::string referenceEncode(const char* encodingName, const std::u32string& text)
{
    // The target comes first, the source second. Callers name the byte order, as in UTF-16LE,
    // because glibc puts a byte order mark in front of plain UTF-16 and the comparison would fail.
    const iconv_t converter = iconv_open(encodingName, "UTF-32LE");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert to ") + encodingName);
    }
    std::string input(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char32_t));
    // None of the encodings tested here needs more than four bytes per character, which is what
    // each UTF-32 input unit takes, so the output fits.
    std::string output(input.size() + 4, '\0');
    char* inputCursor = input.data();
    std::size_t inputLeft = input.size();
    char* outputCursor = output.data();
    std::size_t outputLeft = output.size();
    // iconv moves both cursors and lowers both counts, so outputLeft ends up as the unused part of
    // the buffer. For U+00E9 to UTF-8 the buffer has 8 bytes, 6 stay unused, and the resize below
    // leaves 2.
    const std::size_t converted = iconv(converter, &inputCursor, &inputLeft, &outputCursor, &outputLeft);
    // Closed before the result is checked, so that the throw below does not leak the converter.
    iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1)) {
        throw std::runtime_error(std::string("iconv rejected the text for ") + encodingName);
    }
    output.resize(output.size() - outputLeft);
    return output;
}

// Exceptions from the encoding pass through to the caller, which the ASCII test relies on.
std::string encodeString(const TextEncoding& encoding, const String& text)
{
    std::string bytes;
    StdStringOutputStream out(bytes);
    encoding.encode(text, out);
    return bytes;
}

// The text goes in as a C string without a length, so it must not contain a zero character.
std::string encodeUtf8Text(const TextEncoding& encoding, const std::string& utf8)
{
    std::string bytes;
    StdStringOutputStream out(bytes);
    encoding.encode(utf8.c_str(), out);
    return bytes;
}

// The result is empty when the encoding writes nothing, as UTF-8 does for 0x110000.
std::string encodeCharacter(const TextEncoding& encoding, char32_t character)
{
    std::string bytes;
    StdStringOutputStream out(bytes);
    encoding.encodeChar(character, out);
    return bytes;
}

// The length is passed along, so the bytes may include zeros, as UTF-16 and UTF-32 text usually
// does.
String decodeString(const TextEncoding& encoding, const std::string& bytes)
{
    return String(bytes.data(), static_cast<int>(bytes.size()), encoding);
}

// Four paths have to agree with iconv for each pair of encoding and text: encoding a String,
// encoding UTF-8, decoding through the String constructor, and reading a stream to its end.
TEST(TextEncodingTest, ValidTextRoundTripsThroughEveryEncoding)
{
    // The table below stores references, so this encoding needs a named object that outlives it.
    const UTF32Encoding utf32BigEndian(false);
    struct Encoding {
        const char* name;
        const TextEncoding& encoding;
        // The first value the encoding cannot hold: 0x100 for ISO-8859-1 admits U+00FF and
        // excludes U+0100.
        char32_t limit;
    };
    const Encoding encodings[] = {
        {"ASCII", TextEncoding::ASCII, 0x80},          {"ISO-8859-1", TextEncoding::LATIN1, 0x100},
        {"UTF-8", TextEncoding::UTF8, 0x110000},       {"UTF-16LE", TextEncoding::UTF16_LE, 0x110000},
        {"UTF-16BE", TextEncoding::UTF16_BE, 0x110000}, {"UTF-32LE", TextEncoding::UTF32_LE, 0x110000},
        {"UTF-32BE", utf32BigEndian, 0x110000},
    };
    // The characters sit at the edges of the encoded lengths: U+007F and U+0080 around one and two
    // UTF-8 bytes, U+07FF and U+0800 around two and three, U+10000 as the first with four bytes or
    // a UTF-16 pair. U+D7FF and U+E000 enclose the surrogates.
    const std::u32string texts[] = {
        U"Hello, world!\t~\x7F",
        U"caf\u00E9 \u0080\u00A0\u00FF",
        U"\u0100\u07FF\u0800\u20AC \u65E5\u672C\uD7FF\uE000\uFFFD",
        U"\U00010000\U0001F600 \U0001D11E\U0010FFFF",
    };
    for (const Encoding& target : encodings) {
        for (const std::u32string& text : texts) {
            // Judges a text by its highest character: the second one peaks at U+00FF, so it runs
            // for ISO-8859-1 but not for ASCII. The texts must not be empty, since the maximum is
            // dereferenced.
            if (*std::max_element(text.begin(), text.end()) >= target.limit) {
                continue;
            }
            SCOPED_TRACE(std::string(target.name) + ": " + referenceEncode("UTF-8", text));
            const std::string expected = referenceEncode(target.name, text);

            EXPECT_EQ(encodeString(target.encoding, fromUnits(text)), expected);
            EXPECT_EQ(encodeUtf8Text(target.encoding, referenceEncode("UTF-8", text)), expected);
            EXPECT_EQ(units(decodeString(target.encoding, expected)), text);
            MemoryInputStream in(expected.data(), expected.size(), &target.encoding);
            EXPECT_EQ(units(target.encoding.readChars(in, -1)), text);
        }
    }
}

// Covers characters for which encodings differ in strictness: ISO-8859-1 substitutes a question
// mark, UTF-8 drops values beyond Unicode, and UTF-32 writes them unchanged. For the UTF-16 rows,
// 0x1F600 - 0x10000 = 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
// 0xDE00.
TEST(TextEncodingTest, EncodesCharactersAsThisSystemDefinesThem)
{
    const UTF32Encoding utf32BigEndian(false);
    struct Case {
        const TextEncoding& encoding;
        char32_t character;
        // The s suffix on the literals keeps embedded zeros; without it the row starting with \x00
        // would become an empty string.
        std::string bytes;
    };
    const Case cases[] = {
        {TextEncoding::UTF8, U'A', "A"s},
        {TextEncoding::UTF8, 0xE9, "\xC3\xA9"s},
        {TextEncoding::UTF8, 0x20AC, "\xE2\x82\xAC"s},
        {TextEncoding::UTF8, 0x1F600, "\xF0\x9F\x98\x80"s},
        // Surrogate code points are written like any other three-byte character.
        {TextEncoding::UTF8, 0xD800, "\xED\xA0\x80"s},
        {TextEncoding::UTF8, 0xDFFF, "\xED\xBF\xBF"s},
        // Beyond Unicode nothing is written.
        {TextEncoding::UTF8, 0x110000, ""s},
        {TextEncoding::UTF8, 0xFFFFFFFF, ""s},
        {TextEncoding::LATIN1, 0xFF, "\xFF"s},
        {TextEncoding::LATIN1, 0x100, "?"s},
        {TextEncoding::LATIN1, 0x20AC, "?"s},
        {TextEncoding::UTF16_BE, 0x1F600, "\xD8\x3D\xDE\x00"s},
        {TextEncoding::UTF16_LE, 0x1F600, "\x3D\xD8\x00\xDE"s},
        {TextEncoding::UTF16_BE, 0xDC00, "\xDC\x00"s},
        {TextEncoding::UTF32_LE, 0x110000, "\x00\x00\x11\x00"s},
        {utf32BigEndian, 0x1F600, "\x00\x01\xF6\x00"s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeCharacter(c.encoding, c.character), c.bytes) << std::hex << "U+" << static_cast<std::uint32_t>(c.character);
    }
}

TEST(TextEncodingTest, AsciiRejectsCharactersFromU0080)
{
    EXPECT_EQ(messageOf<TextEncodingException>([] { encodeString(TextEncoding::ASCII, String("caf\u00E9")); }),
              "Character '\u00E9' cannot be encoded in ASCII format");
    // Catches the failure as an IOException, so code that handles only that type also sees it.
    EXPECT_EQ(messageOf<IOException>([] { encodeCharacter(TextEncoding::ASCII, 0x80); }),
              "Character '\u0080' cannot be encoded in ASCII format");
}

TEST(TextEncodingTest, DecodesBytesAsThisSystemDefinesThem)
{
    const UTF32Encoding utf32BigEndian(false);
    struct Case {
        const TextEncoding& encoding;
        std::string bytes;
        std::u32string characters;
        // The expected exception message, or null when decoding succeeds; characters is compared
        // only in the null case.
        const char* error;
    };
    const Case cases[] = {
        {TextEncoding::UTF8, "\xC3\x28"s, U"", "Invalid UTF8 encoding"},
        {TextEncoding::UTF8, "\x80"s, U"", "Invalid UTF8 encoding"},
        {TextEncoding::UTF8, "\xFF"s, U"", "Invalid UTF8 encoding"},
        {TextEncoding::UTF8, "\xF8\x88\x80\x80\x80"s, U"", "Invalid UTF8 encoding"},
        {TextEncoding::UTF8, "\xE2\x28\xA1"s, U"", "Invalid UTF8 encoding"},
        {TextEncoding::UTF8, "\xF0\x9F\x28\x80"s, U"", "Invalid UTF8 encoding"},
        {TextEncoding::UTF8, "a\xE2\x82"s, U"", "Unexpected end of string"},
        {TextEncoding::UTF8, "\xC3"s, U"", "Unexpected end of string"},
        {TextEncoding::UTF8, "\xF0\x9F\x98"s, U"", "Unexpected end of string"},
        // Both continuation bytes are read before either is checked.
        {TextEncoding::UTF8, "\xE2\x28"s, U"", "Unexpected end of string"},
        // Overlong forms, surrogates and values up to 0x1FFFFF are taken as they are.
        {TextEncoding::UTF8, "\xC1\x81"s, U"A", nullptr},
        {TextEncoding::UTF8, "\xED\xA0\x80"s, {0xD800}, nullptr},
        {TextEncoding::UTF8, "\xF4\x90\x80\x80"s, {0x110000}, nullptr},
        {TextEncoding::UTF8, "\xF7\xBF\xBF\xBF"s, {0x1FFFFF}, nullptr},
        {TextEncoding::ASCII, "\xFF"s, U"", "Invalid ASCII byte: ff"},
        {TextEncoding::ASCII, "ok\x80"s, U"", "Invalid ASCII byte: 80"},
        {TextEncoding::LATIN1, "\xC3\x28\xFF"s, U"\u00C3(\u00FF", nullptr},
        // An unpaired high surrogate comes back together with the unit after it, which is not pushed back.
        {TextEncoding::UTF16_BE, "\xD8\x3D\x00\x41"s, {0xD83D, 0x41}, nullptr},
        {TextEncoding::UTF16_BE, "\xD8\x3D\xD8\x3D\xDE\x00"s, {0xD83D, 0xD83D, 0xDE00}, nullptr},
        {TextEncoding::UTF16_LE, "A\x00\x3D\xD8"s, {0x41, 0xD83D}, nullptr},
        {TextEncoding::UTF16_BE, "\xDC\x00\x00\x41"s, {0xDC00, 0x41}, nullptr},
        {TextEncoding::UTF32_LE, "\x00\x00\x11\x00"s, {0x110000}, nullptr},
        {utf32BigEndian, "\xFF\xFF\xFF\xFF"s, {0xFFFFFFFF}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        if (c.error) {
            // If nothing is thrown, messageOf returns "(no exception)", so a missing failure shows
            // up as a mismatch.
            EXPECT_EQ(messageOf<TextDecodingException>([&] { decodeString(c.encoding, c.bytes); }), c.error);
        } else {
            EXPECT_EQ(units(decodeString(c.encoding, c.bytes)), c.characters);
        }
    }
}

// One call consumes all four bytes and delivers both units, so callers of decodeChar must honour
// count; taking only the first character would lose the A.
TEST(TextEncodingTest, UnpairedHighSurrogateDecodesToTwoCharactersAtOnce)
{
    const std::string bytes = "\xD8\x3D\x00\x41"s;
    MemoryInputStream in(bytes.data(), bytes.size());
    const DecodedChars decoded = TextEncoding::UTF16_BE.decodeChar(in);
    EXPECT_EQ(decoded.count, 2);
    EXPECT_EQ(decoded.characters[0], char32_t{0xD83D});
    EXPECT_EQ(decoded.characters[1], U'A');
    EXPECT_EQ(in.available(), 0u);
}

TEST(TextEncodingTest, ReadUntilStopsAtTheDelimiterZeroOrLimit)
{
    const std::string bytes = "ab\ncd"s;
    MemoryInputStream lines(bytes.data(), bytes.size());
    EXPECT_EQ(units(TextEncoding::UTF8.readUntil(lines, U'\n', -1)), U"ab");
    EXPECT_EQ(units(TextEncoding::UTF8.readUntil(lines, U'\n', -1)), U"cd");
    // The newline was consumed without being returned, and the end of the stream closed the second
    // line, so nothing is left.
    EXPECT_TRUE(TextEncoding::UTF8.readUntil(lines, U'\n', -1).isEmpty());

    const std::string zeroAndLimit = "a\0bcd"s;
    MemoryInputStream in(zeroAndLimit.data(), zeroAndLimit.size());
    EXPECT_EQ(units(TextEncoding::UTF8.readUntil(in, U'\n', -1)), U"a");
    EXPECT_TRUE(TextEncoding::UTF8.readUntil(in, U'\n', 0).isEmpty());
    // Only -1 means no limit here; -5 reads nothing, just like 0.
    EXPECT_TRUE(TextEncoding::UTF8.readUntil(in, U'\n', -5).isEmpty());
    // Of the five bytes, the first call took the a and the zero that ended it, leaving b, c and d.
    EXPECT_EQ(in.available(), 3u);
    EXPECT_EQ(units(TextEncoding::UTF8.readUntil(in, U'\n', 2)), U"bc");
    EXPECT_EQ(units(TextEncoding::UTF8.readUntil(in, U'\n', 2)), U"d");
}

// Zeros are skipped and do not count: asking for 3 characters reads a, 0, b, 0, c and leaves d and
// e for the next call. A count of 0 or -2 consumes nothing, while -1 reads to the end.
TEST(TextEncodingTest, ReadCharsCountsOnlyStoredCharacters)
{
    const std::string bytes = "a\0b\0cde"s;
    MemoryInputStream in(bytes.data(), bytes.size());
    EXPECT_TRUE(TextEncoding::UTF8.readChars(in, 0).isEmpty());
    EXPECT_TRUE(TextEncoding::UTF8.readChars(in, -2).isEmpty());
    EXPECT_EQ(in.available(), bytes.size());
    EXPECT_EQ(units(TextEncoding::UTF8.readChars(in, 3)), U"abc");
    EXPECT_EQ(units(TextEncoding::UTF8.readChars(in, 10)), U"de");
    EXPECT_TRUE(TextEncoding::UTF8.readChars(in, -1).isEmpty());
}

TEST(TextEncodingTest, ReadCharsCollectsMoreThanOneBlock)
{
    std::u32string text;
    for (int index = 0; index < 10000; ++index) {
        // The highest value is 0x4E00 + 9999 = 0x750F, below the surrogates, so each character
        // takes one UTF-16 unit and the input is 20,000 bytes.
        text.push_back(static_cast<char32_t>(0x4E00 + index));
    }
    const std::string bytes = referenceEncode("UTF-16BE", text);
    MemoryInputStream in(bytes.data(), bytes.size());
    EXPECT_EQ(units(TextEncoding::UTF16_BE.readChars(in, -1)), text);
}

// A partial UTF-16 or UTF-32 unit at the end of the stream quietly ends the text, and D8 3D DE
// still yields the lone 0xD83D. A cut-off UTF-8 sequence throws instead, and the a decoded before
// it is not returned.
TEST(TextEncodingTest, ReadCharsEndsAtTruncatedUnitsButNotInsideUtf8)
{
    const UTF32Encoding utf32BigEndian(false);
    struct Case {
        const TextEncoding& encoding;
        std::string bytes;
        std::u32string characters;
    };
    const Case cases[] = {
        {TextEncoding::UTF16_LE, "A\x00\x42"s, U"A"},
        {TextEncoding::UTF16_BE, "\xD8\x3D\xDE"s, {0xD83D}},
        {TextEncoding::UTF32_LE, "A\x00\x00\x00\x42\x00"s, U"A"},
        {utf32BigEndian, "\x00\x00\x00\x41\x00\x00\x00"s, U"A"},
    };
    for (const Case& c : cases) {
        MemoryInputStream in(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(units(c.encoding.readChars(in, -1)), c.characters) << testing::PrintToString(c.bytes);
    }

    const std::string truncatedUtf8 = "a\xE2\x82"s;
    MemoryInputStream in(truncatedUtf8.data(), truncatedUtf8.size());
    EXPECT_EQ(messageOf<TextDecodingException>([&] { TextEncoding::UTF8.readChars(in, -1); }),
              "Unexpected end of string");
}

TEST(TextEncodingTest, ReportsUnitSizes)
{
    const UTF32Encoding utf32BigEndian(false);
    // Zero bytes inside a wider unit do not end the text.
    const char narrow[] = "abc";
    // On a little-endian host the bytes are 41 00 00 42 43 00, so a search for two zero bytes at
    // any offset would stop after the first one. The length must come from whole zero units: 3 * 2
    // = 6. The big-endian rows can share the arrays, as a zero unit looks the same in either
    // order.
    const char16_t wide16[] = {0x0041, 0x4200, 0x0043, 0};
    const char32_t wide32[] = {0x00000041, 0x00420000, 0};
    struct Case {
        const TextEncoding& encoding;
        const void* text;
        std::size_t byteLength;
        int minBytesPerChar;
    };
    const Case cases[] = {
        {TextEncoding::ASCII, narrow, 3, 1},     {TextEncoding::UTF8, narrow, 3, 1},
        {TextEncoding::LATIN1, narrow, 3, 1},    {TextEncoding::UTF16_LE, wide16, 6, 2},
        {TextEncoding::UTF16_BE, wide16, 6, 2},  {TextEncoding::UTF32_LE, wide32, 8, 4},
        {utf32BigEndian, wide32, 8, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encoding.getByteLength(c.text), c.byteLength);
        EXPECT_EQ(c.encoding.getMinBytesPerChar(), c.minBytesPerChar);
    }
}

} // namespace
} // namespace base::core
