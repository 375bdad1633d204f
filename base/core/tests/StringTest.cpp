/*
 * Exercises the immutable-looking String and the StringBuilder that feeds it: construction from
 * encoded bytes and UTF-16, growth, comparison, slicing, number parsing and sharing between
 * threads. Tests turn a String back into a std::u32string with units and build one from raw
 * characters with fromUnits, so results are compared outside the class under test. Bulk decoding
 * is checked against the encoding's own decoder, run one character at a time. Many tests are
 * tables of cases with a loop below, so a new case is usually just a new row.
 */
#include "base/core/String.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/TextEncoding.h"

#include "base/core/tests/TextSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace base::core {
namespace {

using tests::fromUnits;
using tests::messageOf;
using tests::units;

/// What the encoding's own decoder gives character by character, up to a decoded 0.
std::u32string decodedOneByOne(const TextEncoding& encoding, const std::string& bytes)
{
    MemoryInputStream in(bytes.data(), bytes.size(), &encoding);
    std::u32string text;
    while (in.available() > 0) {
        // One call may give more than one character, so the inner loop takes all of them. A
        // decoded 0 ends the whole text, not just this group, as it does in a String made from
        // bytes.
        const DecodedChars decoded = encoding.decodeChar(in);
        for (int index = 0; index < decoded.count; ++index) {
            if (decoded.characters[index] == 0) {
                return text;
            }
            text.push_back(decoded.characters[index]);
        }
    }
    return text;
}

// Six ways to arrive at an empty text. Even then data() must point at a readable 0, so that
// callers can treat it as a terminated text without asking isEmpty first.
TEST(StringTest, EmptyResultsHoldNoBufferAndEqualEachOther)
{
    const String fromEmptyText("");
    const String fromZeroBytes("abc", 0, TextEncoding::UTF8);
    const String fromLeadingZero("\0abc", 4, TextEncoding::UTF8);
    const String emptySubstring = String("abcdef").substring(3, 3);
    StringBuilder builder;
    const String fromEmptyBuilder = builder.toString();

    for (const String* text : {&fromEmptyText, &fromZeroBytes, &fromLeadingZero, &emptySubstring,
                               &fromEmptyBuilder, &String::EMPTY}) {
        EXPECT_TRUE(text->isEmpty());
        EXPECT_EQ(text->length(), 0);
        EXPECT_EQ(text->data()[0], U'\0');
        EXPECT_TRUE(*text == String());
        EXPECT_FALSE(*text != String::EMPTY);
    }
}

// The byte counts are passed explicitly because the zeros would otherwise end the literals early.
// The UTF-16 array is viewed as bytes in the machine's own order, so the UTF16_LE expectation
// needs a little-endian host.
TEST(StringTest, DecodedZeroEndsTheText)
{
    EXPECT_EQ(units(String("ab\0cd", 5, TextEncoding::UTF8)), U"ab");
    // The overlong two-byte form of U+0000 is decoded as U+0000 too.
    EXPECT_EQ(units(String("x\xC0\x80y", 4, TextEncoding::UTF8)), U"x");
    const char16_t utf16[] = {u'a', 0, u'b'};
    EXPECT_EQ(units(String(reinterpret_cast<const char*>(utf16), 6, TextEncoding::UTF16_LE)), U"a");
}

TEST(StringTest, Utf16ConstructorsCombineSurrogatePairs)
{
    // The pair is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, so two units become one character. The
    // final 0 ends the text.
    const char16_t smiley[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(units(String(smiley)), U"\U0001F600");

    // Long enough to leave the inline area while decoding.
    std::u16string longText(300, u'\u00E9');
    longText[299] = u'z';
    EXPECT_EQ(units(String(longText.c_str())), std::u32string(299, U'\u00E9') + U"z");
}

// The array may be full and then has no terminator. The 'y' units lie directly behind it, so
// reading on past unit 128 would show up in the result.
TEST(StringTest, FixedUtf16ArrayStopsAtZeroOrAfter128Units)
{
    struct {
        char16_t units[128];
        char16_t following[4];
    } fixed;
    std::fill(std::begin(fixed.units), std::end(fixed.units), u'x');
    std::fill(std::begin(fixed.following), std::end(fixed.following), u'y');

    EXPECT_EQ(units(String(fixed.units)), std::u32string(128, U'x'));

    fixed.units[5] = 0;
    EXPECT_EQ(units(String(fixed.units)), U"xxxxx");
}

// The capacity counts the terminating 0: 127 characters fill the 128 inline places, and the next
// one moves the text to a buffer of 512. In the same way 511 characters fit there, and the 512th
// raises the capacity to 2048.
TEST(StringTest, BuilderMovesToTheHeapOnItsLastInlineUnit)
{
    StringBuilder builder;
    EXPECT_EQ(builder.capacity(), 128);
    for (int index = 0; index < 127; ++index) {
        builder.append(static_cast<char32_t>(U'a' + index % 26));
    }
    EXPECT_EQ(builder.capacity(), 128);

    builder.append(U'!');
    EXPECT_EQ(builder.capacity(), 512);
    while (builder.length() < 511) {
        builder.append(U'-');
    }
    EXPECT_EQ(builder.capacity(), 512);
    builder.append(U'#');
    EXPECT_EQ(builder.capacity(), 2048);

    // The positions read below lie on both sides of the two moves, so characters lost or shifted
    // while the buffer was copied would be noticed.
    const String text = builder.toString();
    ASSERT_EQ(text.length(), 512);
    EXPECT_EQ(text[0], U'a');
    EXPECT_EQ(text[126], static_cast<char32_t>(U'a' + 126 % 26));
    EXPECT_EQ(text[127], U'!');
    EXPECT_EQ(text[510], U'-');
    EXPECT_EQ(text[511], U'#');
}

// The limits are those of single appends: 100 + 27 = 127 characters still fit inline, one more
// does not. The builder named units hides the helper of that name, so the contents are read
// through the builder itself.
TEST(StringTest, BulkAppendsGrowByTheSameRule)
{
    StringBuilder units;
    units.append(String(std::string(100, 'a').c_str()));
    units.append(String(std::string(27, 'b').c_str()));
    EXPECT_EQ(units.capacity(), 128);
    units.append(String("c"));
    EXPECT_EQ(units.capacity(), 512);
    EXPECT_EQ(units[127], U'c');
    EXPECT_EQ(units.data()[128], U'\0');

    // Encoded bytes are sized by the encoding's smallest character: 600 bytes of UTF-16 are 300 characters.
    const std::u16string utf16(300, u'q');
    StringBuilder decoded;
    decoded.append(reinterpret_cast<const char*>(utf16.data()), 600, TextEncoding::UTF16_LE);
    // 600 bytes can hold at most 300 characters, and the builder takes room for twice as many.
    // Sizing by bytes would show up as a larger capacity.
    EXPECT_EQ(decoded.capacity(), 600);
    EXPECT_EQ(decoded.length(), 300);
}

TEST(StringTest, DecodingInBulkGivesWhatTheDecoderGivesCharacterByCharacter)
{
    using Bytes = std::vector<std::uint8_t>;
    // Runs of plain characters around everything the decoder judges on its own: zeros, unpaired surrogates,
    // pairs, a surrogate cut off by the end of the text, and more text than the inline area holds.
    Bytes longUtf16;
    for (int index = 0; index < 200; ++index) {
        // Every seventh unit is a surrogate pair, the others are the single unit 0x00E9, so runs
        // of plain units keep being broken. Each entry decodes to one character, 200 in all, well
        // over the 128 inline places.
        const Bytes unit = index % 7 == 3 ? Bytes{0xD8, 0x3D, 0xDE, 0x00} : Bytes{0x00, 0xE9};
        longUtf16.insert(longUtf16.end(), unit.begin(), unit.end());
    }
    struct Case {
        // A reference, because the case must use the encoding object itself. It makes Case
        // copyable but not assignable, which is enough for filling the vector.
        const TextEncoding& encoding;
        Bytes bytes;
    };
    const Case cases[] = {
        {TextEncoding::ASCII, {'p', 'l', 'a', 'i', 'n'}},
        {TextEncoding::ASCII, {'a', 'b', 0, 'c', 'd'}},
        {TextEncoding::ASCII, {0x7F, 0x01}},
        {TextEncoding::ASCII, Bytes(300, 'x')},
        {TextEncoding::UTF8, {'u', 't', 'f', '8'}},
        {TextEncoding::UTF8, {'e', 0xC3, 0xA9, 'e'}},
        {TextEncoding::UTF8, {'a', 0, 'b'}},
        // Past the first eight bytes, where the plain text is checked a word at a time.
        {TextEncoding::UTF8, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0, 'k', 'l', 'm', 'n', 'o', 'p'}},
        {TextEncoding::UTF8, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xC3, 0xA9, 'h', 'i', 'j', 'k', 'l', 'm', 'n'}},
        {TextEncoding::UTF16_BE, {0, 'A', 0xD8, 0x3D, 0xDE, 0x00, 0, 'B'}},
        {TextEncoding::UTF16_BE, {0, 'A', 0xD8, 0x3D, 0, 'B', 0, 'C'}},
        {TextEncoding::UTF16_BE, {0, 'A', 0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00, 0, 'B'}},
        {TextEncoding::UTF16_BE, {0, 'A', 0xDC, 0x00, 0, 'B'}},
        {TextEncoding::UTF16_BE, {0, 'A', 0, 0, 0, 'B'}},
        {TextEncoding::UTF16_BE, {0, 'A', 0xD8, 0x3D}},
        {TextEncoding::UTF16_BE, {0xFF, 0xFD, 0xE0, 0x00}},
        {TextEncoding::UTF16_BE, longUtf16},
        {TextEncoding::UTF16_LE, {'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 'B', 0}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // UTF-16 of 1 to 17 units, taken in blocks of eight or four whose last overlaps the one before: a unit for
    // the decoder (0, a lone low or high surrogate, a pair) at every place, among units whose two bytes differ.
    const Bytes judged[] = {{0x00, 0x00}, {0xDC, 0x00}, {0xDB, 0xFF}, {0xD8, 0x3D, 0xDE, 0x00}};
    for (std::size_t count = 1; count <= 17; ++count) {
        Bytes plain;
        for (std::size_t index = 0; index < count; ++index) {
            // The plain units are 0x266B and 0x00E9 in turn. Neighbours differ too, so a block
            // written one place off would not pass unnoticed.
            const Bytes unit = index % 2 == 0 ? Bytes{0x26, 0x6B} : Bytes{0x00, 0xE9};
            plain.insert(plain.end(), unit.begin(), unit.end());
        }
        std::vector<Bytes> texts{plain};
        for (std::size_t at = 0; at < count; ++at) {
            for (const Bytes& unit : judged) {
                Bytes text = plain;
                // A pair takes the place of two plain units, so the text keeps its length. In the
                // last place only two bytes are left, and the copy stops after the high surrogate:
                // with count 5 and at 4, the length is min(4, 2) = 2.
                const std::size_t length = std::min(unit.size(), 2 * (count - at));
                std::copy_n(unit.begin(), length, text.begin() + static_cast<std::ptrdiff_t>(2 * at));
                texts.push_back(text);
            }
        }
        for (Bytes& text : texts) {
            // The big-endian case must be stored first: push_back copies the text, and the loop
            // below then swaps its bytes in place to make the little-endian case.
            all.push_back({TextEncoding::UTF16_BE, text});
            for (std::size_t index = 0; index + 1 < text.size(); index += 2) {
                std::swap(text[index], text[index + 1]);
            }
            all.push_back({TextEncoding::UTF16_LE, text});
        }
    }
    for (const Case& c : all) {
        const std::string bytes(c.bytes.begin(), c.bytes.end());
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(units(String(bytes.data(), static_cast<int>(bytes.size()), c.encoding)),
                  decodedOneByOne(c.encoding, bytes));
    }
    // Spelled out by hand, because comparing with the decoder alone would not notice a mistake
    // that both ways share.
    const char pair[] = {0, 'A', '\xD8', '\x3D', '\xDE', '\x00'};
    EXPECT_EQ(units(String(pair, 6, TextEncoding::UTF16_BE)), U"A\U0001F600");
    EXPECT_EQ(messageOf<TextDecodingException>([] { String("abc\x80", 4, TextEncoding::ASCII); }),
              "Invalid ASCII byte: 80");
}

// 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The append is not undone as a
// whole: 'o' and 'k', decoded before the error, stay behind the '>', and the builder remains
// usable.
TEST(StringTest, FailedDecodeKeepsWhatWasAppended)
{
    StringBuilder builder;
    builder.append(U'>');
    try {
        builder.append("ok\xC3\x28", 4, TextEncoding::UTF8);
        FAIL() << "invalid UTF-8 was accepted";
    } catch (const TextDecodingException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Invalid UTF8 encoding");
    }
    EXPECT_EQ(units(builder.toString()), U">ok");
}

// In the copied round a second String holds the old text while assign runs, so writing into a
// shared buffer would change the copy. Its characters are noted before the assign and compared
// after it.
TEST(StringTest, AssignGivesWhatANewStringWouldAndLeavesCopiesAlone)
{
    // Shorter, empty, longer, far shorter than the buffer, and a piece of the String itself.
    const std::u32string texts[] = {U"first text", U"short", U"", U"a text longer than the first one", U"x",
                                    U"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789",
                                    U"y", U"first text"};
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "each text copied before the next" : "no copies");
        String text;
        // Starts at 0 with a new String and is then handed to every assign on that same String.
        std::int32_t room = 0;
        for (const std::u32string& characters : texts) {
            const String copy = copied ? text : String();
            const std::u32string before = units(copy);
            text.assign(characters.data(), static_cast<std::int32_t>(characters.size()), room);
            EXPECT_EQ(units(text), characters);
            EXPECT_EQ(text.data()[text.length()], U'\0');
            EXPECT_EQ(text.isEmpty(), characters.empty());
            EXPECT_EQ(text, fromUnits(characters));
            EXPECT_EQ(units(copy), before);
        }
    }
    String unshared;
    std::int32_t room = 0;
    unshared.assign(U"abcdefgh", 8, room);
    const char32_t* const characters = unshared.data();
    // The source lies inside the destination's own buffer: characters 2 to 4 move to places 0 to
    // 2, so the copy has to cope with overlapping ranges.
    unshared.assign(characters + 2, 3, room);
    EXPECT_EQ(units(unshared), U"cde");
    // Written over its own buffer, which nobody else shares.
    EXPECT_EQ(unshared.data(), characters);
}

TEST(StringTest, BytesAreWidenedToTheCharactersTheyAre)
{
    // Every length up to a few blocks, each with text of its own (so that a block left over from the last one
    // cannot pass for it): first into new buffers, then over one buffer from the longest down.
    const auto textOf = [](std::int32_t length, int lowest, int highest) {
        std::vector<std::uint8_t> bytes;
        for (std::int32_t index = 0; index < length; ++index) {
            // The length shifts the start, so texts of neighbouring lengths differ from the first
            // character on. For the range 0 to 255, length 2 gives 202, 239 and length 3 gives 47,
            // 84, 121.
            bytes.push_back(static_cast<std::uint8_t>(lowest + (index * 37 + length * 101) % (highest - lowest + 1)));
        }
        return bytes;
    };
    const auto expect = [](const String& text, const std::vector<std::uint8_t>& bytes) {
        EXPECT_EQ(units(text), std::u32string(bytes.begin(), bytes.end()));
        EXPECT_EQ(text.data()[text.length()], U'\0');
    };
    constexpr std::int32_t LONGEST = 40;
    for (std::int32_t length = 0; length <= LONGEST; ++length) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> latin1 = textOf(length, 0, 255);
        String text;
        std::int32_t room = 0;
        // Given as bytes with a length, a 0 is a character like any other. At length 35 the byte
        // at index 29 is 0 (29 * 37 + 35 * 101 = 4608 = 18 * 256), and the text must still come
        // out whole.
        text.assign(latin1.data(), length, room);
        expect(text, latin1);
        // ASCII from 1 up, which a String made from UTF-8 takes without decoding.
        const std::vector<std::uint8_t> ascii = textOf(length, 1, 127);
        expect(String(reinterpret_cast<const char*>(ascii.data()), length, TextEncoding::UTF8), ascii);
    }
    String text;
    std::int32_t room = 0;
    // Going down leaves an old character right behind each new text. After length 40, place 39
    // holds 107, and the text of 39 characters has to overwrite it with the terminator.
    for (std::int32_t length = LONGEST; length >= 0; --length) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> latin1 = textOf(length, 0, 255);
        text.assign(latin1.data(), length, room);
        expect(text, latin1);
    }
}

TEST(StringTest, EqualityComparesEveryUnit)
{
    EXPECT_TRUE(String("abc") == String("abc"));
    EXPECT_TRUE(String("abc") != String("abd"));
    EXPECT_TRUE(String("abc") != String("ab"));
    EXPECT_TRUE(String("") != String("a"));
}

// The units above 0x7FFFFFFF would be negative in a signed comparison and sort before 'a'. No
// valid text contains them, so the Strings are built from raw characters. The row of equal texts
// keeps the order strict.
TEST(StringTest, OrderIsLexicographicByUnsignedUnit)
{
    struct Case {
        std::u32string left;
        std::u32string right;
        bool less;
    };
    const Case cases[] = {
        {U"", U"", false},
        {U"", U"a", true},
        {U"a", U"", false},
        {U"ab", U"abc", true},
        {U"abc", U"ab", false},
        {U"abc", U"abd", true},
        {U"abd", U"abc", false},
        {U"abc", U"abc", false},
        {U"b", U"abc", false},
        {U"a", std::u32string(1, char32_t{0x80000000}), true},
        {std::u32string(1, char32_t{0xFFFFFFFF}), U"z", false},
        {std::u32string(1, char32_t{0x80000000}), std::u32string(1, char32_t{0xFFFFFFFF}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromUnits(c.left) < fromUnits(c.right), c.less)
            << "'" << fromUnits(c.left).toUtf8() << "' < '" << fromUnits(c.right).toUtf8() << "'";
    }
}

TEST(StringTest, CompareToMatchesExactlyTheSameCharacters)
{
    struct Case {
        const char* text;
        const char* utf8;
        bool same;
        bool sameIgnoringCase;
    };
    const Case cases[] = {
        {"abc", "abc", true, true},
        {"ab", "abc", false, false},
        {"abcd", "abc", false, false},
        {"", "", true, true},
        {"", "a", false, false},
        {"abc", "ABC", false, true},
        {"ABC", "abc", false, true},
        {"MiXeD-09", "mIxEd-09", false, true},
        {"\u00C4", "\u00E4", false, false},
        {"@[", "`{", false, false},
        {"caf\u00E9 \U0001F600", "caf\u00E9 \U0001F600", true, true},
        {"caf\u00E9", "cafe", false, false},
    };
    for (const Case& c : cases) {
        const String text(c.text);
        EXPECT_EQ(text.compareTo(c.utf8) == 0, c.same) << c.text << " vs " << c.utf8;
        EXPECT_EQ(text.compareToIgnoreCase(c.utf8) == 0, c.sameIgnoringCase) << c.text << " vs " << c.utf8;
    }
}

// The end is exclusive and is cut to the text's length, so INT_MAX means "to the end". An end at
// or before the begin, or a begin at or past the length, gives an empty text instead of an error.
TEST(StringTest, SubstringTakesTheAvailableCharacters)
{
    struct Case {
        std::int32_t begin;
        std::int32_t end;
        std::u32string expected;
    };
    const Case cases[] = {
        {1, 3, U"bc"}, {0, 6, U"abcdef"}, {2, INT_MAX, U"cdef"}, {4, 100, U"ef"},
        {3, 3, U""},   {4, 2, U""},       {6, INT_MAX, U""},    {7, INT_MAX, U""},
    };
    const String text("abcdef");
    for (const Case& c : cases) {
        const String piece = text.substring(c.begin, c.end);
        EXPECT_EQ(units(piece), c.expected) << c.begin << ".." << c.end;
        EXPECT_EQ(piece.isEmpty(), c.expected.empty());
    }
    EXPECT_TRUE(String().substring(0, 2).isEmpty());
}

// An empty piece counts at the front and between two separators, but not after a last one: ",a"
// gives two pieces, "a," only one. A start equal to the length gives none.
TEST(StringTest, SplitAppendsThePiecesBetweenSeparators)
{
    struct Case {
        const char* text;
        std::int32_t start;
        std::vector<std::u32string> pieces;
    };
    const Case cases[] = {
        {"a,b", 0, {U"a", U"b"}},
        {"a,b", 2, {U"b"}},
        {"a,,b", 0, {U"a", U"", U"b"}},
        {",a", 0, {U"", U"a"}},
        {"a,", 0, {U"a"}},
        {"a,b", 3, {}},
        {"", 0, {}},
        {"ab", 0, {U"ab"}},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that split appends to the vector and leaves what is there
        // alone; the pieces are therefore compared from index 1.
        std::vector<String> out{String("kept")};
        String(c.text).split(U',', out, c.start);
        std::vector<std::u32string> pieces;
        for (std::size_t index = 1; index < out.size(); ++index) {
            pieces.push_back(units(out[index]));
        }
        EXPECT_EQ(units(out[0]), U"kept");
        EXPECT_EQ(pieces, c.pieces) << "'" << c.text << "' from " << c.start;
    }
}

// White space may surround the number and follow the sign, and each minus flips the sign, so "--5"
// is 5. Too large a value for 32 bits is not an error; its low 32 bits remain: 4294967297 is 2^32
// + 1 and gives 1, and INT64_MAX gives -1.
TEST(StringTest, ToIntParsesSignedDecimalText)
{
    struct Case {
        const char* text;
        std::int32_t int32;
        std::int64_t int64;
    };
    const Case cases[] = {
        {"\t42\n", 42, 42},
        {" -12 ", -12, -12},
        {"- 7", -7, -7},
        {"--5", 5, 5},
        {"-0", 0, 0},
        {"\r 0012 \r", 12, 12},
        {"2147483647", INT32_MAX, 2147483647},
        {"-2147483648", INT32_MIN, -2147483648LL},
        {"4294967297", 1, 4294967297LL},
        {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854775807", -1, INT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(String(c.text).toInt32(), c.int32) << "'" << c.text << "'";
        EXPECT_EQ(String(c.text).toInt64(), c.int64) << "'" << c.text << "'";
    }
}

// A plus sign, inner blanks and digits outside ASCII are refused, and at least one digit is
// required. The message repeats the text as given, white space included.
TEST(StringTest, ToIntRejectsOtherText)
{
    for (const char* text : {"1 2", "+5", "5-", "0x10", "12a", "", "-", " ", "\t\n", "1.5", "\u0661"}) {
        const String number(text);
        const std::string expected = std::string("Invalid number: ") + text;
        EXPECT_EQ(messageOf<NumberFormatException>([&] { number.toInt32(); }), expected);
        EXPECT_EQ(messageOf<NumberFormatException>([&] { number.toInt64(); }), expected);
    }
    EXPECT_EQ(messageOf<NumberFormatException>([] { String().toInt32(); }), "Invalid number: ");
}

TEST(StringTest, ValueOfWritesDecimalText)
{
    EXPECT_EQ(String::valueOf(0).toUtf8(), "0");
    EXPECT_EQ(String::valueOf(-17).toUtf8(), "-17");
    EXPECT_EQ(String::valueOf(INT32_MAX).toUtf8(), "2147483647");
    // INT32_MIN has no positive counterpart in 32 bits, so code that negates first and then writes
    // digits would overflow here.
    EXPECT_EQ(String::valueOf(INT32_MIN).toUtf8(), "-2147483648");
}

TEST(StringTest, ConvertsToUtf16AndUtf8)
{
    const String text("a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(text.toStdU16String(), u"a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(text.toUtf8(), "a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(String().toStdU16String(), u"");
    EXPECT_EQ(String().toUtf8(), "");

    // The 0 is added as a single character because a literal would be cut there. The String counts
    // all five characters, yet the UTF-16 text ends before the 0, so the two lengths may differ.
    const String withZero = fromUnits(std::u32string(U"ab") + U'\0' + U"cd");
    ASSERT_EQ(withZero.length(), 5);
    EXPECT_EQ(withZero.toStdU16String(), u"ab");
}

TEST(StringConcurrencyTest, CopiesReadAndLetGoOnManyThreadsFreeTheCharactersOnceAfterTheLastRead)
{
    // Each way of making a String, its copies read on several threads, which let go in any order: the last
    // release frees the characters, after every read (the sanitizers see a read of freed characters, a buffer
    // freed twice or never).
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 200;
    const std::u32string expected = U"shared text \u00e9";
    const auto makers = std::to_array<String (*)(const std::u32string&)>({
        [](const std::u32string& text) { return String(text.data(), static_cast<std::int32_t>(text.size())); },
        [](const std::u32string&) { return String("shared text \xC3\xA9"); },
        [](const std::u32string& text) { return fromUnits(U"[" + text + U"]").substring(1, 14); },
        [](const std::u32string& text) {
            StringBuilder builder;
            for (const char32_t character : text) {
                builder.append(character);
            }
            return builder.toString();
        },
    });
    for (const auto make : makers) {
        for (int round = 0; round < ROUNDS; ++round) {
            String original = make(expected);
            // Counts the four workers and this thread, so that the reads and the release of the
            // original start together and really compete.
            std::latch start(THREADS + 1);
            std::vector<std::jthread> threads;
            // One int per thread, so the threads write to separate objects. A std::vector<bool>
            // packs its elements into shared words, and these writes would then be a data race.
            std::vector<int> wrong(THREADS, 0);
            for (int index = 0; index < THREADS; ++index) {
                // The copy is made here, on the starting thread, before the original is let go.
                // The lambda is mutable because the thread later empties its own copy.
                threads.emplace_back([copy = original, &start, &expected, &wrong, index]() mutable {
                    start.arrive_and_wait();
                    wrong[static_cast<std::size_t>(index)] = units(copy) == expected ? 0 : 1;
                    copy = String();
                });
            }
            start.arrive_and_wait();
            original = String();
            // Joins the threads. This has to come before the results are read, and also before the
            // end of the round: wrong is declared after threads and would be destroyed while they
            // could still write to it.
            threads.clear();
            EXPECT_EQ(std::count(wrong.begin(), wrong.end(), 1), 0);
        }
    }
}

} // namespace
} // namespace base::core
