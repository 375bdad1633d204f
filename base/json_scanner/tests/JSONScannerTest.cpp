/*
 * Exercises JSONScanner one step at a time over small in-memory streams: the kind, text, value and
 * position of tokens, the exceptions for malformed input, the reuse of token objects, and the
 * mark, reset and unmark replay. A new scanner already stands on its first token, so the tests
 * read getToken or currentToken before they call nextToken. TextStream serves UTF-8 bytes for most
 * tests, while CharacterStream serves decoded characters and counts reads for the mark tests.
 * Tokens are reference counted, and several tests depend on exactly who holds one when the scanner
 * steps on.
 */
#include "base/json_scanner/JSONScanner.h"
#include "base/json_scanner/tests/PositionText.h"

#include "base/core/tests/ReportPattern.h"
#include "base/core/tests/TextSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

namespace base::json_scanner {
namespace {

using tests::describe;

using core::makeSmart;
using core::SmartPtr;
using core::String;
using core::tests::fromUnits;
using core::tests::units;
using Position = JSONScanner::Position;
using Token = JSONScanner::Token;

/// Hands out given characters, two per readChar call where it can (as a decoder of surrogate pairs may), and
/// counts the calls, so a test can see whether the scanner went to the stream.
class CharacterStream final : public core::AbstractInputStream {
public:
    explicit CharacterStream(std::u32string characters) : mCharacters(std::move(characters)) {}

    using core::AbstractInputStream::readChar;
    // The encoding passed in is ignored, as the characters are already decoded.
    core::DecodedChars readChar(const core::TextEncoding&) override
    {
        // Counted before the end check, so a call that throws EOSException counts too.
        ++mReadCount;
        if (mNext == mCharacters.size()) {
            throw core::EOSException();
        }
        core::DecodedChars decoded;
        // Only the last call over an odd number of characters gives one: "1" comes as a single
        // character, the twelve of "[1, 2, 3, 4]" as six pairs.
        decoded.count = mNext + 1 < mCharacters.size() ? 2 : 1;
        for (int index = 0; index < decoded.count; ++index) {
            decoded.characters[index] = mCharacters[mNext++];
        }
        return decoded;
    }
    int readCount() const { return mReadCount; }

protected:
    // There are no bytes to give, so the text can be had only through readChar.
    std::size_t readRaw(void*, std::size_t) override { return 0; }

private:
    std::u32string mCharacters;
    std::size_t mNext = 0;
    int mReadCount = 0;
};

/// UTF-8 bytes held by the stream itself, so a scanner may outlive the caller's text.
class TextStream final : public core::AbstractInputStream {
public:
    explicit TextStream(std::string bytes) : mBytes(std::move(bytes))
    {
        const auto* data = reinterpret_cast<const std::uint8_t*>(mBytes.data());
        // Set in the body, once mBytes has its final storage. The window covers the whole text,
        // and readRaw returns 0, so nothing follows it.
        setWindow(data, data + mBytes.size());
    }

protected:
    std::size_t readRaw(void*, std::size_t) override { return 0; }

private:
    // The window points into this buffer, so it must not change while the stream is read. A short
    // string may lie inside the object itself, so moving the stream would leave the window
    // pointing at the old place.
    std::string mBytes;
};

SmartPtr<JSONScanner> scannerOf(const std::string& utf8)
{
    return makeSmart<JSONScanner>(makeSmart<TextStream>(utf8));
}

/// Every token up to, not including, the end of stream.
std::vector<SmartPtr<Token>> tokensOf(const std::string& utf8)
{
    // Holding each token here keeps the scanner from refilling it for a later one, and lets the
    // tokens outlive the scanner, which ends with this function. An exception from the scanner
    // passes through to the caller.
    std::vector<SmartPtr<Token>> tokens;
    const SmartPtr<JSONScanner> scanner = scannerOf(utf8);
    for (; !dynamic_cast<JSONScanner::EOSToken*>(scanner->getToken().get()); scanner->nextToken()) {
        tokens.push_back(scanner->getToken());
    }
    return tokens;
}

/// The token's value as text: a string's characters, a boolean's word, a number in decimal.
std::u32string valueOf(const Token& token)
{
    // Stays empty for null, punctuation and the end of stream, whose value is therefore the empty
    // text.
    std::string number;
    if (const auto* string = dynamic_cast<const JSONScanner::StringLiteralToken*>(&token)) {
        return units(string->getValue());
    }
    if (const auto* boolean = dynamic_cast<const JSONScanner::BooleanLiteralToken*>(&token)) {
        return boolean->getValue() ? U"true" : U"false";
    }
    // Matches the byte, int16 and int32 literals as well, since those classes derive from the
    // int64 one.
    if (const auto* integer = dynamic_cast<const JSONScanner::Int64LiteralToken*>(&token)) {
        number = std::to_string(integer->getInt64Value());
    }
    if (const auto* real = dynamic_cast<const JSONScanner::RealLiteralToken*>(&token)) {
        char text[32];
        // Seventeen significant digits tell any two doubles apart, so 0.1 shows as
        // 0.10000000000000001. The longest results, such as -2.2250738585072009e-308, take 24
        // characters and fit the buffer with their terminator.
        std::snprintf(text, sizeof text, "%.17g", real->getDoubleValue());
        number = text;
    }
    // Digits, signs, points and the letters of "inf" are ASCII, so widening each char gives the
    // right character.
    return std::u32string(number.begin(), number.end());
}

TEST(JSONScannerTest, TokenKindsTextsValuesAndPositions)
{
    // Each text is followed by a blank, so that a word or number ends at a character of its own.
    const struct {
        std::string input;
        std::string kindName;
        // An integer's text follows its value, not its spelling: "007" gives "7" and "-0" gives
        // "0". Real literals keep their spelling, as "00.5" does.
        std::u32string text;
        std::u32string value;
        // Line, column and offset. Lines and columns count from 1, offsets from 0 in characters,
        // not bytes: the two bytes of U+00E9 advance the offset by one.
        Position start;
        // A word or number ends just past its last character, so "127" ends at offset 3, whereas a
        // quoted string ends on its closing quote, so "a" with its quotes ends at offset 2. The
        // position counts the source characters even where the text is shorter: "007" also ends at
        // offset 3.
        Position end;
    } cases[] = {
        {"127 ", "byte literal", U"127", U"127", {1, 1, 0}, {1, 4, 3}},
        {"-128 ", "byte literal", U"-128", U"-128", {1, 1, 0}, {1, 5, 4}},
        {"128 ", "int16 literal", U"128", U"128", {1, 1, 0}, {1, 4, 3}},
        {"-129 ", "int16 literal", U"-129", U"-129", {1, 1, 0}, {1, 5, 4}},
        {"32767 ", "int16 literal", U"32767", U"32767", {1, 1, 0}, {1, 6, 5}},
        {"-32768 ", "int16 literal", U"-32768", U"-32768", {1, 1, 0}, {1, 7, 6}},
        {"32768 ", "int32 literal", U"32768", U"32768", {1, 1, 0}, {1, 6, 5}},
        {"-32769 ", "int32 literal", U"-32769", U"-32769", {1, 1, 0}, {1, 7, 6}},
        {"2147483647 ", "int32 literal", U"2147483647", U"2147483647", {1, 1, 0}, {1, 11, 10}},
        {"-2147483648 ", "int32 literal", U"-2147483648", U"-2147483648", {1, 1, 0}, {1, 12, 11}},
        {"2147483648 ", "int64 literal", U"2147483648", U"2147483648", {1, 1, 0}, {1, 11, 10}},
        {"-2147483649 ", "int64 literal", U"-2147483649", U"-2147483649", {1, 1, 0}, {1, 12, 11}},
        {"9223372036854775807 ", "int64 literal", U"9223372036854775807", U"9223372036854775807", {1, 1, 0},
         {1, 20, 19}},
        {"-9223372036854775808 ", "int64 literal", U"-9223372036854775808", U"-9223372036854775808", {1, 1, 0},
         {1, 21, 20}},
        {"007 ", "byte literal", U"7", U"7", {1, 1, 0}, {1, 4, 3}},
        {"-0 ", "byte literal", U"0", U"0", {1, 1, 0}, {1, 3, 2}},
        {"1.5e3 ", "real literal", U"1.5e3", U"1500", {1, 1, 0}, {1, 6, 5}},
        {"1e5 ", "real literal", U"1e5", U"100000", {1, 1, 0}, {1, 4, 3}},
        {"-2.5E-1 ", "real literal", U"-2.5E-1", U"-0.25", {1, 1, 0}, {1, 8, 7}},
        {"00.5 ", "real literal", U"00.5", U"0.5", {1, 1, 0}, {1, 5, 4}},
        {"1. ", "real literal", U"1.", U"1", {1, 1, 0}, {1, 3, 2}},
        {"1e ", "real literal", U"1e", U"1", {1, 1, 0}, {1, 3, 2}},
        {"1E+ ", "real literal", U"1E+", U"1", {1, 1, 0}, {1, 4, 3}},
        {"-.5 ", "real literal", U"-.5", U"-0.5", {1, 1, 0}, {1, 4, 3}},
        {"-e5 ", "real literal", U"-e5", U"0", {1, 1, 0}, {1, 4, 3}},
        {"0.1 ", "real literal", U"0.1", U"0.10000000000000001", {1, 1, 0}, {1, 4, 3}},
        {"2.2250738585072011e-308 ", "real literal", U"2.2250738585072011e-308", U"2.2250738585072009e-308",
         {1, 1, 0}, {1, 24, 23}},
        {"4e-330 ", "real literal", U"4e-330", U"0", {1, 1, 0}, {1, 7, 6}},
        {"-1e400 ", "real literal", U"-1e400", U"-inf", {1, 1, 0}, {1, 7, 6}},
        {"abc_1.x ", "string literal", U"abc_1.x", U"abc_1.x", {1, 1, 0}, {1, 8, 7}},
        {"_9 ", "string literal", U"_9", U"_9", {1, 1, 0}, {1, 3, 2}},
        {"True ", "string literal", U"True", U"True", {1, 1, 0}, {1, 5, 4}},
        {"nulls ", "string literal", U"nulls", U"nulls", {1, 1, 0}, {1, 6, 5}},
        {"true ", "boolean literal", U"true", U"true", {1, 1, 0}, {1, 5, 4}},
        {"false ", "boolean literal", U"false", U"false", {1, 1, 0}, {1, 6, 5}},
        {"null ", "null", U"null", U"", {1, 1, 0}, {1, 5, 4}},
        // A quoted string ends at its closing quote.
        {"\"a\" ", "string literal", U"\"a\"", U"a", {1, 1, 0}, {1, 3, 2}},
        {"\"\" ", "string literal", U"\"\"", U"", {1, 1, 0}, {1, 2, 1}},
        {"\"\\u0041\" ", "string literal", U"\"\\u0041\"", U"A", {1, 1, 0}, {1, 8, 7}},
        {R"("\"\\\/\b\f\n\r\t" )", "string literal", UR"("\"\\\/\b\f\n\r\t")", U"\"\\/\b\f\n\r\t", {1, 1, 0},
         {1, 18, 17}},
        {"\"\\u 4a \\u--4A\" ", "string literal", U"\"\\u 4a \\u--4A\"", U"JJ", {1, 1, 0}, {1, 14, 13}},
        {"\"\\uD83D\\ude00\" ", "string literal", U"\"\\uD83D\\ude00\"", U"\xD83D\xDE00", {1, 1, 0}, {1, 14, 13}},
        {"\"\xC3\xA9\t\" ", "string literal", U"\"\u00e9\t\"", U"\u00e9\t", {1, 1, 0}, {1, 5, 3}},
        {"\"a\tb\" ", "string literal", U"\"a\tb\"", U"a\tb", {1, 1, 0}, {1, 6, 4}},
        // Tab stops at columns 1, 5, 9, ...; a line feed starts column 1 of the next line; both count in the offset.
        {"\tx ", "string literal", U"x", U"x", {1, 5, 1}, {1, 6, 2}},
        {"   \tx ", "string literal", U"x", U"x", {1, 5, 4}, {1, 6, 5}},
        {"    \tx ", "string literal", U"x", U"x", {1, 9, 5}, {1, 10, 6}},
        {"\r\n \t\n  x ", "string literal", U"x", U"x", {3, 3, 7}, {3, 4, 8}},
    };
    for (const auto& [input, kindName, text, value, start, end] : cases) {
        SCOPED_TRACE(input);
        const SmartPtr<JSONScanner> scanner = scannerOf(input);
        // Only the scanner holds this token, so the reference is good just until the nextToken
        // below, which may refill the object. The checks on it have to come first.
        const Token& token = *scanner->getToken();
        EXPECT_EQ(token.getKindName().toUtf8(), kindName);
        EXPECT_EQ(units(token.getText()), text);
        EXPECT_EQ(valueOf(token), value);
        EXPECT_EQ(describe(token.getStartPosition()), describe(start));
        EXPECT_EQ(describe(token.getEndPosition()), describe(end));
        scanner->nextToken();
        // The blank after the token must be skipped without giving a token of its own.
        EXPECT_EQ(scanner->getToken()->getKindName().toUtf8(), "end of stream");
    }
}

TEST(JSONScannerTest, IntegersOfEveryLengthEndWhereTheirDigitsEnd)
{
    // Every length up to 19 digits, signed or not, before the characters next to the digits in ASCII and others,
    // with and without eight bytes after the first digit; leading zeros count as digits.
    const std::string digits = "1234567890123456789";
    const std::string followers[] = {" ", "/", ":", ",", "]", "\n", "a", "\xC3\xA9"};
    for (const bool padded : {false, true}) {
        // Lengths 1 to 19 take that many leading digits. The extra step, 20, stands for the case
        // with a leading zero.
        for (std::size_t length = 1; length <= digits.size() + 1; ++length) {
            for (const char* sign : {"", "-"}) {
                for (const std::string& follower : followers) {
                    // At length 20 this gives "0123456789": ten characters, with the value
                    // 123456789. The longest number, 1234567890123456789, still fits an int64 with
                    // either sign.
                    const std::string number =
                        sign + (length <= digits.size() ? digits.substr(0, length) : "0" + digits.substr(0, 9));
                    const std::string input = number + follower + (padded ? "          " : "");
                    SCOPED_TRACE(input);
                    // Only the first token is scanned, so a follower that could not begin a token,
                    // such as U+00E9, causes no exception here.
                    const SmartPtr<JSONScanner> scanner = scannerOf(input);
                    const auto* integer = dynamic_cast<const JSONScanner::Int64LiteralToken*>(&scanner->currentToken());
                    // Has to be an ASSERT, as the lines below dereference the pointer.
                    ASSERT_NE(integer, nullptr);
                    // std::stoll reads base 10 by default, so the leading zero does not turn the
                    // expected value into an octal one.
                    EXPECT_EQ(integer->getInt64Value(), std::stoll(number));
                    const auto end = static_cast<std::int32_t>(number.size());
                    // With no tabs or line feeds before the end, the column is the offset plus
                    // one: "-12" ends at column 4, offset 3.
                    EXPECT_EQ(describe(integer->getEndPosition()), describe({1, end + 1, end}));
                }
            }
        }
    }
}

TEST(JSONScannerTest, NarrowIntegerGettersAndClasses)
{
    // Each integer takes the narrowest class that holds it: -129 is one below the byte range,
    // 40000 is above 32767 and 5000000000 is above 2147483647. A narrower token is also an
    // instance of the wider classes, so the casts that must fail are those to the next narrower
    // class.
    const std::vector<SmartPtr<Token>> tokens = tokensOf("-128 -129 40000 5000000000 0.5");
    ASSERT_EQ(tokens.size(), 5u);
    const auto& byte = dynamic_cast<const JSONScanner::ByteLiteralToken&>(*tokens[0]);
    EXPECT_EQ(byte.getByteValue(), -128);
    EXPECT_EQ(byte.getInt16Value(), -128);
    EXPECT_EQ(byte.getInt32Value(), -128);
    EXPECT_EQ(byte.getDoubleValue(), -128.0);
    const auto& int16 = dynamic_cast<const JSONScanner::Int16LiteralToken&>(*tokens[1]);
    EXPECT_EQ(int16.getInt16Value(), -129);
    EXPECT_EQ(int16.getFloatValue(), -129.0f);
    EXPECT_FALSE(dynamic_cast<const JSONScanner::ByteLiteralToken*>(tokens[1].get()));
    const auto& int32 = dynamic_cast<const JSONScanner::Int32LiteralToken&>(*tokens[2]);
    EXPECT_EQ(int32.getInt32Value(), 40000);
    EXPECT_FALSE(dynamic_cast<const JSONScanner::Int16LiteralToken*>(tokens[2].get()));
    const auto& int64 = dynamic_cast<const JSONScanner::Int64LiteralToken&>(*tokens[3]);
    EXPECT_EQ(int64.getInt64Value(), 5000000000);
    EXPECT_EQ(int64.getDoubleValue(), 5.0e9);
    EXPECT_FALSE(dynamic_cast<const JSONScanner::Int32LiteralToken*>(tokens[3].get()));
    const auto& real = dynamic_cast<const JSONScanner::RealLiteralToken&>(*tokens[4]);
    // 0.5 is a power of two and so exact in both float and double, which makes the plain
    // comparison sound.
    EXPECT_EQ(real.getFloatValue(), 0.5f);
    EXPECT_TRUE(dynamic_cast<const JSONScanner::NumericLiteralToken*>(tokens[4].get()));
    EXPECT_FALSE(dynamic_cast<const JSONScanner::IntegerLiteralToken*>(tokens[4].get()));
}

TEST(JSONScannerTest, ObjectTextGivesPunctuationAndEndKeepsLastPosition)
{
    // Punctuation starts and ends on its own character. The number 1 ends just past itself, at
    // offset 6, which is also where the closing brace starts.
    const SmartPtr<JSONScanner> scanner = scannerOf("{\"a\":1}");
    const struct {
        std::string kindName;
        std::u32string text;
        Position start;
        Position end;
    } expected[] = {
        {"'{'", U"{", {1, 1, 0}, {1, 1, 0}},
        {"string literal", U"\"a\"", {1, 2, 1}, {1, 4, 3}},
        {"':'", U":", {1, 5, 4}, {1, 5, 4}},
        {"byte literal", U"1", {1, 6, 5}, {1, 7, 6}},
        {"'}'", U"}", {1, 7, 6}, {1, 7, 6}},
        {"end of stream", U"", {1, 7, 6}, {1, 7, 6}},
        {"end of stream", U"", {1, 7, 6}, {1, 7, 6}},
    };
    // The last two rows are both the end of stream: stepping on from the end stays there, with the
    // position of the closing brace.
    for (const auto& [kindName, text, start, end] : expected) {
        SCOPED_TRACE(kindName);
        const SmartPtr<Token> token = scanner->getToken();
        EXPECT_EQ(token->getKindName().toUtf8(), kindName);
        EXPECT_EQ(units(token->getText()), text);
        EXPECT_EQ(describe(token->getStartPosition()), describe(start));
        EXPECT_EQ(describe(token->getEndPosition()), describe(end));
        scanner->nextToken();
    }
    // Covers the punctuation that the object text lacks, on tokens whose scanner is already gone.
    const std::vector<SmartPtr<Token>> rest = tokensOf("[],");
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0]->getKindName().toUtf8(), "'['");
    EXPECT_EQ(rest[1]->getKindName().toUtf8(), "']'");
    EXPECT_EQ(units(rest[2]->getText()), U",");
}

TEST(JSONScannerTest, ALentTokenIsRefilledOnlyOnceItsHolderLetGoAndThenAtOneReference)
{
    // The numbers are of one kind, with a comma between: stepping past one lends it when it is held, and the
    // next number is made from it when it has come back, else anew.
    SmartPtr<JSONScanner> scanner = scannerOf("1, 2, 3, 4");
    SmartPtr<Token> one = scanner->getToken();
    // A plain pointer adds no reference. It serves only to compare addresses and tell a refilled
    // token from a new one.
    const Token* const first = one.get();
    scanner->nextToken();
    // The scanner has given up its own reference by stepping to the comma, which leaves the one
    // held here.
    EXPECT_EQ(one->getRefCount(), 1);
    // A copy of a text outlives the token's refill unchanged.
    const String oneText = one->getText();
    one.reset();
    scanner->nextToken();
    // The same address shows that "2" was made by refilling the token that held "1".
    EXPECT_EQ(&scanner->currentToken(), first);
    EXPECT_EQ(scanner->currentToken().getRefCount(), 1);
    EXPECT_EQ(units(scanner->currentToken().getText()), U"2");
    EXPECT_EQ(units(oneText), U"1");

    SmartPtr<Token> two = scanner->getToken();
    // One reference is the scanner's, as the token is still current, and the other is held here.
    EXPECT_EQ(two->getRefCount(), 2);
    scanner->nextToken();
    scanner->nextToken();
    // "2" is still held, so "3" had to be made in another object.
    EXPECT_NE(&scanner->currentToken(), first);
    EXPECT_EQ(scanner->currentToken().getRefCount(), 1);
    // "2" is still lent as "3" is lent too: the scanner gives it up to its holder, who keeps the only reference.
    SmartPtr<Token> three = scanner->getToken();
    scanner->nextToken();
    scanner->nextToken();
    // Both earlier number tokens are still held, so "4" can use neither, and their texts below
    // must be unchanged.
    EXPECT_EQ(units(scanner->currentToken().getText()), U"4");
    EXPECT_EQ(two->getRefCount(), 1);
    EXPECT_EQ(three->getRefCount(), 1);
    EXPECT_EQ(units(two->getText()), U"2");
    EXPECT_EQ(units(three->getText()), U"3");

    // "3" comes back before "4" is lent, and becomes the spare; the scanner ends while "4" is lent and "2"
    // given up: each token is deleted once, by the scanner or by its last holder (the sanitizers see a token
    // lost or deleted twice).
    three.reset();
    SmartPtr<Token> four = scanner->getToken();
    // Steps to the end of stream, so that "4" is no longer current but lent when the scanner is
    // destroyed.
    scanner->nextToken();
    scanner.reset();
    EXPECT_EQ(four->getRefCount(), 1);
    EXPECT_EQ(units(four->getText()), U"4");
    EXPECT_EQ(units(two->getText()), U"2");
}

TEST(JSONScannerTest, EmptyInputAndNulEndTheText)
{
    const SmartPtr<JSONScanner> empty = scannerOf("");
    EXPECT_TRUE(dynamic_cast<JSONScanner::EOSToken*>(empty->getToken().get()));
    // With nothing read, the end of stream stands at the starting position.
    EXPECT_EQ(describe(empty->getToken()->getStartPosition()), describe({1, 1, 0}));
    EXPECT_TRUE(empty->getToken()->getText().isEmpty());

    // The length is passed because a constructor from the literal alone would stop at the NUL. Six
    // bytes go in, but only "[" and "1" come out: the NUL ends the text before the 2 and the
    // bracket.
    const std::vector<SmartPtr<Token>> tokens = tokensOf(std::string("[1\0 2]", 6));
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(units(tokens[1]->getText()), U"1");
}

TEST(JSONScannerTest, MalformedTextThrowsWithPosition)
{
    const struct {
        std::string input;
        const std::type_info& type;
        std::string message;
        // For an unrecognized token or escape this is the offending character, and for an
        // unterminated string the last character read. For a number it is the character that ended
        // it, or the last one if the input ended: "[-]" gives 2, the bracket, while "-" gives 0.
        std::int32_t offset;
        std::int32_t line;
        // Zero in the rows whose exception class has no getCharacter; the casts below skip the
        // check for those.
        char32_t character;
    } cases[] = {
        {"#", typeid(JSONScanner::UnrecognizedTokenException), "Unrecognized token # at 1 offset 0", 0, 1, U'#'},
        {"[1,\n  \xC3\xA9", typeid(JSONScanner::UnrecognizedTokenException), "Unrecognized token \u00e9 at 2 offset 6",
         6, 2, U'\u00e9'},
        {".5", typeid(JSONScanner::UnrecognizedTokenException), "Unrecognized token . at 1 offset 0", 0, 1, U'.'},
        {"\"abc", typeid(JSONScanner::UnterminatedStringException), "Unterminated string on line 1 offset 3", 3, 1, 0},
        {"1\n\"ab\\", typeid(JSONScanner::UnterminatedStringException), "Unterminated string on line 2 offset 5", 5, 2,
         0},
        {"\"\\u00", typeid(JSONScanner::UnterminatedStringException), "Unterminated string on line 1 offset 4", 4, 1,
         0},
        {"\"a\\xb\"", typeid(JSONScanner::UnknownEscapeCharacterException),
         "Unknown escape character in string literal at 3 line 1", 3, 1, U'x'},
        {"-", typeid(JSONScanner::Exception), "Not implemented: Number is too large", 0, 1, 0},
        {"[-]", typeid(JSONScanner::Exception), "Not implemented: Number is too large", 2, 1, 0},
        {"9223372036854775808 ", typeid(JSONScanner::Exception), "Not implemented: Number is too large", 19, 1, 0},
        {"-9223372036854775809", typeid(JSONScanner::Exception), "Not implemented: Number is too large", 19, 1, 0},
    };
    for (const auto& [input, type, message, offset, line, character] : cases) {
        SCOPED_TRACE(input);
        try {
            tokensOf(input);
            // Reached only if the whole input was scanned without an exception. The failure is
            // recorded and the loop goes on with the next case.
            ADD_FAILURE() << "no exception";
        } catch (const JSONScanner::Exception& exception) {
            // typeid compares the exact class, where a cast would also accept a derived one. The
            // number errors must be plain JSONScanner::Exception objects.
            EXPECT_EQ(typeid(exception), type);
            EXPECT_EQ(exception.getMessage().toUtf8(), message);
            EXPECT_EQ(exception.getOffset(), offset);
            EXPECT_EQ(exception.getLine(), line);
            if (const auto* unrecognized = dynamic_cast<const JSONScanner::UnrecognizedTokenException*>(&exception)) {
                EXPECT_EQ(unrecognized->getCharacter(), character);
            }
            if (const auto* escape = dynamic_cast<const JSONScanner::UnknownEscapeCharacterException*>(&exception)) {
                EXPECT_EQ(escape->getCharacter(), character);
            }
        }
    }
}

TEST(JSONScannerTest, InvalidUnicodeEscapeThrowsNumberFormatException)
{
    // Each case has exactly four characters, so the closing quote is not taken as a digit. They
    // cover a letter past F, a single minus, blanks alone, a blank between digits and a minus
    // after a digit. Blanks around the digits and a double minus in front are accepted, as the
    // table of token kinds shows.
    for (const std::string digits : {"12G4", "-041", "    ", "4 1 ", "--4-"}) {
        SCOPED_TRACE(digits);
        EXPECT_EQ(core::tests::messageOf<core::NumberFormatException>([&] { tokensOf("\"\\u" + digits + "\""); }),
                  "Invalid number: " + digits);
    }
}

TEST(JSONScannerTest, FailureLeavesNoCurrentTokenAndClonesKeepTheDetails)
{
    const SmartPtr<JSONScanner> scanner = scannerOf("[\"a\\q\"]");
    try {
        // The scanner stands on the bracket, so this call meets the bad escape. The q is at offset
        // 4, after the bracket, the quote, the a and the backslash.
        scanner->nextToken();
        ADD_FAILURE() << "no exception";
    } catch (const JSONScanner::UnknownEscapeCharacterException& exception) {
        // The bracket is no longer current and no token has taken its place, so callers must
        // expect a null pointer after a failure.
        EXPECT_FALSE(scanner->getToken());
        const SmartPtr<JSONScanner::UnknownEscapeCharacterException> copy(exception.clone());
        EXPECT_EQ(copy->getMessage(), exception.getMessage());
        EXPECT_EQ(copy->getOffset(), 4);
        EXPECT_EQ(copy->getLine(), 1);
        EXPECT_EQ(copy->getCharacter(), U'q');
    }
    // The arguments are the character, the offset and the line, in that order.
    const JSONScanner::UnrecognizedTokenException original(U'#', 7, 3);
    const SmartPtr<JSONScanner::UnrecognizedTokenException> copy(original.clone());
    EXPECT_EQ(copy->getMessage(), original.getMessage());
    EXPECT_EQ(copy->getCharacter(), U'#');
    EXPECT_EQ(copy->getOffset(), 7);
    EXPECT_EQ(copy->getLine(), 3);
    // The temporary exception is destroyed at the end of this statement, so the clone has to stand
    // on its own.
    const SmartPtr<JSONScanner::Exception> unterminated(JSONScanner::UnterminatedStringException(5, 2).clone());
    const JSONScanner::Exception& unterminatedCopy = *unterminated;
    // The clone is held through a base pointer, yet must be of the derived class and not cut down
    // to JSONScanner::Exception.
    EXPECT_EQ(typeid(unterminatedCopy), typeid(JSONScanner::UnterminatedStringException));
    EXPECT_EQ(unterminated->getOffset(), 5);
    EXPECT_EQ(unterminated->getLine(), 2);
}

class JSONScannerMarkTest : public ::testing::Test {
protected:
    // Characters come two per read, so the scanner's handing out of pending characters is exercised as well.
    SmartPtr<CharacterStream> mStream = makeSmart<CharacterStream>(U"[1, 2, 3, 4]");
    // Declared after mStream because members are initialized in order of declaration and the
    // scanner is built on the stream. The fixture keeps the stream as well, so that tests can read
    // its count.
    SmartPtr<JSONScanner> mScanner = makeSmart<JSONScanner>(mStream);

    // Steps on and gives the text of the new current token. It works alike for tokens replayed
    // after a reset and for those read from the stream.
    std::u32string next()
    {
        mScanner->nextToken();
        return current();
    }
    std::u32string current() const { return units(mScanner->getToken()->getText()); }
};

TEST_F(JSONScannerMarkTest, ResetReplaysTokensWithoutReading)
{
    const SmartPtr<Token> open = mScanner->getToken();
    mScanner->mark();
    EXPECT_TRUE(mScanner->isMarked());
    mScanner->nextToken();
    const SmartPtr<Token> one = mScanner->getToken();
    mScanner->nextToken();
    const SmartPtr<Token> comma = mScanner->getToken();
    // Taken after the comma, the furthest token reached, so that a read during the replay would
    // change the count.
    const int reads = mStream->readCount();

    mScanner->reset();
    EXPECT_FALSE(mScanner->isMarked());
    // These comparisons are of pointers: the replay gives back the very same token objects, not
    // equal copies.
    EXPECT_EQ(mScanner->getToken(), open);
    mScanner->nextToken();
    EXPECT_EQ(mScanner->getToken(), one);
    mScanner->nextToken();
    EXPECT_EQ(mScanner->getToken(), comma);
    EXPECT_EQ(mStream->readCount(), reads);

    // The replay is used up here. The 2 opens the third pair of characters, after "[1" and the
    // comma with its blank, so the stream must be read again.
    EXPECT_EQ(next(), U"2");
    EXPECT_GT(mStream->readCount(), reads);
}

TEST_F(JSONScannerMarkTest, MarksNestAndMarkDuringReplayReturnsThere)
{
    mScanner->mark();                  // at [
    EXPECT_EQ(next(), U"1");
    mScanner->mark();                  // at 1
    EXPECT_EQ(next(), U",");
    EXPECT_EQ(next(), U"2");
    // Returns to the innermost mark, at 1, and removes it. The mark at the bracket remains, so the
    // scanner is still marked.
    mScanner->reset();
    EXPECT_EQ(current(), U"1");
    EXPECT_TRUE(mScanner->isMarked());
    EXPECT_EQ(next(), U",");
    mScanner->mark();                  // at , while replaying
    EXPECT_EQ(next(), U"2");
    // This comma is the first token past the replayed ones. It must join the history of the outer
    // mark, or the last replay below would lack it.
    EXPECT_EQ(next(), U",");
    mScanner->reset();
    EXPECT_EQ(current(), U",");
    mScanner->reset();
    EXPECT_EQ(current(), U"[");
    EXPECT_FALSE(mScanner->isMarked());
    std::u32string replayed;
    // The first four tokens, "1,2,", come from the history, and "3," is new from the stream. A
    // token lost or doubled where the two meet would show in the joined text.
    for (int count = 0; count < 6; ++count) {
        replayed += next();
    }
    EXPECT_EQ(replayed, U"1,2,3,");
}

TEST_F(JSONScannerMarkTest, UnmarkKeepsThePositionAndReleasesTheHistory)
{
    const SmartPtr<Token> open = mScanner->getToken();
    mScanner->mark();
    EXPECT_EQ(next(), U"1");
    mScanner->mark();
    EXPECT_EQ(next(), U",");
    // Removes the inner mark without moving the scanner. The outer mark can still be reset to, so
    // the tokens since the bracket must stay.
    mScanner->unmark();
    EXPECT_TRUE(mScanner->isMarked());
    EXPECT_EQ(open->getRefCount(), 2);   // ours and the history's
    mScanner->unmark();
    EXPECT_FALSE(mScanner->isMarked());
    EXPECT_EQ(current(), U",");
    // With the last mark gone the history lets go of the bracket, which leaves only the reference
    // held here.
    EXPECT_EQ(open->getRefCount(), 1);
    EXPECT_EQ(next(), U"2");

    // Without a mark nothing is kept: the token just left is ours alone.
    const SmartPtr<Token> two = mScanner->getToken();
    next();
    EXPECT_EQ(two->getRefCount(), 1);
}

TEST_F(JSONScannerMarkTest, UnmarkAfterResetKeepsTheReplay)
{
    mScanner->mark();
    mScanner->mark();
    EXPECT_EQ(next(), U"1");
    EXPECT_EQ(next(), U",");
    // Removes one of the two marks at the bracket and goes back there, with "1" and the comma
    // waiting to be replayed.
    mScanner->reset();
    // No mark is left, but the waiting tokens must stay: the stream has already passed their
    // characters and could not give them again.
    mScanner->unmark();
    EXPECT_FALSE(mScanner->isMarked());
    EXPECT_EQ(next(), U"1");
    EXPECT_EQ(next(), U",");
    EXPECT_EQ(next(), U"2");
}

TEST(JSONScannerTest, MarkedEndOfStreamIsNotRecorded)
{
    const SmartPtr<CharacterStream> stream = makeSmart<CharacterStream>(U"1");
    const SmartPtr<JSONScanner> scanner = makeSmart<JSONScanner>(stream);
    scanner->mark();
    // Reaches the end of stream while marked, the one token after "1".
    scanner->nextToken();
    EXPECT_TRUE(scanner->getToken()->getText().isEmpty());
    scanner->reset();
    EXPECT_EQ(units(scanner->getToken()->getText()), U"1");
    // The end must be met again after the reset, although the stream ran out before it.
    scanner->nextToken();
    EXPECT_TRUE(dynamic_cast<JSONScanner::EOSToken*>(scanner->getToken().get()));
}

TEST(JSONScannerDeathTest, ResetOrUnmarkWithoutMarkIsIllegal)
{
    // In this style gtest starts the test program afresh for each death check instead of only
    // forking, which stays reliable when threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SmartPtr<JSONScanner> scanner = scannerOf("1");
    EXPECT_DEATH(scanner->reset(), "Illegal state: JSONScanner::reset without a mark");
    // Each check dies in a child process, so the scanner here is untouched by the reset above and
    // still has no mark.
    EXPECT_DEATH(scanner->unmark(), "Illegal state: JSONScanner::unmark without a mark");
}

} // namespace
} // namespace base::json_scanner
