// base/core/InputStream.h — the byte input stream: one raw operation (readRaw) in each concrete stream, and
// everything else built on it once: fixed amounts, typed reads in the stream's own, big-endian, little-endian
// and native byte order, strict booleans, the binary String format and text in a chosen encoding.
//
// A stream may expose a window of bytes it already holds (a buffer, a block of memory); reads are served from
// the window inline and reach readRaw only when it runs dry. A stream is used by one thread at a time.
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

class InputStream : public RefCountable {
public:
    explicit InputStream(const TextEncoding* encoding = nullptr, EndianMode endianMode = EndianMode::BIG) noexcept;

    virtual EndianMode getEndianMode() const { return mEndianMode; }
    virtual const TextEncoding& getEncoding() const { return *mEncoding; }

    /// Reads 1..length bytes and returns the count; 0 means the end of the data.
    std::size_t read(void* data, std::size_t length)
    {
        // readRaw is reached only with an empty window: it may refill the window and drop what it held.
        const std::size_t buffered = static_cast<std::size_t>(mWindowEnd - mWindowCursor);
        if (length == 0) {
            return 0;
        }
        if (buffered == 0) {
            return readRaw(data, length);
        }
        const std::size_t count = length < buffered ? length : buffered;
        std::memcpy(data, mWindowCursor, count);
        mWindowCursor += count;
        return count;
    }
    /// One byte as 0..255; EOSException at the end.
    virtual int readByte();
    /// Exactly length bytes, or EOSException.
    void readFully(void* data, std::size_t length)
    {
        if (static_cast<std::size_t>(mWindowEnd - mWindowCursor) >= length) {
            if (length != 0) {
                std::memcpy(data, mWindowCursor, length);
                mWindowCursor += length;
            }
            return;
        }
        readFullySlow(data, length);
    }
    /// Reads and discards; EOSException when the data ends first.
    virtual void skip(std::size_t count);
    /// Bytes that can be read without blocking.
    virtual std::size_t available() { return static_cast<std::size_t>(mWindowEnd - mWindowCursor); }
    virtual void close() {}

    virtual DecodedChars readChar(const TextEncoding& encoding);
    DecodedChars readChar() { return readChar(getEncoding()); }
    virtual String readUntil(const TextEncoding& encoding, char32_t delimiter, int maxChars);
    String readUntil(char32_t delimiter, int maxChars);
    virtual String readChars(const TextEncoding& encoding, int count);
    String readChars(int count);
    String readLine(const TextEncoding& encoding);
    String readLine();

    /// The binary String format: an int32 header in the stream's order (bit 31: UTF-16 follows, bits 0-30:
    /// the unit count), then ASCII bytes or big-endian UTF-16 units.
    String readString();
    /// readString for a text that is likely to equal expected: when it does, the answer shares expected's
    /// characters and the read neither decodes nor allocates.
    String readString(const String& expected);
    /// 0 or 1; any other byte throws IOException "Unexpected value for bool".
    bool readBool();

    std::int16_t readInt16BE() { return static_cast<std::int16_t>(__builtin_bswap16(readBits<std::uint16_t>())); }
    std::int16_t readInt16LE() { return static_cast<std::int16_t>(readBits<std::uint16_t>()); }
    std::int16_t readInt16Native() { return readInt16LE(); }
    std::int16_t readInt16() { return readInt16(mEndianMode); }
    std::int16_t readInt16(EndianMode mode) { return mode == EndianMode::BIG ? readInt16BE() : readInt16LE(); }

    std::int32_t readInt32BE() { return static_cast<std::int32_t>(__builtin_bswap32(readBits<std::uint32_t>())); }
    std::int32_t readInt32LE() { return static_cast<std::int32_t>(readBits<std::uint32_t>()); }
    std::int32_t readInt32Native() { return readInt32LE(); }
    std::int32_t readInt32() { return readInt32(mEndianMode); }
    std::int32_t readInt32(EndianMode mode) { return mode == EndianMode::BIG ? readInt32BE() : readInt32LE(); }

    std::int64_t readInt64BE() { return static_cast<std::int64_t>(__builtin_bswap64(readBits<std::uint64_t>())); }
    std::int64_t readInt64LE() { return static_cast<std::int64_t>(readBits<std::uint64_t>()); }
    std::int64_t readInt64Native() { return readInt64LE(); }
    std::int64_t readInt64() { return readInt64(mEndianMode); }
    std::int64_t readInt64(EndianMode mode) { return mode == EndianMode::BIG ? readInt64BE() : readInt64LE(); }

    float readFloatBE() { return std::bit_cast<float>(readInt32BE()); }
    float readFloatLE() { return std::bit_cast<float>(readInt32LE()); }
    float readFloatNative() { return readFloatLE(); }
    float readFloat() { return readFloat(mEndianMode); }
    float readFloat(EndianMode mode) { return std::bit_cast<float>(readInt32(mode)); }

    double readDoubleBE() { return std::bit_cast<double>(readInt64BE()); }
    double readDoubleLE() { return std::bit_cast<double>(readInt64LE()); }
    double readDoubleNative() { return readDoubleLE(); }
    double readDouble() { return readDouble(mEndianMode); }
    double readDouble(EndianMode mode) { return std::bit_cast<double>(readInt64(mode)); }

    // Bulk typed reads: count values into values, the same bytes as count single reads but copied and swapped
    // a run at a time, straight out of the window where the stream has one. On EOSException values holds an
    // unspecified part of the data that was there; the stream has consumed all of it, as count single reads
    // would have. Without a mode the stream's own order; any mode but BIG reads little-endian.
    void readInt16Array(std::int16_t* values, std::size_t count) { readInt16Array(values, count, mEndianMode); }
    void readInt16Array(std::int16_t* values, std::size_t count, EndianMode mode) { readArray(values, count, 2, mode); }
    void readInt32Array(std::int32_t* values, std::size_t count) { readInt32Array(values, count, mEndianMode); }
    void readInt32Array(std::int32_t* values, std::size_t count, EndianMode mode) { readArray(values, count, 4, mode); }
    void readInt64Array(std::int64_t* values, std::size_t count) { readInt64Array(values, count, mEndianMode); }
    void readInt64Array(std::int64_t* values, std::size_t count, EndianMode mode) { readArray(values, count, 8, mode); }
    void readFloatArray(float* values, std::size_t count) { readFloatArray(values, count, mEndianMode); }
    void readFloatArray(float* values, std::size_t count, EndianMode mode) { readArray(values, count, 4, mode); }
    void readDoubleArray(double* values, std::size_t count) { readDoubleArray(values, count, mEndianMode); }
    void readDoubleArray(double* values, std::size_t count, EndianMode mode) { readArray(values, count, 8, mode); }

protected:
    /// The raw read behind an empty window (length above 0): 1..length bytes, 0 at the end of the data.
    virtual std::size_t readRaw(void* data, std::size_t length) = 0;

    /// Bytes held by the stream that reads may take without calling readRaw; [cursor, end).
    void setWindow(const std::uint8_t* cursor, const std::uint8_t* end) noexcept
    {
        mWindowCursor = cursor;
        mWindowEnd = end;
    }
    const std::uint8_t* windowCursor() const noexcept { return mWindowCursor; }
    const std::uint8_t* windowEnd() const noexcept { return mWindowEnd; }

private:
    template <typename T>
    T readBits()
    {
        T value;
        readFully(&value, sizeof value);
        return value;
    }
    void readFullySlow(void* data, std::size_t length);
    /// The rest of readString after its header.
    String readStringPayload(std::uint32_t header);
    /// count values of width bytes, byte-swapped unless mode is little-endian.
    void readArray(void* values, std::size_t count, std::size_t width, EndianMode mode);

    const TextEncoding* mEncoding;
    EndianMode mEndianMode;
    const std::uint8_t* mWindowCursor = nullptr;
    const std::uint8_t* mWindowEnd = nullptr;
};

/// Concrete streams derive from this name; it implements everything but the raw read.
using AbstractInputStream = InputStream;

} // namespace base::core
