// base/core/OutputStream.h — the byte output stream: one raw operation (writeRaw) in each concrete stream, and
// everything else built on it once: typed writes in the stream's own, big-endian, little-endian and native
// byte order, booleans, the binary String format and text in a chosen encoding.
//
// A stream may expose a window of free buffer space; writes go into it inline and reach writeRaw only when it
// is full. Every typed write is a single write() call, so a subclass that locks in writeRaw and in the text
// operations sees each typed value whole. A stream is used by one thread at a time unless it says otherwise.
#pragma once

#include "base/core/EndianMode.h"
#include "base/core/Object.h"
#include "base/core/TextEncoding.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base::core {

class String;
class StringBuilder;

class OutputStream : public Object {
public:
    explicit OutputStream(const TextEncoding* encoding = nullptr, EndianMode endianMode = EndianMode::BIG) noexcept;

    virtual EndianMode getEndianMode() const { return mEndianMode; }
    virtual const TextEncoding& getEncoding() const { return *mEncoding; }

    void write(std::uint8_t byte) { write(&byte, 1); }
    /// Writes all bytes.
    void write(const void* data, std::size_t length)
    {
        if (static_cast<std::size_t>(mWindowEnd - mWindowCursor) >= length) {
            if (length != 0) {
                std::memcpy(mWindowCursor, data, length);
                mWindowCursor += length;
            }
            return;
        }
        writeRaw(data, length);
    }

    virtual void print(const String& text, const TextEncoding& encoding);
    void print(const String& text) { print(text, getEncoding()); }
    virtual void print(const StringBuilder& text, const TextEncoding& encoding);
    void print(const StringBuilder& text) { print(text, getEncoding()); }
    /// NUL-terminated UTF-8 text, re-encoded character by character.
    virtual void print(const char* utf8, const TextEncoding& encoding);
    void print(const char* utf8) { print(utf8, getEncoding()); }
    virtual void printChar(char32_t character, const TextEncoding& encoding);
    void printChar(char32_t character) { printChar(character, getEncoding()); }
    virtual void println(const String& text, const TextEncoding& encoding);
    void println(const String& text) { println(text, getEncoding()); }
    virtual void println(const StringBuilder& text, const TextEncoding& encoding);
    void println(const StringBuilder& text) { println(text, getEncoding()); }
    virtual void println(const char* utf8, const TextEncoding& encoding);
    void println(const char* utf8) { println(utf8, getEncoding()); }
    virtual void println();

    /// The binary String format: ASCII when every character is below 0x80, else big-endian UTF-16.
    virtual void writeString(const String& text);
    void writeBool(bool value) { write(static_cast<std::uint8_t>(value ? 1 : 0)); }

    void writeInt16LE(std::int16_t value) { writeBits(static_cast<std::uint16_t>(value)); }
    void writeInt16BE(std::int16_t value) { writeBits(__builtin_bswap16(static_cast<std::uint16_t>(value))); }
    void writeInt16(std::int16_t value, EndianMode mode);
    void writeInt16Native(std::int16_t value) { writeInt16LE(value); }
    void writeInt16(std::int16_t value) { writeInt16(value, mEndianMode); }

    void writeInt32LE(std::int32_t value) { writeBits(static_cast<std::uint32_t>(value)); }
    void writeInt32BE(std::int32_t value) { writeBits(__builtin_bswap32(static_cast<std::uint32_t>(value))); }
    void writeInt32(std::int32_t value, EndianMode mode);
    void writeInt32Native(std::int32_t value) { writeInt32LE(value); }
    void writeInt32(std::int32_t value) { writeInt32(value, mEndianMode); }

    void writeInt64Native(std::int64_t value) { writeInt64LE(value); }
    void writeInt64BE(std::int64_t value) { writeBits(__builtin_bswap64(static_cast<std::uint64_t>(value))); }
    void writeInt64LE(std::int64_t value) { writeBits(static_cast<std::uint64_t>(value)); }
    void writeInt64(std::int64_t value, EndianMode mode);
    void writeInt64(std::int64_t value) { writeInt64(value, mEndianMode); }

    void writeFloatNative(float value) { writeInt32Native(std::bit_cast<std::int32_t>(value)); }
    void writeFloatBE(float value) { writeInt32BE(std::bit_cast<std::int32_t>(value)); }
    void writeFloatLE(float value) { writeInt32LE(std::bit_cast<std::int32_t>(value)); }
    void writeFloat(float value, EndianMode mode) { writeInt32(std::bit_cast<std::int32_t>(value), mode); }
    void writeFloat(float value) { writeInt32(std::bit_cast<std::int32_t>(value)); }

    void writeDoubleNative(double value) { writeInt64Native(std::bit_cast<std::int64_t>(value)); }
    void writeDoubleBE(double value) { writeInt64BE(std::bit_cast<std::int64_t>(value)); }
    void writeDoubleLE(double value) { writeInt64LE(std::bit_cast<std::int64_t>(value)); }
    void writeDouble(double value, EndianMode mode) { writeInt64(std::bit_cast<std::int64_t>(value), mode); }
    void writeDouble(double value) { writeInt64(std::bit_cast<std::int64_t>(value)); }

    // Bulk typed writes: the same bytes as count single writes, copied and swapped a run at a time straight
    // into the window where the stream has one, else in blocks of whole values. When the stream fails part of
    // the way, the values before the failing block are written, as with single writes into a window. Without
    // a mode the stream's own order; an explicit mode other than BIG and LITTLE aborts like the single writes.
    void writeInt16Array(const std::int16_t* values, std::size_t count) { writeInt16Array(values, count, mEndianMode); }
    void writeInt16Array(const std::int16_t* values, std::size_t count, EndianMode mode);
    void writeInt32Array(const std::int32_t* values, std::size_t count) { writeInt32Array(values, count, mEndianMode); }
    void writeInt32Array(const std::int32_t* values, std::size_t count, EndianMode mode);
    void writeInt64Array(const std::int64_t* values, std::size_t count) { writeInt64Array(values, count, mEndianMode); }
    void writeInt64Array(const std::int64_t* values, std::size_t count, EndianMode mode);
    void writeFloatArray(const float* values, std::size_t count) { writeFloatArray(values, count, mEndianMode); }
    void writeFloatArray(const float* values, std::size_t count, EndianMode mode);
    void writeDoubleArray(const double* values, std::size_t count) { writeDoubleArray(values, count, mEndianMode); }
    void writeDoubleArray(const double* values, std::size_t count, EndianMode mode);

    virtual void flush() {}
    virtual void close() {}

protected:
    /// The raw write behind a full window: writes all bytes or throws.
    virtual void writeRaw(const void* data, std::size_t length) = 0;

    /// Free buffer space that writes may fill without calling writeRaw; [cursor, end).
    void setWindow(std::uint8_t* cursor, std::uint8_t* end) noexcept
    {
        mWindowCursor = cursor;
        mWindowEnd = end;
    }
    std::uint8_t* windowCursor() const noexcept { return mWindowCursor; }
    std::uint8_t* windowEnd() const noexcept { return mWindowEnd; }

private:
    template <typename T>
    void writeBits(T value)
    {
        write(&value, sizeof value);
    }
    /// count values of width bytes, byte-swapped when swap is set.
    void writeArray(const void* values, std::size_t count, std::size_t width, bool swap);

    const TextEncoding* mEncoding;
    EndianMode mEndianMode;
    std::uint8_t* mWindowCursor = nullptr;
    std::uint8_t* mWindowEnd = nullptr;
};

} // namespace base::core
