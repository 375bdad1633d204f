#include "base/core/String.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/StdStringOutputStream.h"
#include "base/core/TextEncoding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base::core {

const String String::EMPTY;

StringBuffer* StringBuffer::allocate(std::int32_t length)
{
    static_assert(sizeof(StringBuffer) % alignof(char32_t) == 0, "the characters follow the header");
    const auto count = static_cast<std::size_t>(length);
    void* block = ::operator new(sizeof(StringBuffer) + (count + 1) * sizeof(char32_t));
    auto* buffer = new (block) StringBuffer(length + 1);
    buffer->characters()[count] = 0;
    return buffer;
}

StringBuffer* StringBuffer::create(const char32_t* characters, std::int32_t length)
{
    StringBuffer* buffer = allocate(length);
    std::memcpy(buffer->characters(), characters, static_cast<std::size_t>(length) * sizeof(char32_t));
    return buffer;
}

namespace {

/// One UTF-16 unit of the two bytes at unit.
char32_t utf16Unit(const unsigned char* unit, bool littleEndian)
{
    return littleEndian ? char32_t{unit[0]} | char32_t{unit[1]} << 8 : char32_t{unit[0]} << 8 | char32_t{unit[1]};
}

/// Decodes, without a call per character, the leading characters that ASCII, UTF-8 and UTF-16 map one to one
/// (bytes 1..0x7F, UTF-16 units outside the surrogates and surrogate pairs) into target; answers the bytes taken
/// and sets written to the characters stored. It stops before whatever the encoding's own decoder must judge: a
/// byte of 0x80 or above, an unpaired surrogate, a 0 that ends the text, an odd byte at the end, and every byte
/// of any other encoding.
int decodePlainCharacters(const char* bytes, int length, const TextEncoding& encoding, char32_t* target,
                          std::int32_t& written)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    int taken = 0;
    written = 0;
    if (&encoding == &TextEncoding::ASCII || &encoding == &TextEncoding::UTF8) {
        while (taken < length && in[taken] - 1u < 0x7Fu) {
            target[taken] = in[taken];
            ++taken;
        }
        written = taken;
        return taken;
    }
    const bool littleEndian = &encoding == &TextEncoding::UTF16_LE;
    if (!littleEndian && &encoding != &TextEncoding::UTF16_BE) {
        return 0;
    }
    while (length - taken >= 2) {
        const char32_t unit = utf16Unit(in + taken, littleEndian);
        if (unit == 0) {
            break;
        }
        if (unit < 0xD800 || unit > 0xDFFF) {
            target[written++] = unit;
            taken += 2;
            continue;
        }
        if (unit > 0xDBFF || length - taken < 4) {
            break;
        }
        const char32_t second = utf16Unit(in + taken + 2, littleEndian);
        if (second < 0xDC00 || second > 0xDFFF) {
            break;
        }
        target[written++] = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
        taken += 4;
    }
    return taken;
}

#if defined(__SSE2__)
/// Writes the bytes in the low half of bytes as characters U+0000..U+00FF at target, four or eight of them.
template <int COUNT>
void widenBlock(__m128i bytes, char32_t* target) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i units = _mm_unpacklo_epi8(bytes, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_unpacklo_epi16(units, zero));
    if constexpr (COUNT == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4), _mm_unpackhi_epi16(units, zero));
    }
}
#endif

/// Writes count bytes as characters U+0000..U+00FF: eight or four at a time, the last block overlapping the ones
/// before it, so that a text of four or more takes no loop of single bytes.
void widenBytes(const unsigned char* bytes, std::int32_t count, char32_t* target) noexcept
{
#if defined(__SSE2__)
    const auto widenEight = [bytes, target](std::int32_t index) {
        widenBlock<8>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + index)), target + index);
    };
    const auto widenFour = [bytes, target](std::int32_t index) {
        std::int32_t word;
        std::memcpy(&word, bytes + index, sizeof word);
        widenBlock<4>(_mm_cvtsi32_si128(word), target + index);
    };
    if (count >= 8) {
        for (std::int32_t index = 0; index < count - 8; index += 8) {
            widenEight(index);
        }
        widenEight(count - 8);
        return;
    }
    if (count >= 4) {
        widenFour(0);
        widenFour(count - 4);
        return;
    }
#endif
    for (std::int32_t index = 0; index < count; ++index) {
        target[index] = bytes[index];
    }
}

/// Writes count UTF-16 units as characters, eight or four at a time as widenBytes does; false as soon as one is 0
/// or a surrogate, which only the decoder judges (what was written by then is of no use).
bool widenPlainUtf16(const unsigned char* units, std::int32_t count, bool littleEndian, char32_t* target) noexcept
{
#if defined(__SSE2__)
    // A 4-unit block is loaded into the low half, so only its low eight bytes are judged.
    const auto widenBlock = [units, littleEndian, target](std::int32_t index, bool eight) {
        const auto* at = reinterpret_cast<const __m128i*>(units + 2 * index);
        __m128i block = eight ? _mm_loadu_si128(at) : _mm_loadl_epi64(at);
        if (!littleEndian) {
            block = _mm_or_si128(_mm_slli_epi16(block, 8), _mm_srli_epi16(block, 8));
        }
        const __m128i zero = _mm_setzero_si128();
        const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(block, _mm_set1_epi16(static_cast<short>(0xF800))),
                                                  _mm_set1_epi16(static_cast<short>(0xD800)));
        const __m128i judged = _mm_or_si128(_mm_cmpeq_epi16(block, zero), surrogate);
        if ((_mm_movemask_epi8(judged) & (eight ? 0xFFFF : 0x00FF)) != 0) {
            return false;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + index), _mm_unpacklo_epi16(block, zero));
        if (eight) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + index + 4), _mm_unpackhi_epi16(block, zero));
        }
        return true;
    };
    if (count >= 8) {
        for (std::int32_t index = 0; index < count - 8; index += 8) {
            if (!widenBlock(index, true)) {
                return false;
            }
        }
        return widenBlock(count - 8, true);
    }
    if (count >= 4) {
        return widenBlock(0, false) && widenBlock(count - 4, false);
    }
#endif
    for (std::int32_t index = 0; index < count; ++index) {
        const char32_t unit = utf16Unit(units + 2 * index, littleEndian);
        if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) {
            return false;
        }
        target[index] = unit;
    }
    return true;
}

/// The text's block when the encoding maps each of its characters one to one (bytes 1..0x7F of ASCII and UTF-8,
/// UTF-16 units other than 0 and the surrogates), the common case, which needs no builder; else null.
StringBuffer* plainBuffer(const char* bytes, int length, const TextEncoding& encoding)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    if (length <= 0) {
        return nullptr;
    }
    if (&encoding == &TextEncoding::ASCII || &encoding == &TextEncoding::UTF8) {
        int index = 0;
        // Eight bytes at a time: a byte from 0x80 up sets its top bit, a 0 sets it in the byte less one (its
        // borrow may mark the bytes above too, but the text is refused then anyway).
        constexpr std::uint64_t TOP_BITS = 0x8080808080808080u;
        constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;
        for (; index + 8 <= length; index += 8) {
            std::uint64_t word;
            std::memcpy(&word, in + index, sizeof word);
            if (((word - LOW_BITS) | word) & TOP_BITS) {
                return nullptr;
            }
        }
        for (; index < length; ++index) {
            // A 0 wraps round: it ends the text, which only the decoder handles.
            if (in[index] - 1u >= 0x7Fu) {
                return nullptr;
            }
        }
        StringBuffer* buffer = StringBuffer::allocate(length);
        widenBytes(in, length, buffer->characters());
        return buffer;
    }
    const bool littleEndian = &encoding == &TextEncoding::UTF16_LE;
    if ((!littleEndian && &encoding != &TextEncoding::UTF16_BE) || length % 2 != 0) {
        return nullptr;
    }
    // Converted as it is checked, in one pass: a unit that needs the decoder gives the block back.
    const int count = length / 2;
    StringBuffer* buffer = StringBuffer::allocate(count);
    if (!widenPlainUtf16(in, count, littleEndian, buffer->characters())) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

String build(const char* bytes, int length, const TextEncoding& encoding)
{
    StringBuilder builder;
    builder.append(bytes, length, encoding);
    return builder.toString();
}

int countUtf16Units(const char16_t* units, int limit)
{
    int count = 0;
    while (units && count < limit && units[count] != 0) {
        ++count;
    }
    return count;
}

String fromUtf16(const char16_t* units, int count)
{
    const UTF16Encoding hostOrder(true);
    return build(reinterpret_cast<const char*>(units), count * 2, hostOrder);
}

bool isBlank(char32_t character)
{
    return character == U'\t' || character == U'\n' || character == U'\r' || character == U' ';
}

bool isDigit(char32_t character)
{
    return character >= U'0' && character <= U'9';
}

char32_t foldAsciiCase(char32_t character)
{
    return character >= U'A' && character <= U'Z' ? character + (U'a' - U'A') : character;
}

/// The sign may be toggled by any number of '-' and blanks may surround the digits; overflow wraps.
template <typename Signed>
Signed parseDecimal(const String& text)
{
    using Unsigned = std::make_unsigned_t<Signed>;
    const std::int32_t length = text.length();
    bool negative = false;
    std::int32_t first = 0;
    for (; first < length && !isDigit(text[first]); ++first) {
        if (text[first] == U'-') {
            negative = !negative;
        } else if (!isBlank(text[first])) {
            throw NumberFormatException(text);
        }
    }
    if (first == length) {
        throw NumberFormatException(text);
    }
    Unsigned value = 0;
    Unsigned place = 1;
    bool digitTaken = false;
    for (std::int32_t index = length - 1; index >= first; --index) {
        const char32_t character = text[index];
        if (!digitTaken && isBlank(character)) {
            continue;
        }
        if (!isDigit(character)) {
            throw NumberFormatException(text);
        }
        value += static_cast<Unsigned>(character - U'0') * place;
        place *= 10;
        digitTaken = true;
    }
    return static_cast<Signed>(negative ? Unsigned{0} - value : value);
}

template <typename Fold>
int compareWithUtf8(const String& text, const char* utf8, Fold fold)
{
    MemoryInputStream in(utf8, std::strlen(utf8), &TextEncoding::UTF8);
    std::int32_t index = 0;
    while (in.available() > 0) {
        const DecodedChars decoded = TextEncoding::UTF8.decodeChar(in);
        if (index >= text.length()) {
            return 1;
        }
        const char32_t mine = fold(text[index++]);
        const char32_t theirs = fold(decoded.characters[0]);
        if (mine != theirs) {
            return mine < theirs ? -1 : 1;
        }
    }
    return index == text.length() ? 0 : 1;
}

} // namespace

String::String(const char* utf8) : String(utf8, utf8 ? static_cast<int>(std::strlen(utf8)) : 0, TextEncoding::UTF8) {}

String::String(const char* bytes, int length, const TextEncoding& encoding)
{
    if (StringBuffer* plain = plainBuffer(bytes, length, encoding)) {
        mStringBuffer = SmartPtr<StringBuffer>::adopt(plain);
    } else {
        *this = build(bytes, length, encoding);
    }
}

String::String(const char16_t* utf16) : String(fromUtf16(utf16, countUtf16Units(utf16, INT_MAX / 2))) {}

String::String(const char16_t (&units)[128]) : String(fromUtf16(units, countUtf16Units(units, 128))) {}

String::String(const char32_t* characters, std::int32_t length)
    : String(length > 0 ? SmartPtr<StringBuffer>::adopt(StringBuffer::create(characters, length)) : nullptr)
{
}

namespace {

/// memmove: the characters may be a piece of the String they are written into.
void writeUnits(const char32_t* characters, std::int32_t length, char32_t* target) noexcept
{
    std::memmove(target, characters, static_cast<std::size_t>(length) * sizeof(char32_t));
}

void writeUnits(const std::uint8_t* characters, std::int32_t length, char32_t* target) noexcept
{
    widenBytes(characters, length, target);
}

} // namespace

template <typename Unit>
void String::assignUnits(const Unit* characters, std::int32_t length, std::int32_t& room)
{
    StringBuffer* const buffer = mStringBuffer.get();
    // A buffer far larger than the text is let go rather than kept for it. The count's load acquires what the
    // other Strings' releases published, as a release's read-modify-write would: at 1, no other String holds
    // the buffer, and none can come to hold it but as a copy of this one.
    if (buffer != nullptr && length > 0 && length <= room && room / 4 <= length + 16 &&
        buffer->getRefCount() == 1) {
        writeUnits(characters, length, buffer->characters());
        buffer->characters()[length] = 0;
        buffer->mSize = length + 1;
        return;
    }
    if (length <= 0) {
        mStringBuffer.reset();
        room = 0;
        return;
    }
    // Filled before the old buffer goes, which may hold the characters.
    StringBuffer* const made = StringBuffer::allocate(length);
    writeUnits(characters, length, made->characters());
    mStringBuffer = SmartPtr<StringBuffer>::adopt(made);
    room = length;
}

void String::assign(const char32_t* characters, std::int32_t length, std::int32_t& room)
{
    assignUnits(characters, length, room);
}

void String::assign(const std::uint8_t* characters, std::int32_t length, std::int32_t& room)
{
    assignUnits(characters, length, room);
}

bool String::operator!=(const String& other) const noexcept
{
    const std::int32_t count = length();
    return count != other.length() ||
           std::memcmp(data(), other.data(), static_cast<std::size_t>(count) * sizeof(char32_t)) != 0;
}

bool String::operator<(const String& other) const noexcept
{
    // The first difference decides; found with one comparison per unit, as ordered maps of names ask often.
    const std::int32_t common = std::min(length(), other.length());
    const char32_t* const ours = data();
    const char32_t* const theirs = other.data();
    std::int32_t index = 0;
    while (index < common && ours[index] == theirs[index]) {
        ++index;
    }
    return index < common ? ours[index] < theirs[index] : length() < other.length();
}

int String::compareTo(const char* utf8) const
{
    return compareWithUtf8(*this, utf8, [](char32_t character) { return character; });
}

int String::compareToIgnoreCase(const char* utf8) const
{
    return compareWithUtf8(*this, utf8, foldAsciiCase);
}

String String::substring(std::int32_t begin, std::int32_t end) const
{
    const std::int64_t first = std::clamp<std::int64_t>(begin, 0, length());
    const std::int64_t count = std::min<std::int64_t>(length() - first, std::int64_t{end} - first);
    if (count <= 0) {
        return String();
    }
    const auto characters = static_cast<std::int32_t>(count);
    return String(SmartPtr<StringBuffer>::adopt(StringBuffer::create(data() + first, characters)));
}

void String::split(char32_t separator, std::vector<String>& out, std::int32_t start) const
{
    std::int32_t pieceStart = std::max(start, 0);
    while (pieceStart < length()) {
        const char32_t* found = std::find(data() + pieceStart, end(), separator);
        const auto pieceEnd = static_cast<std::int32_t>(found - data());
        out.push_back(substring(pieceStart, pieceEnd));
        pieceStart = pieceEnd + 1;
    }
}

std::int32_t String::toInt32() const
{
    return parseDecimal<std::int32_t>(*this);
}

std::int64_t String::toInt64() const
{
    return parseDecimal<std::int64_t>(*this);
}

String String::valueOf(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return String(text);
}

std::u16string String::toStdU16String() const
{
    std::u16string result;
    for (const char32_t character : *this) {
        if (character == 0) {
            break;
        }
        if (character > 0xFFFF) {
            result.push_back(static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (character & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(character));
        }
    }
    return result;
}

std::string String::toUtf8() const
{
    std::string result;
    StdStringOutputStream out(result, &TextEncoding::UTF8);
    out.print(*this);
    return result;
}

std::size_t String::hash() const noexcept
{
    std::size_t hash = 14695981039346656037ull;
    for (const char32_t character : *this) {
        hash = (hash ^ character) * 1099511628211ull;
    }
    return hash;
}

String operator+(const String& left, const String& right)
{
    StringBuilder builder;
    builder.append(left);
    builder.append(right);
    return builder.toString();
}

StringBuilder::StringBuilder() noexcept
{
    mInlineData[0] = 0;
}

StringBuilder::~StringBuilder()
{
    std::free(mHeapData);
}

void StringBuilder::append(const String& text)
{
    appendUnits(text.data(), text.length());
}

void StringBuilder::append(const StringBuilder& text)
{
    appendUnits(text.data(), text.length());
}

void StringBuilder::append(const char* utf8)
{
    if (utf8) {
        append(utf8, static_cast<int>(std::strlen(utf8)), TextEncoding::UTF8);
    }
}

void StringBuilder::append(const char* bytes, int length, const TextEncoding& encoding)
{
    if (length <= 0) {
        return;
    }
    const std::int32_t expected = length / encoding.getMinBytesPerChar();
    if (std::int64_t{mLength} + expected >= mCapacity) {
        grow(mLength + expected);
    }
    // Every encoding takes at least getMinBytesPerChar bytes per character, so the plain ones fit.
    char32_t* characters = mutableData();
    std::int32_t written = 0;
    const int taken = decodePlainCharacters(bytes, length, encoding, characters + mLength, written);
    mLength += written;
    characters[mLength] = 0;
    if (taken == length) {
        return;
    }
    MemoryInputStream in(bytes + taken, static_cast<std::size_t>(length - taken), &encoding);
    while (in.available() > 0) {
        const DecodedChars decoded = encoding.decodeChar(in);
        for (int index = 0; index < decoded.count; ++index) {
            if (decoded.characters[index] == 0) {
                return;
            }
            append(decoded.characters[index]);
        }
    }
}

void StringBuilder::appendUnits(const char32_t* characters, std::int32_t count)
{
    if (count <= 0) {
        return;
    }
    if (std::int64_t{mLength} + count >= mCapacity) {
        grow(mLength + count);
    }
    char32_t* target = mutableData();
    std::memcpy(target + mLength, characters, static_cast<std::size_t>(count) * sizeof(char32_t));
    mLength += count;
    target[mLength] = 0;
}

void StringBuilder::grow(std::int32_t requested)
{
    // Capacities stay within int32 so that lengths and the terminating unit always fit.
    constexpr std::int64_t MAX_CAPACITY = INT32_MAX;
    if (requested < 0 || requested >= MAX_CAPACITY) {
        throw std::bad_alloc();
    }
    const std::int64_t capacity = std::min(std::max(std::int64_t{requested} * 2, std::int64_t{mCapacity} * 4),
                                           MAX_CAPACITY);
    const std::size_t bytes = static_cast<std::size_t>(capacity) * sizeof(char32_t);
    char32_t* const previous = mHeapData;
    mHeapData = static_cast<char32_t*>(previous ? std::realloc(previous, bytes) : std::malloc(bytes));
    // The site's texts are kept as reports have always shown them.
    BASE_ASSERT_AT(mHeapData, "StringBuilder::grow() failed at realloc()", "void base::core::StringBuilder::grow(int)",
                   "base-cpp/core/src/main/cpp/String", 1648);
    if (!mHeapData) {
        mHeapData = previous;
        throw std::bad_alloc();
    }
    if (!previous) {
        std::memcpy(mHeapData, mInlineData, sizeof mInlineData);
    }
    mCapacity = static_cast<std::int32_t>(capacity);
}

String StringBuilder::toString() const
{
    if (mLength == 0) {
        return String();
    }
    return String(SmartPtr<StringBuffer>::adopt(StringBuffer::create(data(), mLength)));
}

} // namespace base::core
