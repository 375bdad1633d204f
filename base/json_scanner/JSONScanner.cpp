#include "base/json_scanner/JSONScanner.h"

#include "base/json_scanner/internal/ShortEscapes.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/HexDigit.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace base::json_scanner {

using core::hexDigitValue;
using core::makeSmart;
using core::SmartPtr;
using core::String;
using core::StringBuilder;

namespace {

constexpr std::int32_t TAB_WIDTH = 4;

const String TRUE_WORD("true");
const String FALSE_WORD("false");
const String NULL_WORD("null");

bool isBlank(char32_t character)
{
    return character == U'\t' || character == U'\n' || character == U'\r' || character == U' ';
}

bool isDigit(char32_t character)
{
    return character >= U'0' && character <= U'9';
}

bool isLetter(char32_t character)
{
    return (character >= U'A' && character <= U'Z') || (character >= U'a' && character <= U'z');
}

bool isWordStart(char32_t character)
{
    return isLetter(character) || character == U'_';
}

bool isWordPart(char32_t character)
{
    return isWordStart(character) || isDigit(character) || character == U'.';
}

/// Position counters stop at the largest int32 instead of wrapping on an endless input.
std::int32_t saturated(std::int64_t value)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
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
std::optional<std::int64_t> parseInteger(const StringBuilder& text)
{
    const std::int32_t first = text[0] == U'-' ? 1 : 0;
    if (first == text.length()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (std::int32_t index = first; index < text.length(); ++index) {
        const auto digit = static_cast<std::int64_t>(text[index] - U'0');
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
double parseReal(const StringBuilder& text)
{
    static const locale_t C_LOCALE = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(text.length()));
    for (std::int32_t index = 0; index < text.length(); ++index) {
        ascii.push_back(static_cast<char>(text[index]));
    }
    return strtod_l(ascii.c_str(), nullptr, C_LOCALE);
}

SmartPtr<JSONScanner::Token> makeIntegerToken(const JSONScanner::Position& start, const JSONScanner::Position& end,
                                              std::int64_t value)
{
    if (std::in_range<std::int8_t>(value)) {
        return makeSmart<JSONScanner::ByteLiteralToken>(start, end, value);
    }
    if (std::in_range<std::int16_t>(value)) {
        return makeSmart<JSONScanner::Int16LiteralToken>(start, end, value);
    }
    if (std::in_range<std::int32_t>(value)) {
        return makeSmart<JSONScanner::Int32LiteralToken>(start, end, value);
    }
    return makeSmart<JSONScanner::Int64LiteralToken>(start, end, value);
}

/// The token of a punctuation character, or null for any other character.
SmartPtr<JSONScanner::Token> makePunctuationToken(char32_t character, const JSONScanner::Position& position)
{
    switch (character) {
    case U'{':
        return makeSmart<JSONScanner::OpenBraceToken>(position);
    case U'}':
        return makeSmart<JSONScanner::CloseBraceToken>(position);
    case U'[':
        return makeSmart<JSONScanner::OpenSquareBracketToken>(position);
    case U']':
        return makeSmart<JSONScanner::CloseSquareBracketToken>(position);
    case U':':
        return makeSmart<JSONScanner::ColonToken>(position);
    case U',':
        return makeSmart<JSONScanner::CommaToken>(position);
    default:
        return nullptr;
    }
}

} // namespace

JSONScanner::JSONScanner(SmartPtr<core::InputStream> input) : mInput(std::move(input))
{
    // The first character starts the count: reading it moves no position.
    mCharacter = readCharacter().value_or(0);
    nextToken();
}

void JSONScanner::close()
{
    mInput->close();
}

SmartPtr<JSONScanner::Token> JSONScanner::getToken() const
{
    return mToken;
}

void JSONScanner::nextToken()
{
    if (mHistoryIndex + std::size_t{1} < mHistory.size()) {
        mToken = mHistory[++mHistoryIndex];
        return;
    }
    mToken.reset();
    skipBlanks();
    if (mCharacter == 0) {
        // Left out of the history: asking again past the end simply makes another.
        mToken = makeSmart<EOSToken>(mPosition);
        return;
    }
    mToken = scanToken();
    record();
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

void JSONScanner::advance()
{
    if (mCharacter == 0) {
        return;
    }
    const std::optional<char32_t> next = readCharacter();
    if (!next) {
        // The end keeps the position of the last character, so messages about it point into the text.
        mCharacter = 0;
        return;
    }
    moveAfter(mCharacter);
    mCharacter = *next;
}

void JSONScanner::moveAfter(char32_t consumed)
{
    mPosition.offset = saturated(std::int64_t{mPosition.offset} + 1);
    if (consumed == U'\n') {
        mPosition.line = saturated(std::int64_t{mPosition.line} + 1);
        mPosition.column = 1;
    } else if (consumed == U'\t') {
        mPosition.column = saturated((std::int64_t{mPosition.column} - 1) / TAB_WIDTH * TAB_WIDTH + TAB_WIDTH + 1);
    } else {
        mPosition.column = saturated(std::int64_t{mPosition.column} + 1);
    }
}

void JSONScanner::take(StringBuilder& text)
{
    text.append(mCharacter);
    advance();
}

void JSONScanner::skipBlanks()
{
    while (isBlank(mCharacter)) {
        advance();
    }
}

void JSONScanner::record()
{
    if (mMarks.empty()) {
        mHistory.clear();
        mHistoryIndex = 0;
        return;
    }
    mHistory.push_back(mToken);
    ++mHistoryIndex;
}

SmartPtr<JSONScanner::Token> JSONScanner::scanToken()
{
    const char32_t character = mCharacter;
    if (character == U'-' || isDigit(character)) {
        return readNumber();
    }
    if (character == U'"') {
        return readString();
    }
    if (isWordStart(character)) {
        return readWord();
    }
    SmartPtr<Token> token = makePunctuationToken(character, mPosition);
    if (!token) {
        throw UnrecognizedTokenException(character, mPosition.offset, mPosition.line);
    }
    advance();
    return token;
}

SmartPtr<JSONScanner::Token> JSONScanner::readWord()
{
    const Position start = mPosition;
    StringBuilder text;
    while (isWordPart(mCharacter)) {
        take(text);
    }
    const String word = text.toString();
    if (word == NULL_WORD) {
        return makeSmart<NullToken>(start, mPosition);
    }
    if (word == TRUE_WORD || word == FALSE_WORD) {
        return makeSmart<BooleanLiteralToken>(start, mPosition, word == TRUE_WORD);
    }
    return makeSmart<StringLiteralToken>(start, mPosition, word, word);
}

SmartPtr<JSONScanner::Token> JSONScanner::readNumber()
{
    const Position start = mPosition;
    StringBuilder text;
    take(text);
    takeDigits(text);
    const bool fraction = mCharacter == U'.';
    if (fraction) {
        take(text);
        takeDigits(text);
    }
    const bool exponent = mCharacter == U'e' || mCharacter == U'E';
    if (exponent) {
        takeExponent(text);
    }
    if (fraction || exponent) {
        return makeSmart<RealLiteralToken>(start, mPosition, text.toString(), parseReal(text));
    }
    const std::optional<std::int64_t> value = parseInteger(text);
    if (!value) {
        throw Exception("Not implemented: Number is too large", mPosition.offset, mPosition.line);
    }
    return makeIntegerToken(start, mPosition, *value);
}

void JSONScanner::takeDigits(StringBuilder& text)
{
    while (isDigit(mCharacter)) {
        take(text);
    }
}

void JSONScanner::takeExponent(StringBuilder& text)
{
    take(text);
    if (mCharacter == U'+' || mCharacter == U'-') {
        take(text);
    }
    takeDigits(text);
}

SmartPtr<JSONScanner::Token> JSONScanner::readString()
{
    const Position start = mPosition;
    StringBuilder text;
    StringBuilder value;
    take(text);
    while (mCharacter != U'"') {
        if (mCharacter == 0) {
            throwUnterminated();
        }
        if (mCharacter == U'\\') {
            readEscape(text, value);
        } else {
            value.append(mCharacter);
            take(text);
        }
    }
    const Position end = mPosition;
    take(text);
    return makeSmart<StringLiteralToken>(start, end, text.toString(), value.toString());
}

void JSONScanner::readEscape(StringBuilder& text, StringBuilder& value)
{
    take(text);
    const char32_t selector = mCharacter;
    if (selector == 0) {
        throwUnterminated();
    }
    if (selector == U'u') {
        take(text);
        value.append(readUnicodeEscape(text));
        return;
    }
    const char32_t decoded = decodeShortEscape(selector);
    if (decoded == 0) {
        throw UnknownEscapeCharacterException(selector, mPosition.offset, mPosition.line);
    }
    take(text);
    value.append(decoded);
}

char32_t JSONScanner::readUnicodeEscape(StringBuilder& text)
{
    char32_t digits[4];
    for (char32_t& digit : digits) {
        if (mCharacter == 0) {
            throwUnterminated();
        }
        digit = mCharacter;
        take(text);
    }
    return parseUnicodeEscape(digits);
}

void JSONScanner::throwUnterminated() const
{
    throw UnterminatedStringException(mPosition.offset, mPosition.line);
}

} // namespace base::json_scanner
