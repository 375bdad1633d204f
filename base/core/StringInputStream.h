// base/core/StringInputStream.h — reads the characters of a String. As bytes, each character is a 32-bit
// big-endian unit; the text reads (readChar, readLine, readUntil, readChars) deliver the characters
// themselves, whatever encoding they are given. Shares the String's buffer; used by one thread at a time.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/String.h"

namespace base::core {

class StringInputStream final : public AbstractInputStream {
public:
    /// Little-endian UTF-32 encoding, big-endian mode.
    explicit StringInputStream(const String& source) noexcept;

    using AbstractInputStream::readChar;
    using AbstractInputStream::readChars;
    using AbstractInputStream::readUntil;

    int readByte() override;
    /// The character at the position rounded down to a unit; the position moves on by one unit.
    DecodedChars readChar(const TextEncoding& encoding) override;
    String readUntil(const TextEncoding& encoding, char32_t delimiter, int maxChars) override;
    String readChars(const TextEncoding& encoding, int count) override;

protected:
    std::size_t readRaw(void* data, std::size_t length) override;

private:
    std::size_t byteLength() const noexcept { return std::size_t{4} * static_cast<std::size_t>(mSource.length()); }

    String mSource;
    std::size_t mPosition = 0;
    // The bytes of the character at the current unit, loaded when a byte read enters the unit.
    std::uint8_t mCache[4] = {};
};

} // namespace base::core
