/*
 * Converts between characters and the bytes of streams. Each encoding supplies the step for one
 * character, encodeChar and decodeChar, and the shared encode, readChars and readUntil of
 * TextEncoding loop over these steps. The reading loops gather characters in a CharacterCollector
 * and take EOSException from decodeChar as the normal end of the text, so a decoder must throw
 * something else for data cut off where that is an error. The encoding objects are built at
 * compile time, never destroyed, and reached through the static references.
 */
#include "base/core/TextEncoding.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/Utf8Sequence.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace base::core {

namespace {

/// Holds an encoding whose destructor never runs: an encoding object destroyed at exit would send a later
/// destructor's text to a pure virtual call.
template <typename Encoding>
union Immortal {
    template <typename... Args>
    constexpr explicit Immortal(Args... args) : mEncoding(args...)
    {
    }
    // A union does not destroy its members itself, so this empty body leaves mEncoding alive.
    constexpr ~Immortal() {}

    Encoding mEncoding;
};

// constinit makes the compiler reject an instance that would need code at startup. Static
// initialisers elsewhere, such as those building the process streams before main(), can therefore
// use the encodings whatever the order of initialisation.
constinit const Immortal<UTF8Encoding> UTF8_INSTANCE;
constinit const Immortal<ASCIIEncoding> ASCII_INSTANCE;
constinit const Immortal<Latin1Encoding> LATIN1_INSTANCE;
constinit const Immortal<UTF16Encoding> UTF16_LE_INSTANCE(true);
constinit const Immortal<UTF16Encoding> UTF16_BE_INSTANCE(false);
constinit const Immortal<UTF32Encoding> UTF32_LE_INSTANCE(true);

} // namespace

constinit const UTF8Encoding& TextEncoding::UTF8 = UTF8_INSTANCE.mEncoding;
constinit const ASCIIEncoding& TextEncoding::ASCII = ASCII_INSTANCE.mEncoding;
constinit const Latin1Encoding& TextEncoding::LATIN1 = LATIN1_INSTANCE.mEncoding;
constinit const UTF16Encoding& TextEncoding::UTF16_LE = UTF16_LE_INSTANCE.mEncoding;
constinit const UTF16Encoding& TextEncoding::UTF16_BE = UTF16_BE_INSTANCE.mEncoding;
constinit const UTF32Encoding& TextEncoding::UTF32_LE = UTF32_LE_INSTANCE.mEncoding;

namespace {

constexpr int CHARACTER_BLOCK_SIZE = 4096;

/// Collects characters in a fixed block and moves them into the builder only when the block is full.
class CharacterCollector {
public:
    void add(char32_t character)
    {
        if (mCount == CHARACTER_BLOCK_SIZE) {
            drain();
        }
        mBlock[mCount++] = character;
    }
    // The last block is usually only partly full, so it must be drained before the builder holds
    // the whole text.
    String finish()
    {
        drain();
        return mBuilder.toString();
    }

private:
    void drain()
    {
        for (int index = 0; index < mCount; ++index) {
            mBuilder.append(mBlock[index]);
        }
        mCount = 0;
    }

    // At 4 bytes a character this takes 16 KB of stack in each readChars or readUntil call. Only
    // the first mCount entries are set.
    char32_t mBlock[CHARACTER_BLOCK_SIZE];
    int mCount = 0;
    StringBuilder mBuilder;
};

template <typename Unit>
std::size_t bytesBeforeZeroUnit(const void* text)
{
    const auto* bytes = static_cast<const unsigned char*>(text);
    std::size_t length = 0;
    // Steps by whole units, so a single 0 byte does not end the text: 41 00 42 00 00 00 read as
    // 16-bit units gives 4. The caller must supply a zero unit, as nothing else stops the loop.
    for (;; length += sizeof(Unit)) {
        Unit unit;
        // memcpy lets the text start at an address not aligned for Unit.
        std::memcpy(&unit, bytes + length, sizeof unit);
        if (unit == 0) {
            return length;
        }
    }
}

DecodedChars single(char32_t character)
{
    DecodedChars decoded;
    decoded.characters[0] = character;
    return decoded;
}

} // namespace

void TextEncoding::encode(const String& text, OutputStream& out) const
{
    for (const char32_t character : text) {
        encodeChar(character, out);
    }
}

void TextEncoding::encode(const char* utf8, OutputStream& out) const
{
    MemoryInputStream in(utf8, std::strlen(utf8), &UTF8);
    // Testing available() ends the loop before decodeChar can meet the end of the data. Invalid
    // UTF-8 throws only when it is reached, after the characters before it have been written.
    while (in.available() > 0) {
        encodeChar(UTF8.decodeChar(in).characters[0], out);
    }
}

String TextEncoding::readChars(InputStream& in, int count) const
{
    // -1 means no limit; 0 and other negative counts return without touching the stream.
    if (count <= 0 && count != -1) {
        return String::EMPTY;
    }
    CharacterCollector collector;
    int collected = 0;
    try {
        while (count == -1 || collected < count) {
            const DecodedChars decoded = decodeChar(in);
            for (int index = 0; index < decoded.count; ++index) {
                // Zero characters are dropped and not counted: a count of 3 over 'A', 0, 'B', 'C'
                // reads four characters and gives "ABC".
                if (decoded.characters[index] != 0) {
                    collector.add(decoded.characters[index]);
                    ++collected;
                }
            }
        }
    } catch (const EOSException&) {
        // The end of the data ends the text.
    }
    return collector.finish();
}

String TextEncoding::readUntil(InputStream& in, char32_t delimiter, int maxChars) const
{
    if (maxChars <= 0 && maxChars != -1) {
        return String::EMPTY;
    }
    CharacterCollector collector;
    int stored = 0;
    try {
        // The limit is tested before the next decode, so a delimiter right after the last allowed
        // character stays unread. For "ab;c" and ';', a limit of 2 returns "ab" and leaves ";c",
        // while -1 returns "ab" and leaves "c".
        while (maxChars == -1 || stored < maxChars) {
            const DecodedChars decoded = decodeChar(in);
            for (int index = 0; index < decoded.count; ++index) {
                const char32_t character = decoded.characters[index];
                // The delimiter or zero character has been consumed by now and is not part of the
                // result.
                if (character == delimiter || character == 0) {
                    return collector.finish();
                }
                collector.add(character);
                ++stored;
            }
        }
    } catch (const EOSException&) {
        // The end of the data ends the text.
    }
    return collector.finish();
}

void ASCIIEncoding::encodeChar(char32_t character, OutputStream& out) const
{
    // Characters outside ASCII are refused before anything is written, whereas Latin-1 below
    // substitutes '?'.
    if (character >= 0x80) {
        throw TextEncodingException(character);
    }
    out.write(static_cast<std::uint8_t>(character));
}

DecodedChars ASCIIEncoding::decodeChar(InputStream& in) const
{
    const int byte = in.readByte();
    if (byte >= 0x80) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(byte));
        throw TextDecodingException(String("Invalid ASCII byte: ") + hex);
    }
    return single(static_cast<char32_t>(byte));
}

std::size_t ASCIIEncoding::getByteLength(const void* text) const
{
    return std::strlen(static_cast<const char*>(text));
}

void UTF8Encoding::encodeChar(char32_t character, OutputStream& out) const
{
    std::uint8_t bytes[4];
    std::size_t count;
    if (character < 0x80) {
        bytes[0] = static_cast<std::uint8_t>(character);
        count = 1;
    } else if (character < 0x800) {
        bytes[0] = static_cast<std::uint8_t>(0xC0 | character >> 6);
        bytes[1] = static_cast<std::uint8_t>(0x80 | (character & 0x3F));
        count = 2;
    } else if (character < 0x10000) {
        // U+20AC takes this branch: the top 4 bits give E2, the middle 6 give 82 and the low 6
        // give AC.
        bytes[0] = static_cast<std::uint8_t>(0xE0 | character >> 12);
        bytes[1] = static_cast<std::uint8_t>(0x80 | (character >> 6 & 0x3F));
        bytes[2] = static_cast<std::uint8_t>(0x80 | (character & 0x3F));
        count = 3;
    } else if (character <= 0x10FFFF) {
        bytes[0] = static_cast<std::uint8_t>(0xF0 | character >> 18);
        bytes[1] = static_cast<std::uint8_t>(0x80 | (character >> 12 & 0x3F));
        bytes[2] = static_cast<std::uint8_t>(0x80 | (character >> 6 & 0x3F));
        bytes[3] = static_cast<std::uint8_t>(0x80 | (character & 0x3F));
        count = 4;
    } else {
        return; // beyond Unicode: nothing to write
    }
    for (std::size_t index = 0; index < count; ++index) {
        out.write(bytes[index]);
    }
}

DecodedChars UTF8Encoding::decodeChar(InputStream& in) const
{
    // Read outside the try block, so that an end of data between characters stays an EOSException
    // and ends the callers' loops quietly.
    const int lead = in.readByte();
    if (lead < 0x80) {
        return single(static_cast<char32_t>(lead));
    }
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(lead)};
    const std::size_t length = utf8::sequenceLength(bytes[0]);
    if (length == 0) {
        throw TextDecodingException("Invalid UTF8 encoding");
    }
    try {
        // All continuation bytes are read before any is checked.
        for (std::size_t index = 1; index < length; ++index) {
            bytes[index] = static_cast<std::uint8_t>(in.readByte());
        }
    } catch (const EOSException&) {
        // Translated because the reading loops would take an EOSException for the normal end and
        // silently drop the cut-off character.
        throw TextDecodingException("Unexpected end of string");
    }
    const std::optional<char32_t> character = utf8::decodeSequence(bytes, length);
    if (!character) {
        throw TextDecodingException("Invalid UTF8 encoding");
    }
    return single(*character);
}

std::size_t UTF8Encoding::getByteLength(const void* text) const
{
    // Counts bytes, not characters: U+20AC adds 3. No multi-byte sequence contains a 0 byte, so
    // strlen stops only at the terminator.
    return std::strlen(static_cast<const char*>(text));
}

void Latin1Encoding::encodeChar(char32_t character, OutputStream& out) const
{
    out.write(static_cast<std::uint8_t>(character < 0x100 ? character : U'?'));
}

DecodedChars Latin1Encoding::decodeChar(InputStream& in) const
{
    // Latin-1 byte values equal their code points, so no byte is invalid.
    return single(static_cast<char32_t>(in.readByte()));
}

std::size_t Latin1Encoding::getByteLength(const void* text) const
{
    return std::strlen(static_cast<const char*>(text));
}

void UTF16Encoding::encodeChar(char32_t character, OutputStream& out) const
{
    const auto writeUnit = [&](char32_t unit) {
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(unit));
        mLittleEndian ? out.writeInt16LE(value) : out.writeInt16BE(value);
    };
    if (character < 0x10000) {
        writeUnit(character);
        return;
    }
    // For U+1F600 the offset F600 shifted right by 10 is 3D, giving D83D; its low 10 bits are 200,
    // giving DE00. The second line needs no subtraction, since 0x10000 has no bits among the low
    // 10.
    writeUnit(0xD800 + ((character - 0x10000) >> 10));
    writeUnit(0xDC00 + (character & 0x3FF));
}

DecodedChars UTF16Encoding::decodeChar(InputStream& in) const
{
    const auto readUnit = [&]() -> char32_t {
        return static_cast<std::uint16_t>(mLittleEndian ? in.readInt16LE() : in.readInt16BE());
    };
    const char32_t first = readUnit();
    // Anything but a high surrogate stands alone, including a low surrogate with no partner before
    // it.
    if (first < 0xD800 || first > 0xDBFF) {
        return single(first);
    }
    char32_t second;
    try {
        second = readUnit();
    } catch (const EOSException&) {
        // A high surrogate at the end of the data is delivered as it is; the next call then meets
        // the end.
        return single(first);
    }
    if (second >= 0xDC00 && second <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + F400 + 200 = U+1F600.
        return single(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    }
    // The second unit has already left the stream, so both are returned together. This is why the
    // callers loop over decoded.count.
    DecodedChars decoded;
    decoded.count = 2;
    decoded.characters[0] = first;
    decoded.characters[1] = second;
    return decoded;
}

std::size_t UTF16Encoding::getByteLength(const void* text) const
{
    return bytesBeforeZeroUnit<std::uint16_t>(text);
}

void UTF32Encoding::encodeChar(char32_t character, OutputStream& out) const
{
    // The cast keeps the bit pattern, so any 32-bit value is written as it is, with no range
    // check.
    const auto value = static_cast<std::int32_t>(character);
    mLittleEndian ? out.writeInt32LE(value) : out.writeInt32BE(value);
}

DecodedChars UTF32Encoding::decodeChar(InputStream& in) const
{
    return single(static_cast<char32_t>(mLittleEndian ? in.readInt32LE() : in.readInt32BE()));
}

std::size_t UTF32Encoding::getByteLength(const void* text) const
{
    return bytesBeforeZeroUnit<std::uint32_t>(text);
}

} // namespace base::core
