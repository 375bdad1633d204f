// The scanner over streams that hand out bytes a few at a time, as sockets and pipes do: tokens, characters and
// escapes split between reads must come out exactly as from one block of memory and as from a stream of
// characters; failures to decode the bytes pass through unchanged.
#include "base/json_scanner/JSONScanner.h"
#include "base/json_scanner/tests/PositionText.h"

#include "base/core/BufferedInputStream.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/tests/TricklingInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace base::json_scanner {
namespace {

using tests::describe;

using core::makeSmart;
using core::SmartPtr;
using core::String;
using core::TextEncoding;
using core::tests::TricklingInputStream;

/// UTF-8 text handed out one decoded character per readChar, with no bytes to read: the scanner reads it as it
/// reads any other text encoding.
class DecodedUtf8Stream final : public core::AbstractInputStream {
public:
    explicit DecodedUtf8Stream(const std::string& utf8) : mBytes(utf8.data(), utf8.size()) {}

    using core::AbstractInputStream::readChar;
    core::DecodedChars readChar(const TextEncoding&) override { return TextEncoding::UTF8.decodeChar(mBytes); }

protected:
    std::size_t readRaw(void*, std::size_t) override { return 0; }

private:
    core::MemoryInputStream mBytes;
};

/// Tabs, as many as asked, then the text: made as it is read, as a document larger than memory would hold.
class TabsThenText final : public core::AbstractInputStream {
public:
    TabsThenText(std::size_t tabs, std::string text) : mTabs(tabs), mText(std::move(text)) {}

protected:
    std::size_t readRaw(void* data, std::size_t length) override
    {
        auto* bytes = static_cast<char*>(data);
        const std::size_t tabs = std::min(length, mTabs);
        std::memset(bytes, '\t', tabs);
        mTabs -= tabs;
        const std::size_t text = std::min(length - tabs, mText.size() - mTextRead);
        std::memcpy(bytes + tabs, mText.data() + mTextRead, text);
        mTextRead += text;
        return tabs + text;
    }

private:
    std::size_t mTabs;
    std::string mText;
    std::size_t mTextRead = 0;
};

/// Every token up to the end of stream, one line each: kind, text, a string's value, start and end.
std::string tokensOf(SmartPtr<core::InputStream> input)
{
    JSONScanner scanner(std::move(input));
    std::string tokens;
    for (;;) {
        const JSONScanner::Token& token = *scanner.getToken();
        tokens += token.getKindName().toUtf8() + " " + token.getText().toUtf8();
        if (const auto* string = dynamic_cast<const JSONScanner::StringLiteralToken*>(&token)) {
            tokens += " = " + string->getValue().toUtf8();
        }
        tokens += " " + describe(token.getStartPosition()) + "-" + describe(token.getEndPosition()) + "\n";
        if (dynamic_cast<const JSONScanner::EOSToken*>(&token)) {
            return tokens;
        }
        scanner.nextToken();
    }
}

/// Longer than the scanner's block of bytes, so that a token spans two blocks even when reads are large.
std::string longString()
{
    std::string text = "\"";
    for (int index = 0; index < 3000; ++index) {
        text += "ab\\\"\xC3\xA9\xE2\x99\xAA\xF0\x9F\x8E\xB5\t ";
    }
    return text + "\"";
}

/// Quoted strings with each kind of character that ends a run of plain ones (and plain ones at the bounds) at
/// every place within the words that runs are looked at.
std::string charactersAtEachOffset()
{
    std::string text = "[";
    for (const char* const character : {"\\\"", "\\n", "\t", "\x1F", "\x7F", "\xC3\xA9", " ", "~"}) {
        for (std::size_t offset = 0; offset < 18; ++offset) {
            text += "\"" + std::string(offset, 'a') + character + "bc\", ";
        }
    }
    return text + "\"\"]";
}

TEST(JSONScannerStreamTest, TokensAreTheSameHoweverTheBytesArrive)
{
    const std::string documents[] = {
        "{\n\t\"name(1)\" : \"Bass \\\"lo\\\" \\u00e9\\/\xC3\xA9\xE2\x99\xAA\xF0\x9F\x8E\xB5\",\n"
        "\tclass : kst.track_1, data : [-12, 3.5e-2, 1., 9223372036854775807, true, false, null],\r\n"
        "  \t \"\" : [{}]\n}",
        "[" + longString() + ", " + std::string(20000, '7') + ".5, " + std::string(17000, 'w') + "]",
        std::string("[1, \"a\xC3\xA9\"\0 2]", 11),
        // Integers and plain strings that lie whole in a block, next to ones that do not fit its quick path.
        "[-0, 007, 123456789012345678, -123456789012345678, 1234567890123456789, -128, 32768, 12e, 5., 7E+1,"
        " \"plain text\", \"\", \"tab\tin\", x, -9223372036854775808, 42]42",
        // Indentation: runs of tabs from a tab stop and from between stops, longer and shorter than a word.
        "[\n" + std::string(11, '\t') + "1,\n  \t\t\t\t\t\t\t\t\t\t x" + std::string(17, '\t') + " ,\t\t\r\n \t" +
            std::string(9, '\t') + "\n\t]\t\t",
        charactersAtEachOffset(),
        "",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document.substr(0, 40));
        const std::string expected = tokensOf(makeSmart<DecodedUtf8Stream>(document));
        EXPECT_EQ(tokensOf(makeSmart<core::MemoryInputStream>(document.data(), document.size())), expected);
        for (const std::size_t bytesPerRead : {1, 2, 3, 5, 4096, 100000}) {
            SCOPED_TRACE(bytesPerRead);
            EXPECT_EQ(tokensOf(makeSmart<TricklingInputStream>(document, bytesPerRead)), expected);
        }
        EXPECT_EQ(tokensOf(makeSmart<core::BufferedInputStream>(
                      makeSmart<TricklingInputStream>(document, 7), 64)),
                  expected);
    }
}

TEST(JSONScannerStreamTest, ColumnsPastTheInt32RangeStopAtItsLargestValue)
{
    // 2^29 - 1 tabs take the column to just below 2^31, the tab after "x" past it, while offsets stay far below.
    const std::size_t tabs = (std::size_t{1} << 29) - 1;
    EXPECT_EQ(tokensOf(makeSmart<TabsThenText>(tabs, "x\ty")),
              "string literal x = x 1:2147483645@536870911-1:2147483646@536870912\n"
              "string literal y = y 1:2147483647@536870913-1:2147483647@536870913\n"
              "end of stream  1:2147483647@536870913-1:2147483647@536870913\n");
}

TEST(JSONScannerStreamTest, EachByteEncodingDecodesItsOwnWayAndFailuresPassThrough)
{
    const struct {
        std::string bytes;
        const TextEncoding& encoding;
        std::string tokens;   // or the message of the TextDecodingException
    } cases[] = {
        {"[\"\xE9\"]", TextEncoding::LATIN1,
         "'[' [ 1:1@0-1:1@0\nstring literal \"\xC3\xA9\" = \xC3\xA9 1:2@1-1:4@3\n']' ] 1:5@4-1:5@4\n"
         "end of stream  1:5@4-1:5@4\n"},
        {"[\"\xE9\"]", TextEncoding::ASCII, "Invalid ASCII byte: e9"},
        {"[\"\xFF\"]", TextEncoding::UTF8, "Invalid UTF8 encoding"},
        {"[\"\xC3(\"]", TextEncoding::UTF8, "Invalid UTF8 encoding"},
        {"[\"\xE2\x99", TextEncoding::UTF8, "Unexpected end of string"},
    };
    for (const auto& [bytes, encoding, tokens] : cases) {
        SCOPED_TRACE(bytes);
        for (const std::size_t bytesPerRead : {1, 4096}) {
            std::string outcome;
            try {
                outcome = tokensOf(makeSmart<TricklingInputStream>(bytes, bytesPerRead, &encoding));
            } catch (const core::TextDecodingException& exception) {
                outcome = exception.getMessage().toUtf8();
            }
            EXPECT_EQ(outcome, tokens);
        }
    }
}

TEST(JSONScannerStreamTest, TextInATwoByteEncodingIsReadCharacterByCharacter)
{
    const std::string text = "{\"\xC3\xA9\" : [1, abc]}";
    std::string utf16;
    for (const char16_t unit : String(text.c_str()).toStdU16String()) {
        utf16 += static_cast<char>(unit & 0xFF);
        utf16 += static_cast<char>(unit >> 8);
    }
    EXPECT_EQ(tokensOf(makeSmart<TricklingInputStream>(utf16, 3, &TextEncoding::UTF16_LE)),
              tokensOf(makeSmart<core::MemoryInputStream>(text.data(), text.size())));
}

} // namespace
} // namespace base::json_scanner
