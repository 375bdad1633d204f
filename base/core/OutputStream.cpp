/*
 * Turns text, numbers and arrays into bytes and hands them to the inline write, which fills the
 * window or calls writeRaw. Text goes through a TextEncoding; single integers are routed by byte
 * order to the LE and BE writers of the header. Arrays meet in writeArray, which copies straight
 * into the window while there is room and otherwise goes through write. Reversing bytes for BIG
 * and not for LITTLE presumes a little-endian machine.
 */
#include "base/core/OutputStream.h"

#include "base/core/Assert.h"
#include "base/core/String.h"
#include "base/core/internal/ByteOrder.h"

#include <algorithm>

namespace base::core {

namespace {

// Set in the length field of writeString to mark the UTF-16 form; a clear bit means ASCII.
constexpr std::uint32_t UTF16_FLAG = 0x80000000u;
/// Swapped values for a stream without a window are passed on in blocks of this size.
constexpr std::size_t SWAP_BLOCK_BYTES = 4096;

// The texts name the sites as reports have always named them.
constexpr const char* OUTPUT_STREAM_SOURCE = "base-cpp/core/src/main/cpp/OutputStream";

[[noreturn]] void unknownEndianMode(int line)
{
    reportAbort(String("Illegal state: ") + "Unknown endian mode", OUTPUT_STREAM_SOURCE, line);
}

/// Whether values in mode need their bytes reversed; the line names the single write of the same width.
bool swapFor(EndianMode mode, int line)
{
    switch (mode) {
    case EndianMode::LITTLE:
        return false;
    case EndianMode::BIG:
        return true;
    }
    // Reached only by a value that is neither enumerator, such as one cast from an integer.
    unknownEndianMode(line);
}

} // namespace

// Only the address of the encoding is kept, so the object must outlive the stream; null selects
// UTF-8.
OutputStream::OutputStream(const TextEncoding* encoding, EndianMode endianMode) noexcept
    : mEncoding(encoding ? encoding : &TextEncoding::UTF8), mEndianMode(endianMode)
{
}

void OutputStream::print(const String& text, const TextEncoding& encoding)
{
    encoding.encode(text, *this);
}

void OutputStream::print(const StringBuilder& text, const TextEncoding& encoding)
{
    for (std::int32_t index = 0; index < text.length(); ++index) {
        encoding.encodeChar(text[index], *this);
    }
}

void OutputStream::print(const char* utf8, const TextEncoding& encoding)
{
    encoding.encode(utf8, *this);
}

void OutputStream::printChar(char32_t character, const TextEncoding& encoding)
{
    encoding.encodeChar(character, *this);
}

void OutputStream::println(const String& text, const TextEncoding& encoding)
{
    // Text and line end are two separate calls, so a subclass that must keep them together under
    // one lock has to override println.
    print(text, encoding);
    printChar(U'\n', encoding);
}

void OutputStream::println(const StringBuilder& text, const TextEncoding& encoding)
{
    print(text, encoding);
    printChar(U'\n', encoding);
}

void OutputStream::println(const char* utf8, const TextEncoding& encoding)
{
    print(utf8, encoding);
    printChar(U'\n', encoding);
}

void OutputStream::println()
{
    printChar(U'\n', getEncoding());
}

void OutputStream::writeString(const String& text)
{
    bool ascii = true;
    std::uint32_t utf16Units = 0;
    for (const char32_t character : text) {
        ascii = ascii && character < 0x80;
        // A character above 0xFFFF becomes a surrogate pair in UTF-16 and counts twice.
        utf16Units += character > 0xFFFF ? 2 : 1;
    }
    // Empty text counts as ASCII and is written as a length of 0 alone.
    if (ascii) {
        writeInt32(text.length());
        print(text, TextEncoding::ASCII);
        return;
    }
    // The length counts UTF-16 units, not characters: U+00E9 followed by U+1F600 gives 1 + 2 = 3,
    // written as 0x80000003. The length follows the stream's own byte order, while the text after
    // it is big-endian in any case.
    writeInt32(static_cast<std::int32_t>(utf16Units | UTF16_FLAG));
    print(text, TextEncoding::UTF16_BE);
}

void OutputStream::writeInt16(std::int16_t value, EndianMode mode)
{
    switch (mode) {
    case EndianMode::LITTLE:
        return writeInt16LE(value);
    case EndianMode::BIG:
        return writeInt16BE(value);
    }
    unknownEndianMode(188);
}

void OutputStream::writeInt32(std::int32_t value, EndianMode mode)
{
    switch (mode) {
    case EndianMode::LITTLE:
        return writeInt32LE(value);
    case EndianMode::BIG:
        return writeInt32BE(value);
    }
    unknownEndianMode(225);
}

void OutputStream::writeInt64(std::int64_t value, EndianMode mode)
{
    switch (mode) {
    case EndianMode::LITTLE:
        return writeInt64LE(value);
    case EndianMode::BIG:
        return writeInt64BE(value);
    }
    unknownEndianMode(261);
}

void OutputStream::writeInt16Array(const std::int16_t* values, std::size_t count, EndianMode mode)
{
    writeArray(values, count, sizeof *values, swapFor(mode, 188));
}

void OutputStream::writeInt32Array(const std::int32_t* values, std::size_t count, EndianMode mode)
{
    writeArray(values, count, sizeof *values, swapFor(mode, 225));
}

void OutputStream::writeInt64Array(const std::int64_t* values, std::size_t count, EndianMode mode)
{
    writeArray(values, count, sizeof *values, swapFor(mode, 261));
}

void OutputStream::writeFloatArray(const float* values, std::size_t count, EndianMode mode)
{
    // Floats are moved as plain 4-byte patterns, so they share the swap rule of the 32-bit
    // integers and no value is converted.
    writeArray(values, count, sizeof *values, swapFor(mode, 225));
}

void OutputStream::writeDoubleArray(const double* values, std::size_t count, EndianMode mode)
{
    writeArray(values, count, sizeof *values, swapFor(mode, 261));
}

void OutputStream::writeArray(const void* values, std::size_t count, std::size_t width, bool swap)
{
    const auto* source = static_cast<const std::uint8_t*>(values);
    std::uint8_t block[SWAP_BLOCK_BYTES];
    // With no room for a value, writing one lets a buffering stream empty its window; a stream whose window
    // stays closed after that has none and takes the rest in blocks.
    std::size_t blocked = 1;
    while (count > 0) {
        // Whole values only: 10 free bytes hold two values of width 4, and the last 2 bytes stay
        // unused by this copy. A stream without a window has two null pointers, which gives 0.
        const std::size_t room = static_cast<std::size_t>(mWindowEnd - mWindowCursor) / width;
        if (room > 0) {
            const std::size_t windowed = std::min(count, room);
            internal::copyInOrder(mWindowCursor, source, windowed, width, swap);
            mWindowCursor += windowed * width;
            source += windowed * width;
            count -= windowed;
            continue;
        }
        // Bytes already in the right order need no block, so the whole rest goes out in one call.
        if (!swap) {
            write(source, count * width);
            return;
        }
        const std::size_t step = std::min(count, blocked);
        internal::copySwapped(block, source, step, width);
        write(block, step * width);
        source += step * width;
        count -= step;
        // If the window has reopened, the next round fills it directly; if not, full blocks
        // follow. Without a window, 3000 swapped values of width 4 go out as 1, 1024, 1024 and
        // 951.
        blocked = static_cast<std::size_t>(mWindowEnd - mWindowCursor) < width ? SWAP_BLOCK_BYTES / width : 1;
    }
}

} // namespace base::core
