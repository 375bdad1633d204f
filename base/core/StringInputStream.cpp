/*
 * Serves the characters of a String as bytes or as whole characters, both from one position that
 * counts four bytes per character. readByte splits a character into big-endian bytes and readRaw
 * repeats it, while readChar takes the character straight from the String. readUntil and readChars
 * let a big-endian UTF-32 encoding read this stream back.
 */
#include "base/core/StringInputStream.h"

#include "base/core/Exception.h"

namespace base::core {

namespace {

/// The stream's bytes are the characters as big-endian 32-bit units, so this encoding reads them back. It is
/// never destroyed, so that text can still be read while the process exits.
const TextEncoding& characterUnits()
{
    static const UTF32Encoding* const units = new UTF32Encoding(false);
    return *units;
}

} // namespace

StringInputStream::StringInputStream(const String& source) noexcept
    : AbstractInputStream(&TextEncoding::UTF32_LE, EndianMode::BIG), mSource(source)
{
}

int StringInputStream::readByte()
{
    if (mPosition >= byteLength()) {
        throw EOSException();
    }
    const std::size_t offset = mPosition % 4;
    if (offset == 0) {
        const char32_t character = mSource[static_cast<std::int32_t>(mPosition / 4)];
        for (int index = 0; index < 4; ++index) {
            // The shifts run 24, 16, 8, 0, so U+20AC is stored as 00 00 20 AC.
            mCache[index] = static_cast<std::uint8_t>(character >> (24 - 8 * index));
        }
    }
    ++mPosition;
    return mCache[offset];
}

DecodedChars StringInputStream::readChar(const TextEncoding&)
{
    if (mPosition >= byteLength()) {
        throw EOSException();
    }
    DecodedChars decoded;
    decoded.characters[0] = mSource[static_cast<std::int32_t>(mPosition / 4)];
    mPosition += 4;
    return decoded;
}

String StringInputStream::readUntil(const TextEncoding&, char32_t delimiter, int maxChars)
{
    // The caller's encoding would misread the units: in UTF-8 the bytes 00 00 00 41 of 'A' would
    // end the text at the first 0.
    return characterUnits().readUntil(*this, delimiter, maxChars);
}

String StringInputStream::readChars(const TextEncoding&, int count)
{
    return characterUnits().readChars(*this, count);
}

std::size_t StringInputStream::readRaw(void* data, std::size_t length)
{
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t count = 0;
    // Testing the end here keeps readByte from throwing, so a short read returns its count, 0 at
    // the end.
    while (count < length && mPosition < byteLength()) {
        bytes[count++] = static_cast<std::uint8_t>(readByte());
    }
    return count;
}

} // namespace base::core
