/*
 * Exercises the streams that sit on a concrete source or target: another stream, raw memory, a
 * byte vector, a string or a standard library stream. Most tests write or prepare known bytes,
 * read them back through typed, block or text calls, and compare contents, counts and exception
 * messages. They also pin down the edges: what happens at the end of the data, when the room runs
 * out, when the vector changes under an open stream and when the device fails. The vector streams
 * work on the caller's own vector, which therefore has to outlive them.
 */
#include "base/core/DelegatingInputStream.h"
#include "base/core/DelegatingOutputStream.h"
#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/MemoryOutputStream.h"
#include "base/core/StdInputStream.h"
#include "base/core/StdOutputStream.h"
#include "base/core/StdStringOutputStream.h"
#include "base/core/StringInputStream.h"
#include "base/core/StringOutputStream.h"
#include "base/core/VectorInputStream.h"
#include "base/core/VectorOutputStream.h"

#include "base/core/tests/TextSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace base::core {
namespace {

using tests::messageOf;

using Bytes = std::vector<std::uint8_t>;

TEST(DelegatingStreamTest, ReadAndWriteTheTargetInTheirOwnByteOrder)
{
    std::vector<std::uint8_t> bytes;
    auto vectorOut = makeSmart<VectorOutputStream>(bytes);
    // The vector stream beneath keeps its default order; the order of the outer stream decides, so
    // 0x01020304 is stored as 4, 3, 2, 1.
    DelegatingOutputStream out(vectorOut, nullptr, EndianMode::LITTLE);
    out.writeInt32(0x01020304);
    out.writeInt16(0x0506);
    EXPECT_EQ(bytes, (Bytes{4, 3, 2, 1, 6, 5}));

    DelegatingInputStream in(makeSmart<VectorInputStream>(bytes), nullptr, EndianMode::LITTLE);
    EXPECT_EQ(in.available(), 0u) << "a vector stream reports nothing ready";
    EXPECT_EQ(in.readInt32(), 0x01020304);
    // Skips the 6, the low byte of 0x0506 that little-endian order put first, and leaves the 5.
    in.skip(1);
    EXPECT_EQ(in.readByte(), 5);
    EXPECT_THROW(in.readByte(), EOSException);
}

TEST(MemoryStreamTest, OutputRejectsWhatDoesNotFitAndWritesNothing)
{
    // The stream is told of six bytes; the last two are a guard that must still hold 0xAA at the
    // end.
    std::uint8_t memory[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    MemoryOutputStream out(memory, 6);
    out.writeInt32(0x01020304);
    // Two bytes are free and four are needed. The write is refused whole, which is why the
    // two-byte write after it still fits.
    EXPECT_EQ(messageOf<IOException>([&] { out.writeInt32(0); }), "End of valid memory area reached");
    out.writeInt16(0x0506);
    EXPECT_EQ(messageOf<IOException>([&] { out.write(std::uint8_t{7}); }), "End of valid memory area reached");
    // An empty write succeeds even though the area is full.
    out.write(memory, 0);
    EXPECT_EQ(Bytes(memory, memory + 8), (Bytes{1, 2, 3, 4, 5, 6, 0xAA, 0xAA}));

    MemoryInputStream in(memory, 6);
    EXPECT_EQ(in.available(), 6u);
    EXPECT_EQ(in.readInt32(), 0x01020304);
    std::uint8_t rest[4];
    EXPECT_EQ(in.read(rest, sizeof rest), 2u);
    EXPECT_EQ(in.read(rest, sizeof rest), 0u);
}

TEST(VectorStreamTest, InputReadsTheVectorAtItsCurrentSize)
{
    std::vector<std::uint8_t> bytes{1, 2};
    VectorInputStream in(bytes);
    EXPECT_EQ(in.readInt16(), 0x0102);
    std::uint8_t byte;
    EXPECT_EQ(in.read(&byte, 1), 0u);
    // Reaching the end is not final: bytes appended afterwards can be read from where the stream
    // stopped.
    bytes.insert(bytes.end(), {3, 4});
    EXPECT_EQ(in.readInt16(), 0x0304);
    bytes.clear();
    // The position, 4, now lies beyond the vector's size of 0, which has to count as the end and
    // not as a huge remainder.
    EXPECT_EQ(in.read(&byte, 1), 0u);
}

TEST(VectorStreamTest, InputReadsOnWhileAppendsMoveTheVector)
{
    // Single reads, reads larger than what the stream keeps at hand and typed reads, with appends in between
    // that reallocate the vector: every byte comes once and in order.
    std::vector<std::uint8_t> bytes(10);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        bytes[index] = static_cast<std::uint8_t>(index);
    }
    // Drops spare capacity, so that the first resize below has to move the bytes; each later one
    // more than triples the size.
    bytes.shrink_to_fit();
    VectorInputStream in(bytes);
    std::vector<std::uint8_t> read;
    read.push_back(static_cast<std::uint8_t>(in.readByte()));
    for (int round = 0; round < 3; ++round) {
        const std::size_t size = bytes.size();
        bytes.resize(size * 3 + 20000);
        for (std::size_t index = size; index < bytes.size(); ++index) {
            // Neighbouring bytes differ by 7 modulo 256, so a skipped or repeated byte shows up in
            // the final comparison.
            bytes[index] = static_cast<std::uint8_t>(index * 7);
        }
        read.push_back(static_cast<std::uint8_t>(in.readByte()));
        // The default order is big-endian, so the high byte is the one that came first in the
        // vector.
        const std::uint16_t pair = static_cast<std::uint16_t>(in.readInt16());
        read.push_back(static_cast<std::uint8_t>(pair >> 8));
        read.push_back(static_cast<std::uint8_t>(pair));
        std::vector<std::uint8_t> block(9000);
        in.readFully(block.data(), block.size());
        read.insert(read.end(), block.begin(), block.end());
    }
    std::uint8_t byte;
    // The rounds read 1 + 3 * 9,003 = 27,010 of the 260,270 bytes; this loop takes the rest one by
    // one.
    while (in.read(&byte, 1) == 1) {
        read.push_back(byte);
    }
    EXPECT_EQ(read, bytes);
}

TEST(VectorStreamTest, OutputGrowsAsItsRulesSay)
{
    struct Case {
        const char* name;
        std::size_t initialSize;
        std::size_t initialCapacity;
        std::size_t written;
        std::size_t capacity;
    };
    // For a full vector the larger of twice the capacity and the size needed wins: 8 + 4 = 12
    // gives 16, whereas 4 + 9 = 13 exceeds 8 and gives 13.
    const Case cases[] = {
        {"bytes into an empty vector: exactly what they need", 0, 0, 5, 5},
        {"bytes that fit: unchanged", 2, 16, 5, 16},
        {"one byte into an empty vector", 0, 0, 1, 1},
        {"one byte into a full vector: doubled", 4, 4, 1, 8},
        {"bytes into a full vector: doubled", 8, 8, 4, 16},
        {"more bytes than doubling gives: what they need", 4, 4, 9, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes;
        bytes.reserve(c.initialCapacity);
        bytes.resize(c.initialSize, 0xAA);
        // The standard lets reserve allocate more than it was asked for, and the expected
        // capacities hold just for this exact start.
        ASSERT_EQ(bytes.capacity(), c.initialCapacity);
        VectorOutputStream out(bytes);
        const Bytes written(c.written, 7);
        // Single bytes go through their own overload, so that its growth is tested as well.
        if (c.written == 1) {
            out.write(std::uint8_t{7});
        } else {
            out.write(written.data(), written.size());
        }
        EXPECT_EQ(bytes.size(), c.initialSize + c.written);
        EXPECT_EQ(bytes.capacity(), c.capacity);
        EXPECT_EQ(bytes.back(), 7);
    }
}

TEST(VectorStreamTest, OnFlushTheVectorHoldsExactlyTheBytesWrittenAfterEachFlushCloseAndDestruction)
{
    // The byte already present must stay in front of everything the stream writes.
    std::vector<std::uint8_t> bytes{9};
    {
        VectorOutputStream out(bytes, nullptr, EndianMode::BIG, VectorOutputStream::Commit::ON_FLUSH);
        out.writeInt32(0x01020304);
        out.flush();
        EXPECT_EQ(bytes, (Bytes{9, 1, 2, 3, 4}));
        // Enough small writes to outgrow the room several times over.
        Bytes expected = bytes;
        for (std::uint8_t value = 0; value < 200; ++value) {
            // Little-endian order puts the low byte first, so each value arrives as 0x80 followed
            // by the counter.
            out.writeInt16LE(static_cast<std::int16_t>(value << 8 | 0x80));
            expected.insert(expected.end(), {0x80, value});
        }
        const Bytes large(300, 0x5A);
        out.write(large.data(), large.size());
        expected.insert(expected.end(), large.begin(), large.end());
        out.close();
        EXPECT_EQ(bytes, expected);
        // Written after the close and not flushed; the end of this scope has to bring it into the
        // vector.
        out.write(std::uint8_t{7});
    }
    EXPECT_EQ(bytes.size(), 5u + 400u + 300u + 1u);
    EXPECT_EQ(bytes.back(), 7);
}

TEST(StringStreamTest, InputBytesAreBigEndianCharacterUnits)
{
    StringInputStream in(String(u"A\U0001F600"));
    EXPECT_EQ(&in.getEncoding(), &TextEncoding::UTF32_LE);
    std::uint8_t bytes[16];
    // The surrogate pair counts as one character, so two characters of four bytes each make 8.
    EXPECT_EQ(in.read(bytes, sizeof bytes), 8u);
    EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{0, 0, 0, 0x41, 0, 0x01, 0xF6, 0x00}));
    EXPECT_EQ(in.read(bytes, sizeof bytes), 0u);
    EXPECT_THROW(in.readByte(), EOSException);
    EXPECT_THROW(StringInputStream(String::EMPTY).readByte(), EOSException);
}

TEST(StringStreamTest, InputTextReadsDeliverTheCharacters)
{
    StringInputStream single("A");
    EXPECT_EQ(single.readChar().characters[0], U'A');
    // The only character has been read, so asking for another throws, whichever encoding is named.
    EXPECT_THROW(single.readChar(TextEncoding::UTF8), EOSException);

    StringInputStream lines(String(u"ab\n\u00E9\U0001F600cd"));
    EXPECT_EQ(lines.readLine(), String("ab"));
    // Neither character exists in ASCII; they come through unchanged because the stream holds
    // characters, not encoded text.
    EXPECT_EQ(lines.readChars(TextEncoding::ASCII, 2), String(u"\u00E9\U0001F600"));
    // The d is consumed but not returned, which leaves the next line empty.
    EXPECT_EQ(lines.readUntil(U'd', -1), String("c"));
    EXPECT_EQ(lines.readLine(), String::EMPTY);
}

TEST(StringStreamTest, OutputCollectsCharacters)
{
    StringOutputStream out;
    // The first four bytes form U+0041; the last two are half of the next character, which the
    // following write completes to U+0042.
    out.write(Bytes{0, 0, 0, 0x41, 0, 0}.data(), 6);
    EXPECT_EQ(out.toString(), String("A")) << "the two trailing bytes wait for completion";
    out.write(Bytes{0, 0x42}.data(), 2);
    out.print("ab");
    out.print("c", TextEncoding::ASCII);
    out.println(String(u"\u00E9"), TextEncoding::ASCII);
    StringBuilder builder;
    builder.append(U'\U0001F600');
    out.print(builder);
    out.printChar(U'!', TextEncoding::UTF16_BE);
    // A raw integer is four bytes like any others, and in big-endian order they form the character
    // U+1F600.
    out.writeInt32(0x1F600);
    EXPECT_EQ(out.toString(), String(u"ABabc\u00E9\n\U0001F600!\U0001F600"));
}

/// Hands out one byte per underflow and reports nothing ready, so reads must take the blocking path; it can
/// also fail like a broken device.
class TrickleBuffer final : public std::streambuf {
public:
    explicit TrickleBuffer(std::string text, bool broken = false) : mText(std::move(text)), mBroken(broken) {}

protected:
    int_type underflow() override
    {
        // A standard input stream catches what its buffer throws during an unformatted read and
        // sets its bad bit, so the reader has to look at the state.
        if (mBroken) {
            throw std::ios_base::failure("device gone");
        }
        if (mPosition == mText.size()) {
            return traits_type::eof();
        }
        // Exposes a read area of a single character, so the next character needs another
        // underflow.
        setg(&mText[mPosition], &mText[mPosition], &mText[mPosition] + 1);
        ++mPosition;
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string mText;
    bool mBroken;
    std::size_t mPosition = 0;
};

TEST(StdStreamTest, InputTakesWhatIsReadyThenBlocks)
{
    std::istringstream ready("abc");
    StdInputStream readyIn(&ready, false);
    char text[8];
    // A string stream knows that three characters are ready, so the read returns those without
    // waiting for eight.
    EXPECT_EQ(readyIn.read(text, sizeof text), 3u);
    EXPECT_EQ(readyIn.read(text, sizeof text), 0u);

    TrickleBuffer trickle("hello");
    std::istream blocking(&trickle);
    StdInputStream blockingIn(&blocking, false);
    // Nothing is reported ready, yet the read gathers all three bytes over several underflows.
    EXPECT_EQ(blockingIn.read(text, 3), 3u);
    EXPECT_EQ(blockingIn.read(text, sizeof text), 2u);
    EXPECT_EQ(std::string(text, 2), "lo");
    EXPECT_EQ(blockingIn.read(text, sizeof text), 0u);
    EXPECT_THROW(blockingIn.readByte(), EOSException);

    std::istringstream empty;
    EXPECT_EQ(StdInputStream(&empty, false).read(text, sizeof text), 0u);

    TrickleBuffer broken("", true);
    std::istream failing(&broken);
    EXPECT_EQ(messageOf<IOException>([&] { StdInputStream(&failing, false).readByte(); }), "Error reading from stream");
}

TEST(StdStreamTest, OutputChecksErrorsOnlyWhenAsked)
{
    // The first flag hands ownership to the output stream, so the pointer may be used just as long
    // as that stream lives.
    auto* owned = new std::ostringstream;
    StdOutputStream out(owned, true, true);
    out.println("x");
    out.println(String(u"\u00E9"), TextEncoding::LATIN1);
    out.flush();
    // In Latin-1 the accented letter is the one byte 0xE9; the string stream at the end of this
    // test stores it as two bytes of UTF-8.
    EXPECT_EQ(owned->str(), "x\n\xE9\n");

    std::ostringstream bad;
    // Makes every write fail from the start, so that the last constructor flag alone decides
    // whether the caller hears of it.
    bad.setstate(std::ios_base::badbit);
    EXPECT_EQ(messageOf<IOException>([&] { StdOutputStream(&bad, false, true).write(std::uint8_t{1}); }), "Error writing data");
    EXPECT_EQ(messageOf<IOException>([&] { StdOutputStream(&bad, false, false).write(std::uint8_t{1}); }), "(no exception)");

    std::string utf8;
    StdStringOutputStream(utf8).print(String(u"\u00E9"));
    EXPECT_EQ(utf8, "\xC3\xA9");
}

} // namespace
} // namespace base::core
