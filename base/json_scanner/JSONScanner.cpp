#include "base/json_scanner/JSONScanner.h"

#include "base/json_scanner/internal/ShortEscapes.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/HexDigit.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/Utf8Sequence.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base::json_scanner {

using core::hexDigitValue;
using core::makeSmart;
using core::SmartPtr;
using core::String;
using core::StringBuilder;
using namespace std::string_view_literals;

namespace {

// Bytes read from the stream at a time.
constexpr std::size_t BUFFER_CAPACITY = 16384;

constexpr bool isBlank(char32_t character)
{
    // One test of a bit per character up to the space.
    constexpr std::uint64_t BLANKS = std::uint64_t{1} << U'\t' | std::uint64_t{1} << U'\n' |
                                     std::uint64_t{1} << U'\r' | std::uint64_t{1} << U' ';
    return character <= U' ' && (BLANKS >> character & 1) != 0;
}

constexpr bool isDigit(char32_t character)
{
    return character >= U'0' && character <= U'9';
}

constexpr bool isLetter(char32_t character)
{
    return (character >= U'A' && character <= U'Z') || (character >= U'a' && character <= U'z');
}

constexpr bool isWordStart(char32_t character)
{
    return isLetter(character) || character == U'_';
}

constexpr bool isWordPart(char32_t character)
{
    return isWordStart(character) || isDigit(character) || character == U'.';
}

/// The first byte from begin on that is no word part, or end.
const std::uint8_t* wordRunEnd(const std::uint8_t* begin, const std::uint8_t* end)
{
    static constexpr auto WORD_PARTS = [] {
        std::array<bool, 256> parts{};
        for (int byte = 0; byte < 256; ++byte) {
            parts[static_cast<std::size_t>(byte)] = isWordPart(static_cast<char32_t>(byte));
        }
        return parts;
    }();
    while (begin != end && WORD_PARTS[*begin]) {
        ++begin;
    }
    return begin;
}

/// The first byte from begin on that is no tab, or end.
const std::uint8_t* skipTabs(const std::uint8_t* begin, const std::uint8_t* end)
{
    const std::uint8_t* cursor = begin;
#if defined(__SSE2__)
    for (; end - cursor >= 16; cursor += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cursor));
        if (const int others = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))) ^ 0xFFFF) {
            return cursor + __builtin_ctz(static_cast<unsigned>(others));
        }
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t TABS = 0x0909090909090909u;
        for (; end - cursor >= 8; cursor += 8) {
            std::uint64_t word;
            std::memcpy(&word, cursor, sizeof word);
            if (const std::uint64_t different = word ^ TABS) {
                return cursor + __builtin_ctzll(different) / 8;
            }
        }
    }
#endif
    while (cursor != end && *cursor == '\t') {
        ++cursor;
    }
    return cursor;
}

constexpr auto DIGIT = [](char32_t character) { return isDigit(character); };

/// How many of the eight bytes from bytes on are decimal digits from the first on (8 when all are), with the
/// number they spell in value; the bytes are looked at as one word.
int leadingDigitsOfWord(const std::uint8_t* bytes, std::uint64_t& value)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native != std::endian::little) {
        word = __builtin_bswap64(word);
    }
    // A digit becomes its value 0..9; any other byte keeps a high half, or has a low one past 9, which the added
    // 6 carries into bit 4. A carry out of a byte that is no digit may mark the bytes above it: only the lowest
    // mark counts.
    const std::uint64_t values = word ^ 0x3030303030303030u;
    const std::uint64_t marks = (values & 0xF0F0F0F0F0F0F0F0u) | ((values + 0x0606060606060606u) & 0x1010101010101010u);
    const int count = marks == 0 ? 8 : __builtin_ctzll(marks) / 8;
    if (count == 0) {
        value = 0;
        return 0;
    }
    // The digits moved up to the top bytes, zeros below them, and read as an eight-digit number whose first
    // digit is the lowest byte: pairs, then fours, then all eight.
    std::uint64_t number = values << (8 * (8 - count));
    number = (number * 10 + (number >> 8)) & 0x00FF00FF00FF00FFu;
    number = (number * 100 + (number >> 16)) & 0x0000FFFF0000FFFFu;
    number = (number * 10000 + (number >> 32)) & 0xFFFFFFFFu;
    value = number;
    return count;
}

/// A character of a quoted string that stands for itself and moves the column by one.
bool isPlainStringCharacter(char32_t character)
{
    return character >= U' ' && character < 0x80 && character != U'"' && character != U'\\';
}

/// The first byte from begin on that is no plain string character, or end. Text between quotes is mostly plain,
/// so it is looked at a block at a time.
const std::uint8_t* plainStringRunEnd(const std::uint8_t* begin, const std::uint8_t* end)
{
    const std::uint8_t* cursor = begin;
#if defined(__SSE2__)
    for (; end - cursor >= 16; cursor += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cursor));
        // Compared as signed bytes: those from 0x80 up are below the space, as the control characters are.
        const __m128i control = _mm_cmplt_epi8(bytes, _mm_set1_epi8(' '));
        const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
        const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
        if (const int found = _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash)))) {
            return cursor + __builtin_ctz(static_cast<unsigned>(found));
        }
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ONES = 0x0101010101010101u;
        constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
        for (; end - cursor >= 8; cursor += 8) {
            std::uint64_t word;
            std::memcpy(&word, cursor, sizeof word);
            // Each test sets the high bit of the lowest byte it finds, and maybe of bytes above that one, where
            // its borrow runs: so the lowest bit set in any of them is the first byte that is no plain one.
            const std::uint64_t quotes = word ^ (ONES * '"');
            const std::uint64_t backslashes = word ^ (ONES * '\\');
            const std::uint64_t control = (word - ONES * ' ') & ~word;
            const std::uint64_t quote = (quotes - ONES) & ~quotes;
            const std::uint64_t backslash = (backslashes - ONES) & ~backslashes;
            // word itself: the bytes from 0x80 up.
            const std::uint64_t found = (control | quote | backslash | word) & HIGH_BITS;
            if (found != 0) {
                return cursor + __builtin_ctzll(found) / 8;
            }
        }
    }
#endif
    while (cursor != end && isPlainStringCharacter(*cursor)) {
        ++cursor;
    }
    return cursor;
}

/// The character of a two-character escape (the selector after the backslash), or 0 when there is none.
char32_t decodeShortEscape(char32_t selector)
{
    for (const internal::ShortEscape& escape : internal::SHORT_ESCAPES) {
        if (escape.selector == selector) {
            return escape.character;
        }
    }
    return 0;
}

/// The four characters of a \u escape as one hexadecimal number. Blanks around the digits are allowed; so are
/// minus signs before them as long as they cancel out, since a negative code is no character.
char32_t parseUnicodeEscape(const char32_t (&characters)[4])
{
    const auto fail = [&characters]() {
        StringBuilder text;
        for (const char32_t character : characters) {
            text.append(character);
        }
        return core::NumberFormatException(text.toString());
    };
    int first = 0;
    bool negative = false;
    for (; first < 4 && hexDigitValue(characters[first]) < 0; ++first) {
        if (characters[first] == U'-') {
            negative = !negative;
        } else if (!isBlank(characters[first])) {
            throw fail();
        }
    }
    int last = 3;
    while (last > first && isBlank(characters[last])) {
        --last;
    }
    if (first == 4 || negative) {
        throw fail();
    }
    char32_t value = 0;
    for (int index = first; index <= last; ++index) {
        const int digit = hexDigitValue(characters[index]);
        if (digit < 0) {
            throw fail();
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

/// The integer that the text (an optional '-' and decimal digits) spells, or nothing when it holds no digit or
/// leaves the int64 range. Accumulated below zero so that the most negative value parses as well.
std::optional<std::int64_t> parseInteger(std::string_view text)
{
    const std::size_t first = text[0] == '-' ? 1 : 0;
    if (first == text.size()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (std::size_t index = first; index < text.size(); ++index) {
        const auto digit = static_cast<std::int64_t>(text[index] - '0');
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, digit, &value)) {
            return std::nullopt;
        }
    }
    if (first == 1) {
        return value;
    }
    if (value == std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    return -value;
}

/// The text (ASCII digits, signs, '.', 'e', 'E') converted as atof does, but always with '.' as the decimal
/// point, whatever locale the process has chosen.
double parseReal(std::string_view text)
{
    // from_chars rounds as strtod does and knows no locale; what it does not take whole (a form such as "1e" or
    // "-.", a value out of range, a text past 64 characters) goes to strtod, which has the last word.
    if (text.size() <= 64) {
        const char* const end = text.data() + text.size();
        double value = 0;
        const std::from_chars_result result = std::from_chars(text.data(), end, value);
        if (result.ec == std::errc() && result.ptr == end) {
            return value;
        }
    }
    static const locale_t C_LOCALE = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string ascii(text);
    return strtod_l(ascii.c_str(), nullptr, C_LOCALE);
}

} // namespace

void JSONScanner::Characters::append(const Characters& other, std::size_t begin, std::size_t end)
{
    if (!other.mWide) {
        append(other.mBytes.get() + begin, other.mBytes.get() + end);
        return;
    }
    widen();
    mUnits.insert(mUnits.end(), other.mUnits.data() + begin, other.mUnits.data() + end);
}

void JSONScanner::Characters::pushSlow(char32_t character)
{
    if (mWide || character >= 0x100) {
        widen();
        mUnits.push_back(character);
        return;
    }
    reserveBytes(mByteCount + 1);
    mBytes[mByteCount++] = static_cast<std::uint8_t>(character);
}

void JSONScanner::Characters::appendSlow(const std::uint8_t* begin, const std::uint8_t* end)
{
    if (mWide) {
        mUnits.insert(mUnits.end(), begin, end);
        return;
    }
    const auto count = static_cast<std::size_t>(end - begin);
    reserveBytes(mByteCount + count);
    std::memcpy(mBytes.get() + mByteCount, begin, count);
    mByteCount += count;
}

void JSONScanner::Characters::reserveBytes(std::size_t count)
{
    // Doubled, so that a long text costs few copies; a token's text is mostly short.
    const std::size_t capacity = std::max({count, 2 * mByteCapacity, std::size_t{64}});
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (mByteCount != 0) {
        std::memcpy(bytes.get(), mBytes.get(), mByteCount);
    }
    mBytes = std::move(bytes);
    mByteCapacity = capacity;
}

void JSONScanner::Characters::widen()
{
    if (!mWide) {
        mUnits.assign(mBytes.get(), mBytes.get() + mByteCount);
        mWide = true;
    }
}

JSONScanner::JSONScanner(SmartPtr<core::InputStream> input) : mInput(std::move(input))
{
    const core::TextEncoding& encoding = mInput->getEncoding();
    if (dynamic_cast<const core::UTF8Encoding*>(&encoding) || dynamic_cast<const core::ASCIIEncoding*>(&encoding) ||
        dynamic_cast<const core::Latin1Encoding*>(&encoding)) {
        mByteEncoding = &encoding;
        mUtf8 = dynamic_cast<const core::UTF8Encoding*>(&encoding) != nullptr;
        mCapacity = BUFFER_CAPACITY;
        mBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(mCapacity);
    }
    // The first character starts the count: reading it moves no position.
    mCharacter = readNextCharacter().value_or(0);
    nextToken();
}

JSONScanner::~JSONScanner()
{
    for (std::size_t kind = 0; kind < mLent.size(); ++kind) {
        forgetLentToken(static_cast<Kind>(kind));
    }
}

bool JSONScanner::Token::prepareForDeletion()
{
    // The count is 0, so the scanner holds no reference and changes nothing here until it sees RETURNED
    // (forgetLentToken waits for it): a plain store hands the token back. Acquire pairs with the release of the
    // scanner's reference after it stored LENT or ORPHANED; release with the scanner's acquire in
    // takeReturnedToken and forgetLentToken, so that what the holders did comes before a refill or deletion.
    if (mLending.load(std::memory_order_acquire) == LENT) {
        mLending.store(RETURNED, std::memory_order_release);
        return false;
    }
    return true;
}

void JSONScanner::settleLentToken() noexcept
{
    const auto kind = static_cast<std::size_t>(mTokenKind);
    if (!mSpares[kind]) {
        mSpares[kind] = takeReturnedToken(mTokenKind);
    }
    forgetLentToken(mTokenKind);
}

void JSONScanner::forgetLentToken(Kind kind) noexcept
{
    Token* const lent = std::exchange(mLent[static_cast<std::size_t>(kind)], nullptr);
    if (lent == nullptr) {
        return;
    }
    // A reference of the scanner's own first, so that no holder's release reaches zero while it decides.
    if (lent->mLending.load(std::memory_order_acquire) != Token::RETURNED &&
        lent->retainAndGetPreviousCount() != 0) {
        // Still held: the last holder deletes it, or the scanner does as it lets go when they all have.
        lent->mLending.store(Token::ORPHANED, std::memory_order_relaxed);
        SmartPtr<Token>::adopt(lent).reset();
        return;
    }
    // The last holder has let go, and its release may still be handing the token back: once it has, nobody
    // holds the token.
    while (lent->mLending.load(std::memory_order_acquire) != Token::RETURNED) {
        std::this_thread::yield();
    }
    delete lent;
}

void JSONScanner::close()
{
    mInput->close();
}

void JSONScanner::nextToken()
{
    retireToken();
    if (mHistoryIndex + std::size_t{1} < mHistory.size()) {
        mToken = mHistory[++mHistoryIndex];
        return;
    }
    if (isBlank(mCharacter)) {
        // A lone space, as between a key, its colon and its value, is one step.
        if (mCharacter == U' ' && mCharLength == 1 && mCursor + 1 != mEnd && !isBlank(mCursor[1])) {
            advance();
        } else {
            skipBlanks();
        }
    }
    if (mCharacter == 0) {
        // Left out of the history: asking again past the end simply makes another.
        makeToken<EOSToken>(Kind::END_OF_STREAM, position());
        return;
    }
    scanToken();
    record();
}

namespace {

/// A token of the class, made anew: out of line, as a scanner mostly refills the tokens it has.
template <typename TokenClass, typename... Arguments>
[[gnu::noinline]] SmartPtr<JSONScanner::Token> newToken(Arguments&&... arguments)
{
    return makeSmart<TokenClass>(std::forward<Arguments>(arguments)...);
}

} // namespace

/// Makes a token current: the spare of its kind or its lent token come back when there is one, else a new one.
template <typename TokenClass, typename... Arguments>
void JSONScanner::makeToken(Kind kind, Arguments&&... arguments)
{
    SmartPtr<Token>& spare = mSpares[static_cast<std::size_t>(kind)];
    if (!spare) {
        spare = takeReturnedToken(kind);
    }
    if (spare) {
        mToken = std::move(spare);
        static_cast<TokenClass&>(*mToken).refill(std::forward<Arguments>(arguments)...);
    } else {
        mToken = newToken<TokenClass>(std::forward<Arguments>(arguments)...);
    }
    mTokenKind = kind;
}

void JSONScanner::makeIntegerToken(const Position& start, const Position& end, std::int64_t value)
{
    if (std::in_range<std::int8_t>(value)) {
        makeToken<ByteLiteralToken>(Kind::BYTE_LITERAL, start, end, value);
    } else if (std::in_range<std::int16_t>(value)) {
        makeToken<Int16LiteralToken>(Kind::INT16_LITERAL, start, end, value);
    } else if (std::in_range<std::int32_t>(value)) {
        makeToken<Int32LiteralToken>(Kind::INT32_LITERAL, start, end, value);
    } else {
        makeToken<Int64LiteralToken>(Kind::INT64_LITERAL, start, end, value);
    }
}

bool JSONScanner::isMarked() const
{
    return !mMarks.empty();
}

void JSONScanner::mark()
{
    if (mHistoryIndex < mHistory.size()) {
        mMarks.push_back(mHistoryIndex);
        return;
    }
    mHistory.push_back(mToken);
    mMarks.push_back(0);
    mHistoryIndex = 0;
}

void JSONScanner::reset()
{
    if (mMarks.empty()) {
        BASE_ILLEGAL_STATE("JSONScanner::reset without a mark");
    }
    mHistoryIndex = mMarks.back();
    mMarks.pop_back();
    retireToken();
    mToken = mHistory[mHistoryIndex];
}

void JSONScanner::unmark()
{
    if (mMarks.empty()) {
        BASE_ILLEGAL_STATE("JSONScanner::unmark without a mark");
    }
    mMarks.pop_back();
    if (mMarks.empty() && mHistoryIndex + std::size_t{1} >= mHistory.size()) {
        mHistory.clear();
        mHistoryIndex = 0;
    }
}

void JSONScanner::advanceSlow()
{
    if (mCharacter == 0) {
        return;
    }
    const std::optional<char32_t> next = readNextCharacter();
    if (!next) {
        // The end keeps the position of the last character, so messages about it point into the text.
        mCharacter = 0;
        return;
    }
    mCounters.moveAfter(mCharacter);
    mCharacter = *next;
}

/// The character after the current one, from the buffer while the stream gives bytes, else from readChar.
std::optional<char32_t> JSONScanner::readNextCharacter()
{
    if (mByteEncoding) {
        if (std::optional<char32_t> next = decodeNextCharacter()) {
            return next;
        }
        // No more bytes. A stream may still deliver characters through readChar alone; from here on it is
        // read that way.
        mByteEncoding = nullptr;
        mCursor = mEnd = nullptr;
        mCharLength = 0;
    }
    return readCharacter();
}

std::optional<char32_t> JSONScanner::decodeNextCharacter()
{
    mCursor += mCharLength;
    mCharLength = 0;
    if (mCursor == mEnd && !refill(1)) {
        return std::nullopt;
    }
    const std::uint8_t lead = *mCursor;
    if (lead < 0x80) {
        // A NUL keeps length 0, so the text ends there.
        mCharLength = lead != 0 ? 1 : 0;
        return lead;
    }
    // Only a whole character is waited for: a stream over a connection may have no more bytes yet.
    // An invalid lead counts alone: the encoding reports it.
    const std::size_t needed = mUtf8 ? std::max<std::size_t>(core::utf8::sequenceLength(lead), 1) : 1;
    refill(needed);
    const auto available = static_cast<std::size_t>(mEnd - mCursor);
    if (needed > 1 && available >= needed) {
        // A whole UTF-8 character is decoded here, without a stream around it; the encoding reports the faults.
        if (const std::optional<char32_t> decoded = core::utf8::decodeSequence(mCursor, needed)) {
            mCharLength = needed;
            return decoded;
        }
    }
    core::MemoryInputStream bytes(mCursor, std::min(available, needed));
    const core::DecodedChars decoded = mByteEncoding->decodeChar(bytes);
    mCharLength = std::min(available, needed) - bytes.available();
    return decoded.characters[0];
}

/// Makes at least needed bytes from the cursor on buffered, as far as the stream has them; the bytes before the
/// cursor are dropped. False when none is left.
bool JSONScanner::refill(std::size_t needed)
{
    auto held = static_cast<std::size_t>(mEnd - mCursor);
    if (held >= needed) {
        return true;
    }
    if (held != 0) {
        std::memmove(mBuffer.get(), mCursor, held);
    }
    mCursor = mBuffer.get();
    mEnd = mCursor + held;
    while (held < needed) {
        const std::size_t count = mInput->read(mBuffer.get() + held, mCapacity - held);
        if (count == 0) {
            break;
        }
        held += count;
        mEnd = mCursor + held;
    }
    return held != 0;
}

std::optional<char32_t> JSONScanner::readCharacter()
{
    if (mPendingIndex < mPendingCount) {
        return mPending[mPendingIndex++];
    }
    core::DecodedChars decoded;
    try {
        decoded = mInput->readChar();
    } catch (const core::EOSException&) {
        return std::nullopt;
    }
    mPending[0] = decoded.characters[0];
    mPending[1] = decoded.characters[1];
    mPendingCount = decoded.count == 2 ? 2 : 1;
    mPendingIndex = 1;
    return mPending[0];
}

/// Takes the current character and the ones after it while they match. Where the buffer holds them they are
/// taken as one run; the last of the run is taken by advance(), which knows what follows it. matches accepts
/// ASCII characters other than NUL, tab and line feed only, so each moves the column by one.
template <typename Matches, typename RunEnd>
void JSONScanner::takeWhile(Matches matches, RunEnd runEnd)
{
    while (matches(mCharacter)) {
        if (mCharLength == 1) {
            const std::uint8_t* const last = runEnd(mCursor + 1, mEnd) - 1;
            mText.append(mCursor, last);
            moveAlongLineTo(last);
        }
        take();
    }
}

template <typename Matches>
void JSONScanner::takeWhile(Matches matches)
{
    takeWhile(matches, [matches](const std::uint8_t* begin, const std::uint8_t* end) {
        while (begin != end && matches(*begin)) {
            ++begin;
        }
        return begin;
    });
}

/// Moves over the blanks up to the last one of their run in the buffer, which advance() then takes as it knows
/// what follows. Indentation comes as runs of tabs, which are counted a word at a time.
void JSONScanner::skipBlanks()
{
    while (isBlank(mCharacter)) {
        if (mCharLength == 1) {
            // Counted in locals, which the byte reads cannot alias.
            std::int64_t line = mCounters.line;
            std::int64_t column = mCounters.column;
            const std::uint8_t* const end = mEnd;
            const std::uint8_t* last = mCursor;
            while (last + 1 != end && isBlank(last[1])) {
                if (*last == U'\t') {
                    const std::uint8_t* const tabsEnd = skipTabs(last + 1, end);
                    // The last tab of the run stays current when nothing blank follows it in the buffer.
                    const std::uint8_t* const next = tabsEnd != end && isBlank(*tabsEnd) ? tabsEnd : tabsEnd - 1;
                    column = tabStopAfter(column) + TAB_WIDTH * (next - last - 1);
                    last = next;
                    continue;
                }
                if (*last == U'\n') {
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
                ++last;
            }
            mCounters.offset += last - mCursor;
            mCounters.line = line;
            mCounters.column = column;
            mCursor = last;
            mCharacter = *last;
        }
        advance();
    }
}

void JSONScanner::recordWithHistory()
{
    if (mMarks.empty()) {
        mHistory.clear();
        mHistoryIndex = 0;
        return;
    }
    mHistory.push_back(mToken);
    ++mHistoryIndex;
}

void JSONScanner::scanToken()
{
    const char32_t character = mCharacter;
    const Position start = position();
    switch (character) {
    case U'{':
        makeToken<OpenBraceToken>(Kind::OPEN_BRACE, start);
        break;
    case U'}':
        makeToken<CloseBraceToken>(Kind::CLOSE_BRACE, start);
        break;
    case U'[':
        makeToken<OpenSquareBracketToken>(Kind::OPEN_SQUARE_BRACKET, start);
        break;
    case U']':
        makeToken<CloseSquareBracketToken>(Kind::CLOSE_SQUARE_BRACKET, start);
        break;
    case U':':
        makeToken<ColonToken>(Kind::COLON, start);
        break;
    case U',':
        makeToken<CommaToken>(Kind::COMMA, start);
        break;
    default:
        mText.clear();
        if (character == U'-' || isDigit(character)) {
            readNumber();
        } else if (character == U'"') {
            readString();
        } else if (isWordStart(character)) {
            readWord();
        } else {
            throw UnrecognizedTokenException(character, start.offset, start.line);
        }
        return;
    }
    advance();
}

void JSONScanner::readWord()
{
    const Position start = position();
    const std::uint8_t* const runEnd = mCharLength == 1 ? wordRunEnd(mCursor + 1, mEnd) : mEnd;
    if (runEnd != mEnd) {
        // A word that lies wholly in the buffer, with a character after it, is taken in one go.
        mText.assign(mCursor, runEnd);
        moveAlongLineTo(runEnd - 1);
        advance();
    } else {
        takeWhile([](char32_t character) { return isWordPart(character); }, wordRunEnd);
    }
    // A word is ASCII: its characters are bytes.
    const std::string_view word = mText.bytes();
    if (word == "null"sv) {
        makeToken<NullToken>(Kind::NULL_LITERAL, start, position());
    } else if (word == "true"sv || word == "false"sv) {
        makeToken<BooleanLiteralToken>(Kind::BOOLEAN_LITERAL, start, position(), word == "true"sv);
    } else {
        makeToken<StringLiteralToken>(Kind::STRING_LITERAL, start, position(), mText, 0, word.size(), nullptr);
    }
}

/// An integer that lies wholly in the buffer, as a run of bytes: true when made, false to leave it to the
/// general path, which has the last word on everything else (a fraction, an exponent, no digit, too large).
bool JSONScanner::readBufferedInteger(const Position& start)
{
    const bool negative = *mCursor == U'-';
    const std::uint8_t* const digits = mCursor + (negative ? 1 : 0);
    const std::uint8_t* next = digits;
    std::int64_t magnitude = 0;
    std::uint64_t leading = 0;
    // Up to seven digits with eight bytes buffered, the common case, in one go.
    const int count = mEnd - digits >= 8 ? leadingDigitsOfWord(digits, leading) : 8;
    if (count < 8) {
        next = digits + count;
        magnitude = static_cast<std::int64_t>(leading);
    } else {
        // At most 18 digits, which cannot overflow; longer numbers take the general path.
        while (next != mEnd && next - digits < 18 && isDigit(*next)) {
            magnitude = magnitude * 10 + (*next - '0');
            ++next;
        }
    }
    if (next == digits || next == mEnd || isDigit(*next) || *next == '.' || *next == 'e' || *next == 'E') {
        return false;
    }
    moveAlongLineTo(next - 1);
    advance();
    makeIntegerToken(start, position(), negative ? -magnitude : magnitude);
    return true;
}

void JSONScanner::readNumber()
{
    const Position start = position();
    if (mCharLength == 1 && readBufferedInteger(start)) {
        return;
    }
    take();
    takeWhile(DIGIT);
    const bool fraction = mCharacter == U'.';
    if (fraction) {
        take();
        takeWhile(DIGIT);
    }
    const bool exponent = mCharacter == U'e' || mCharacter == U'E';
    if (exponent) {
        takeExponent();
    }
    // A number is ASCII: its characters are bytes.
    const std::string_view text = mText.bytes();
    if (fraction || exponent) {
        makeToken<RealLiteralToken>(Kind::REAL_LITERAL, start, position(), mText, parseReal(text));
        return;
    }
    const std::optional<std::int64_t> value = parseInteger(text);
    if (!value) {
        throw Exception("Not implemented: Number is too large", position().offset, position().line);
    }
    makeIntegerToken(start, position(), *value);
}

void JSONScanner::takeExponent()
{
    take();
    if (mCharacter == U'+' || mCharacter == U'-') {
        take();
    }
    takeWhile(DIGIT);
}

void JSONScanner::readString()
{
    const Position start = position();
    if (mCharLength == 1) {
        // A string of plain characters that lies wholly in the buffer is taken in one go.
        const std::uint8_t* const closingQuote = plainStringRunEnd(mCursor + 1, mEnd);
        if (closingQuote != mEnd && *closingQuote == U'"') {
            mText.assign(mCursor, closingQuote + 1);
            moveAlongLineTo(closingQuote);
            const Position end = position();
            advance();
            makeToken<StringLiteralToken>(Kind::STRING_LITERAL, start, end, mText, 1, mText.size() - 2, nullptr);
            return;
        }
    }
    mEscapes.clear();
    take();
    while (mCharacter != U'"') {
        if (isPlainStringCharacter(mCharacter)) {
            takeWhile([](char32_t character) { return isPlainStringCharacter(character); }, plainStringRunEnd);
        } else if (mCharacter == 0) {
            throwUnterminated();
        } else if (mCharacter == U'\\') {
            readEscape();
        } else {
            take();
        }
    }
    const Position end = position();
    take();
    if (mEscapes.empty()) {
        makeToken<StringLiteralToken>(Kind::STRING_LITERAL, start, end, mText, 1, mText.size() - 2, nullptr);
    } else {
        decodeEscapes();
        makeToken<StringLiteralToken>(Kind::STRING_LITERAL, start, end, mText, 0, mDecoded.size(), &mDecoded);
    }
}

void JSONScanner::readEscape()
{
    const std::size_t index = mText.size();
    take();
    const char32_t selector = mCharacter;
    if (selector == 0) {
        throwUnterminated();
    }
    if (selector == U'u') {
        take();
        const char32_t character = readUnicodeEscape();
        mEscapes.push_back({index, mText.size() - index, character});
        return;
    }
    const char32_t decoded = decodeShortEscape(selector);
    if (decoded == 0) {
        throw UnknownEscapeCharacterException(selector, position().offset, position().line);
    }
    take();
    mEscapes.push_back({index, mText.size() - index, decoded});
}

char32_t JSONScanner::readUnicodeEscape()
{
    char32_t digits[4];
    for (char32_t& digit : digits) {
        if (mCharacter == 0) {
            throwUnterminated();
        }
        digit = mCharacter;
        take();
    }
    return parseUnicodeEscape(digits);
}

/// The characters between the quotes of the string just scanned, its escapes decoded, into mDecoded.
void JSONScanner::decodeEscapes()
{
    mDecoded.clear();
    std::size_t from = 1;
    for (const Escape& escape : mEscapes) {
        mDecoded.append(mText, from, escape.index);
        mDecoded.push_back(escape.character);
        from = escape.index + escape.length;
    }
    mDecoded.append(mText, from, mText.size() - 1);
}

void JSONScanner::throwUnterminated() const
{
    throw UnterminatedStringException(position().offset, position().line);
}

} // namespace base::json_scanner
