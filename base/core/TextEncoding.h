// base/core/TextEncoding.h — the five text encodings between 32-bit characters and stream bytes: ASCII,
// UTF-8, Latin-1, UTF-16 and UTF-32 (the last two in either byte order). Encodings are stateless apart from
// their byte order, so the shared instances may be used by any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base::core {

class InputStream;
class OutputStream;
class String;
class ASCIIEncoding;
class UTF8Encoding;
class Latin1Encoding;
class UTF16Encoding;
class UTF32Encoding;

/// One decoded step: usually one character; two when UTF-16 meets a high surrogate not followed by a low one.
struct DecodedChars {
    int count = 1;
    char32_t characters[2] = {0, 0};
};

class TextEncoding {
public:
    // The shared instances are never destroyed, so destructors that run while the process exits may still
    // write text.
    static const UTF8Encoding& UTF8;
    static const ASCIIEncoding& ASCII;
    static const Latin1Encoding& LATIN1;
    static const UTF16Encoding& UTF16_LE;
    static const UTF16Encoding& UTF16_BE;
    static const UTF32Encoding& UTF32_LE;

    constexpr TextEncoding() = default;
    constexpr virtual ~TextEncoding() = default;

    virtual void encodeChar(char32_t character, OutputStream& out) const = 0;
    virtual void encode(const String& text, OutputStream& out) const;
    /// Decodes the NUL-terminated UTF-8 text and encodes each character.
    virtual void encode(const char* utf8, OutputStream& out) const;
    virtual DecodedChars decodeChar(InputStream& in) const = 0;
    /// count -1 reads to the end; other counts of 0 or below read nothing. U+0000 is dropped and not counted.
    virtual String readChars(InputStream& in, int count) const;
    /// Up to the delimiter or U+0000 (consumed, not stored), maxChars (-1: no limit) or the end of the data.
    virtual String readUntil(InputStream& in, char32_t delimiter, int maxChars) const;
    virtual int getMinBytesPerChar() const = 0;
    virtual int getMaxBytesPerChar() const = 0;
    /// Bytes before the first zero unit of the encoding's unit width.
    virtual std::size_t getByteLength(const void* text) const = 0;
};

class ASCIIEncoding final : public TextEncoding {
public:
    constexpr ASCIIEncoding() = default;
    void encodeChar(char32_t character, OutputStream& out) const override;
    DecodedChars decodeChar(InputStream& in) const override;
    int getMinBytesPerChar() const override { return 1; }
    int getMaxBytesPerChar() const override { return 1; }
    std::size_t getByteLength(const void* text) const override;
};

class UTF8Encoding final : public TextEncoding {
public:
    constexpr UTF8Encoding() = default;
    void encodeChar(char32_t character, OutputStream& out) const override;
    DecodedChars decodeChar(InputStream& in) const override;
    int getMinBytesPerChar() const override { return 1; }
    int getMaxBytesPerChar() const override { return 4; }
    std::size_t getByteLength(const void* text) const override;
};

class Latin1Encoding final : public TextEncoding {
public:
    constexpr Latin1Encoding() = default;
    void encodeChar(char32_t character, OutputStream& out) const override;
    DecodedChars decodeChar(InputStream& in) const override;
    int getMinBytesPerChar() const override { return 1; }
    int getMaxBytesPerChar() const override { return 1; }
    std::size_t getByteLength(const void* text) const override;
};

class UTF16Encoding final : public TextEncoding {
public:
    constexpr explicit UTF16Encoding(bool littleEndian) : mLittleEndian(littleEndian) {}
    void encodeChar(char32_t character, OutputStream& out) const override;
    DecodedChars decodeChar(InputStream& in) const override;
    int getMinBytesPerChar() const override { return 2; }
    int getMaxBytesPerChar() const override { return 4; }
    std::size_t getByteLength(const void* text) const override;

private:
    bool mLittleEndian;
};

class UTF32Encoding final : public TextEncoding {
public:
    constexpr explicit UTF32Encoding(bool littleEndian) : mLittleEndian(littleEndian) {}
    void encodeChar(char32_t character, OutputStream& out) const override;
    DecodedChars decodeChar(InputStream& in) const override;
    int getMinBytesPerChar() const override { return 4; }
    int getMaxBytesPerChar() const override { return 4; }
    std::size_t getByteLength(const void* text) const override;

private:
    bool mLittleEndian;
};

} // namespace base::core
