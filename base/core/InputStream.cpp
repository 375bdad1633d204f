#include "base/core/InputStream.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/internal/ByteOrder.h"

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

namespace base::core {

namespace {

constexpr std::size_t SKIP_BLOCK_SIZE = 1024;
constexpr std::size_t STACK_STRING_LIMIT = 1024;
// A String header is outside input: the payload is read in steps of this size, so a header that claims
// more than the stream holds ends in EOSException after at most one step of memory, not in a huge allocation.
constexpr std::size_t STRING_READ_STEP = 64 * 1024;
constexpr std::uint32_t UTF16_FLAG = 0x80000000u;

IOException cannotAllocateString(std::size_t byteCount)
{
    return IOException(String("Could not allocate ") + String(std::to_string(byteCount).c_str()) +
                       " bytes for reading a string");
}

std::vector<char> readLongStringPayload(InputStream& in, std::size_t byteCount)
{
    // A String is decoded from one int-sized block; a header that claims more cannot be honoured.
    if (byteCount > static_cast<std::size_t>(INT_MAX)) {
        throw cannotAllocateString(byteCount);
    }
    std::vector<char> payload;
    try {
        while (payload.size() < byteCount) {
            const std::size_t filled = payload.size();
            payload.resize(filled + std::min(STRING_READ_STEP, byteCount - filled));
            in.readFully(payload.data() + filled, payload.size() - filled);
        }
    } catch (const std::bad_alloc&) {
        throw cannotAllocateString(byteCount);
    }
    return payload;
}

} // namespace

InputStream::InputStream(const TextEncoding* encoding, EndianMode endianMode) noexcept
    : mEncoding(encoding ? encoding : &TextEncoding::UTF8), mEndianMode(endianMode)
{
}

int InputStream::readByte()
{
    std::uint8_t byte;
    if (read(&byte, 1) == 0) {
        throw EOSException();
    }
    return byte;
}

void InputStream::readFullySlow(void* data, std::size_t length)
{
    auto* target = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const std::size_t count = read(target, length);
        if (count == 0) {
            throw EOSException();
        }
        target += count;
        length -= count;
    }
}

void InputStream::readArray(void* values, std::size_t count, std::size_t width, EndianMode mode)
{
    if (mode != EndianMode::BIG) {
        readFully(values, count * width);
        return;
    }
    auto* target = static_cast<std::uint8_t*>(values);
    while (count > 0) {
        const std::size_t windowed = std::min(count, static_cast<std::size_t>(mWindowEnd - mWindowCursor) / width);
        if (windowed > 0) {
            internal::copySwapped(target, mWindowCursor, windowed, width);
            mWindowCursor += windowed * width;
            target += windowed * width;
            count -= windowed;
            continue;
        }
        // Less than a value left in the window: reading one value lets a buffering stream refill it.
        readFully(target, width);
        internal::copySwapped(target, target, 1, width);
        target += width;
        --count;
        if (count > 0 && static_cast<std::size_t>(mWindowEnd - mWindowCursor) < width) {
            // A stream without a window: the rest in one raw read, swapped in place.
            readFully(target, count * width);
            internal::copySwapped(target, target, count, width);
            return;
        }
    }
}

void InputStream::skip(std::size_t count)
{
    std::uint8_t discarded[SKIP_BLOCK_SIZE];
    while (count > 0) {
        const std::size_t step = std::min(count, SKIP_BLOCK_SIZE);
        readFully(discarded, step);
        count -= step;
    }
}

DecodedChars InputStream::readChar(const TextEncoding& encoding)
{
    return encoding.decodeChar(*this);
}

String InputStream::readUntil(const TextEncoding& encoding, char32_t delimiter, int maxChars)
{
    return encoding.readUntil(*this, delimiter, maxChars);
}

String InputStream::readUntil(char32_t delimiter, int maxChars)
{
    return readUntil(getEncoding(), delimiter, maxChars);
}

String InputStream::readChars(const TextEncoding& encoding, int count)
{
    return encoding.readChars(*this, count);
}

String InputStream::readChars(int count)
{
    return readChars(getEncoding(), count);
}

String InputStream::readLine(const TextEncoding& encoding)
{
    return readUntil(encoding, U'\n', -1);
}

String InputStream::readLine()
{
    return readLine(getEncoding());
}

// Inline: the body of both readString forms, one call less on the way of every string read.
[[gnu::always_inline]] inline String InputStream::readStringPayload(std::uint32_t header)
{
    const std::uint32_t units = header & ~UTF16_FLAG;
    if (units == 0) {
        return String::EMPTY;
    }
    const bool utf16 = (header & UTF16_FLAG) != 0;
    const std::size_t byteCount = utf16 ? std::size_t{units} * 2 : std::size_t{units};
    const TextEncoding& encoding =
        utf16 ? static_cast<const TextEncoding&>(TextEncoding::UTF16_BE) : TextEncoding::ASCII;
    // Straight out of the window when it holds the whole payload: no copy on the way.
    if (static_cast<std::size_t>(mWindowEnd - mWindowCursor) >= byteCount && byteCount <= INT_MAX) {
        const auto* payload = reinterpret_cast<const char*>(mWindowCursor);
        mWindowCursor += byteCount;
        return String(payload, static_cast<int>(byteCount), encoding);
    }
    if (byteCount < STACK_STRING_LIMIT) {
        char payload[STACK_STRING_LIMIT];
        readFully(payload, byteCount);
        return String(payload, static_cast<int>(byteCount), encoding);
    }
    const std::vector<char> payload = readLongStringPayload(*this, byteCount);
    return String(payload.data(), static_cast<int>(byteCount), encoding);
}

String InputStream::readString()
{
    return readStringPayload(static_cast<std::uint32_t>(readInt32()));
}

String InputStream::readString(const String& expected)
{
    const auto header = static_cast<std::uint32_t>(readInt32());
    const std::uint32_t units = header & ~UTF16_FLAG;
    const bool utf16 = (header & UTF16_FLAG) != 0;
    const std::size_t byteCount = utf16 ? std::size_t{units} * 2 : std::size_t{units};
    // Only a payload in the window is compared, and only one that decodes character for character (ASCII bytes
    // 1..0x7F, UTF-16 units other than 0 and the surrogates); anything else is decoded as always.
    if (units != 0 && units == static_cast<std::uint32_t>(expected.length()) &&
        static_cast<std::size_t>(mWindowEnd - mWindowCursor) >= byteCount) {
        const std::uint8_t* payload = mWindowCursor;
        const char32_t* characters = expected.data();
        std::uint32_t index = 0;
        if (utf16) {
            for (; index < units; ++index) {
                const char32_t unit = char32_t{payload[2 * index]} << 8 | payload[2 * index + 1];
                if (unit != characters[index] || unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) {
                    break;
                }
            }
        } else {
            // A 0 byte wraps round and fails the range test too.
            while (index < units && payload[index] == characters[index] && payload[index] - 1u < 0x7Fu) {
                ++index;
            }
        }
        if (index == units) {
            mWindowCursor += byteCount;
            return expected;
        }
    }
    return readStringPayload(header);
}

bool InputStream::readBool()
{
    switch (readByte()) {
    case 0:
        return false;
    case 1:
        return true;
    default:
        throw IOException("Unexpected value for bool");
    }
}

} // namespace base::core
