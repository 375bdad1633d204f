/*
 * Checks the typed reads of the input streams: numbers, bools, Strings in their length-prefixed
 * form, and text in the stream's encoding. MemoryInputStream serves bytes from memory, while
 * TrickleInputStream gives one byte at a time and so forces each longer read to go round its
 * collecting loop. Running the same bytes through both shows that the result does not depend on
 * how the data arrives. Errors are part of the contract too: running out of data is an
 * EOSException, and several tests compare the exact message.
 */
#include "base/core/InputStream.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace base::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// Hands out one byte per raw read and no window, so every fixed-size read has to collect partial reads.
class TrickleInputStream final : public AbstractInputStream {
public:
    explicit TrickleInputStream(Bytes bytes, EndianMode mode = EndianMode::BIG)
        : AbstractInputStream(nullptr, mode), mBytes(std::move(bytes))
    {
    }
    std::size_t position() const { return mPosition; }
    std::size_t largestRequest() const { return mLargestRequest; }

protected:
    // Returns 0 only at the end of the data, which the reads above take as end of stream. The
    // requested length is recorded before anything else, so a request counts even when it meets
    // the end.
    std::size_t readRaw(void* data, std::size_t length) override
    {
        mLargestRequest = std::max(mLargestRequest, length);
        if (mPosition == mBytes.size()) {
            return 0;
        }
        *static_cast<std::uint8_t*>(data) = mBytes[mPosition++];
        return 1;
    }

private:
    Bytes mBytes;
    std::size_t mPosition = 0;
    std::size_t mLargestRequest = 0;
};

TEST(InputStreamTest, FixedReadsCollectPartialReadsAndEndExactlyAtTheData)
{
    // The first eight bytes are the two's complement of 0x0102030405060709: inverting them gives
    // 01 to 08, and adding one turns the last into 09. The other two are read with the low byte
    // first and give 0x0201.
    TrickleInputStream in({0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0x01, 0x02});
    EXPECT_EQ(in.readInt64BE(), -0x0102030405060709);
    EXPECT_EQ(in.readInt16LE(), 0x0201);
    // All ten bytes are used up here. Plain read reports the end by returning 0, whereas a
    // fixed-size read such as readByte throws.
    EXPECT_EQ(in.read(nullptr, 0), 0u);
    std::uint8_t byte;
    EXPECT_EQ(in.read(&byte, 1), 0u);
    EXPECT_THROW(in.readByte(), EOSException);
}

TEST(InputStreamTest, ShortDataEndsInEOSException)
{
    const Bytes threeBytes{1, 2, 3};
    TrickleInputStream forNative(threeBytes);
    EXPECT_THROW(forNative.readInt32Native(), EOSException);

    TrickleInputStream forFully(threeBytes);
    std::uint8_t target[10];
    EXPECT_THROW(forFully.readFully(target, sizeof target), EOSException);
    // The bytes that were there have been consumed and stored before the exception, so the target
    // is partly filled after a failure.
    EXPECT_EQ(forFully.position(), 3u);
    EXPECT_EQ(target[2], 3);

    // Skipping 2999 of 3000 bytes must leave exactly one to read; skipping past the end throws
    // instead of stopping short.
    TrickleInputStream forSkip(Bytes(3000, 7));
    forSkip.skip(2999);
    EXPECT_EQ(forSkip.readByte(), 7);
    EXPECT_THROW(forSkip.skip(1), EOSException);
}

TEST(InputStreamTest, ModeOtherThanBigReadsLittleEndian)
{
    // A value other than BIG that comes from a cast. The reads must treat it as little endian, so
    // 5, 6, 7, 8 become 0x08070605.
    const auto mode = static_cast<EndianMode>(2);
    const Bytes bytes{1, 2, 3, 4, 5, 6, 7, 8};
    MemoryInputStream in(bytes.data(), bytes.size());
    EXPECT_EQ(in.readInt16(mode), 0x0201);
    EXPECT_EQ(in.readInt16(mode), 0x0403);
    EXPECT_EQ(in.readInt32(mode), 0x08070605);
}

TEST(InputStreamTest, BoolsAreStrict)
{
    const Bytes bytes{0, 1, 2, 0xFF};
    MemoryInputStream in(bytes.data(), bytes.size());
    EXPECT_FALSE(in.readBool());
    EXPECT_TRUE(in.readBool());
    // Neither 2 nor 0xFF passes as true. The exception is caught by hand because its message is
    // compared as well.
    for (int index = 0; index < 2; ++index) {
        try {
            in.readBool();
            ADD_FAILURE() << "no exception";
        } catch (const IOException& error) {
            EXPECT_EQ(error.getMessage(), String("Unexpected value for bool"));
        }
    }
}

// A String starts with a four-byte big-endian header. The top bit says that the payload is UTF-16,
// and the other 31 bits count its units, not its bytes: 0x80000002 announces two units, which take
// four bytes. A U+0000 cuts the text short, but the rest of the payload is still consumed so that
// the next read starts in the right place.
TEST(InputStreamTest, ReadStringStopsWhereTheFormatSays)
{
    struct Case {
        const char* name;
        Bytes bytes;
        String text;
    };
    // Each input ends in 'z', which must be the next byte after the String.
    const Case cases[] = {
        {"UTF-16 flag with no units reads no payload", {0x80, 0, 0, 0, 'z'}, String::EMPTY},
        {"U+0000 ends the text but not the payload", {0, 0, 0, 3, 'A', 0, 'B', 'z'}, "A"},
        {"UTF-16 U+0000 likewise", {0x80, 0, 0, 2, 0, 'A', 0, 0, 'z'}, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInputStream in(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(in.readString(), c.text);
        EXPECT_EQ(in.readByte(), 'z');
    }
}

TEST(InputStreamTest, ReadStringRejectsBadAndHostileInput)
{
    // The header can announce far more than the stream holds, so no single raw request may follow
    // it blindly; 64 KiB is the most the test accepts for one.
    constexpr std::size_t READ_STEP_LIMIT = 64 * 1024;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // The last case announces 2^31 - 1 units of two bytes, hence the 4294967294 bytes in its
    // message.
    const Case cases[] = {
        {"truncated header", {0, 0}, "End of stream"},
        {"truncated payload", {0, 0, 0, 5, 'H', 'i'}, "End of stream"},
        {"truncated long payload", {0, 0, 0x10, 0, 'a'}, "End of stream"},
        {"2^31 - 1 ASCII units on a ten-byte stream", {0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6}, "End of stream"},
        {"2^31 - 1 UTF-16 units on a ten-byte stream",
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6},
         "Could not allocate 4294967294 bytes for reading a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrickleInputStream in(c.bytes);
        try {
            in.readString();
            ADD_FAILURE() << "no exception";
        } catch (const IOException& error) {
            EXPECT_EQ(error.getMessage(), String(c.message));
        }
        EXPECT_LE(in.largestRequest(), READ_STEP_LIMIT) << "the payload must be read in bounded steps";
    }
}

/// What reading a String gives: its text, or the message of the IOException it ends in.
template <typename Read>
std::string outcomeOf(Read read)
{
    try {
        // The prefixes keep a text apart from an error message with the same wording, and the
        // caller uses them to tell whether the read succeeded.
        return "text " + read().toUtf8();
    } catch (const IOException& error) {
        return "error " + error.getMessage().toUtf8();
    }
}

// The overload with an expected text may return that very String when the payload matches it,
// which saves building a new one. It must otherwise behave like plain readString, including its
// errors and the bytes it consumes. The column shared tells where the result has to use the
// expected String's own characters; the surrogate pair shows that equal text alone does not imply
// sharing.
TEST(InputStreamTest, ReadStringWithAnExpectedTextGivesWhatReadStringGives)
{
    struct Case {
        const char* name;
        Bytes bytes;
        String expected;
        bool shared;
    };
    const char32_t nulInside[] = {U'A', 0};
    const char32_t loneSurrogate[] = {0xD83D};
    // Each input ends in 'z', which must be the next byte after the String.
    const Case cases[] = {
        {"ASCII, equal", {0, 0, 0, 2, 'A', 'b', 'z'}, "Ab", true},
        {"UTF-16, equal", {0x80, 0, 0, 2, 0, 'A', 0, 0xE9, 'z'}, "A\xC3\xA9", true},
        {"ASCII, another character", {0, 0, 0, 2, 'A', 'b', 'z'}, "Ac", false},
        {"ASCII, longer", {0, 0, 0, 2, 'A', 'b', 'z'}, "A", false},
        {"ASCII, shorter", {0, 0, 0, 1, 'A', 'z'}, "Ab", false},
        {"empty", {0, 0, 0, 0, 'z'}, "A", false},
        {"against the empty text", {0, 0, 0, 1, 'A', 'z'}, String::EMPTY, false},
        {"U+0000 ends the text", {0, 0, 0, 2, 'A', 0, 'z'}, String(nulInside, 2), false},
        {"a byte from 0x80 without the flag", {0, 0, 0, 1, 0xE9, 'z'}, "\xC3\xA9", false},
        {"a surrogate pair", {0x80, 0, 0, 2, 0xD8, 0x3D, 0xDE, 0x00, 'z'}, "\xF0\x9F\x98\x80", false},
        {"a lone surrogate", {0x80, 0, 0, 1, 0xD8, 0x3D, 'z'}, String(loneSurrogate, 1), false},
        {"truncated payload", {0, 0, 0, 3, 'A', 'b'}, "Abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInputStream reference(c.bytes.data(), c.bytes.size());
        const std::string expected = outcomeOf([&] { return reference.readString(); });
        MemoryInputStream windowed(c.bytes.data(), c.bytes.size());
        String read;
        EXPECT_EQ(outcomeOf([&] { return read = windowed.readString(c.expected); }), expected);
        // Comparing the data pointers reveals sharing. Empty results are left out first, which
        // also covers the reads that ended in an error and never assigned read.
        EXPECT_EQ(!read.isEmpty() && read.data() == c.expected.data(), c.shared);
        TrickleInputStream trickled(c.bytes);
        EXPECT_EQ(outcomeOf([&] { return trickled.readString(c.expected); }), expected);
        // After a failed read the position is not checked, as the truncated case has no 'z' to
        // find.
        if (expected.starts_with("text")) {
            EXPECT_EQ(windowed.readByte(), 'z');
            EXPECT_EQ(trickled.readByte(), 'z');
        }
    }
}

TEST(InputStreamTest, ReadStringRejectsNonAsciiBytesWithoutTheFlag)
{
    // The header has its top bit clear, so the single unit must be ASCII, and 0x80 is the first
    // value beyond that.
    const Bytes bytes{0, 0, 0, 1, 0x80};
    MemoryInputStream in(bytes.data(), bytes.size());
    EXPECT_THROW(in.readString(), TextDecodingException);
}

TEST(InputStreamTest, TextReadsUseTheStreamEncoding)
{
    // Every unit takes two bytes here. The line feed is consumed but not returned, the pair D83D
    // DE00 comes back as the one character U+1F600, and a readLine at the end of the data gives an
    // empty String, not an exception.
    const Bytes bytes{0, 'a', 0, 'b', 0, '\n', 0, 'c', 0, 'd', 0xD8, 0x3D, 0xDE, 0x00};
    MemoryInputStream in(bytes.data(), bytes.size(), &TextEncoding::UTF16_BE);
    EXPECT_EQ(in.readLine(), String("ab"));
    EXPECT_EQ(in.readChars(2), String("cd"));
    EXPECT_EQ(in.readChar().characters[0], U'\U0001F600');
    EXPECT_EQ(in.readLine(), String::EMPTY);
}

} // namespace
} // namespace base::core
