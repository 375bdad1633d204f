/*
 * Checks the byte format of typed and text output, largely by writing to a stream that records its
 * bytes and by reading the expected bytes back through an input stream. Tables list the ways to
 * choose a byte order, and template helpers run them for five number types. Single-value writes
 * serve as the reference for bulk array writes, which must give the same bytes through streams
 * with and without a buffer. The remaining tests cover strings, encodings, data that is too short
 * or too long, and the abort on an unknown byte order.
 */
#include "base/core/OutputStream.h"

#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/MemoryOutputStream.h"
#include "base/core/String.h"
#include "base/core/VectorInputStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace base::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// Keeps every byte and counts the raw writes; it has no window, so each write() arrives here.
class RecordingOutputStream final : public OutputStream {
public:
    explicit RecordingOutputStream(EndianMode mode = EndianMode::BIG, const TextEncoding* encoding = nullptr)
        : OutputStream(encoding, mode)
    {
    }
    const Bytes& bytes() const { return mBytes; }
    int calls() const { return mCalls; }

protected:
    void writeRaw(const void* data, std::size_t length) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        mBytes.insert(mBytes.end(), bytes, bytes + length);
        // Counted per call and not per byte, so tests can tell a value written whole from one
        // written in pieces.
        ++mCalls;
    }

private:
    Bytes mBytes;
    int mCalls = 0;
};

// One way to write and read a value of type T. The function pointers take lambdas without
// captures, so one loop can run forms that call differently named methods.
template <typename T>
struct Form {
    const char* name;
    EndianMode streamMode;
    // The order expected in the output, whatever streamMode says. The Native row sets it to true,
    // so that form is checked as little-endian.
    bool littleEndian;
    void (*write)(OutputStream&, T);
    T (*read)(InputStream&);
};

// The seven ways to name a byte order for one kind of value; the explicit forms run on a stream of the other
// mode, so they only pass when the explicit mode wins.
#define STREAM_FORMS(Kind, T)                                                     \
    std::vector<Form<T>>                                                          \
    {                                                                             \
        {"BE", EndianMode::LITTLE, false,                                         \
         [](OutputStream& out, T v) { out.write##Kind##BE(v); },                  \
         [](InputStream& in) { return in.read##Kind##BE(); }},                    \
        {"LE", EndianMode::BIG, true,                                             \
         [](OutputStream& out, T v) { out.write##Kind##LE(v); },                  \
         [](InputStream& in) { return in.read##Kind##LE(); }},                    \
        {"Native", EndianMode::BIG, true,                                         \
         [](OutputStream& out, T v) { out.write##Kind##Native(v); },              \
         [](InputStream& in) { return in.read##Kind##Native(); }},                \
        {"stream BIG", EndianMode::BIG, false,                                    \
         [](OutputStream& out, T v) { out.write##Kind(v); },                      \
         [](InputStream& in) { return in.read##Kind(); }},                        \
        {"stream LITTLE", EndianMode::LITTLE, true,                               \
         [](OutputStream& out, T v) { out.write##Kind(v); },                      \
         [](InputStream& in) { return in.read##Kind(); }},                        \
        {"explicit BIG", EndianMode::LITTLE, false,                               \
         [](OutputStream& out, T v) { out.write##Kind(v, EndianMode::BIG); },     \
         [](InputStream& in) { return in.read##Kind(EndianMode::BIG); }},         \
        {"explicit LITTLE", EndianMode::BIG, true,                                \
         [](OutputStream& out, T v) { out.write##Kind(v, EndianMode::LITTLE); },  \
         [](InputStream& in) { return in.read##Kind(EndianMode::LITTLE); }},      \
    }

template <typename T>
void expectEveryForm(const std::vector<Form<T>>& forms, T value, const Bytes& bigEndian)
{
    // Reversing works because the bytes belong to one value: 01 02 03 04 becomes 04 03 02 01.
    const Bytes littleEndian(bigEndian.rbegin(), bigEndian.rend());
    for (const Form<T>& form : forms) {
        SCOPED_TRACE(form.name);
        const Bytes& expected = form.littleEndian ? littleEndian : bigEndian;
        RecordingOutputStream out(form.streamMode);
        form.write(out, value);
        EXPECT_EQ(out.bytes(), expected);
        EXPECT_EQ(out.calls(), 1) << "a wrapper that locks must see the value in one piece";
        // The reader starts from the expected bytes, not from the written ones, so a mistake made
        // alike in writing and reading cannot cancel out.
        MemoryInputStream in(expected.data(), expected.size(), nullptr, form.streamMode);
        EXPECT_EQ(form.read(in), value);
        EXPECT_EQ(in.available(), 0u);
    }
}

// The big-endian bytes are those of Python's struct.pack('>h', -2), ('>i', 0x01020304), ('>q', ...),
// ('>f', 3.14159265) and ('>d', math.pi); every byte differs from its mirror, so any wrong swap shows.
TEST(TypedStreamTest, NumbersTravelInEveryByteOrder)
{
    // The macro pastes Int16 into the method names, giving writeInt16BE, readInt16LE and so on.
    // The value -2 is 0xFFFE in two's complement, so the high byte FF comes first.
    expectEveryForm(STREAM_FORMS(Int16, std::int16_t), std::int16_t{-2}, {0xFF, 0xFE});
    expectEveryForm(STREAM_FORMS(Int32, std::int32_t), std::int32_t{0x01020304}, {0x01, 0x02, 0x03, 0x04});
    // Negating 0x0102030405060709 inverts its bits and adds 1: the first byte 01 turns into FE,
    // and the last byte 09 into F6 + 1 = F7.
    expectEveryForm(STREAM_FORMS(Int64, std::int64_t), std::int64_t{-0x0102030405060709},
                    {0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7});
    expectEveryForm(STREAM_FORMS(Float, float), 3.14159265f, {0x40, 0x49, 0x0F, 0xDB});
    expectEveryForm(STREAM_FORMS(Double, double), 3.141592653589793,
                    {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18});
}

// A bulk operation of one kind of value; a null mode means the overload without one (the stream's mode).
template <typename T>
struct ArrayForm {
    // Has no variant without a mode, because it writes the reference bytes and is given the
    // effective order.
    void (*writeOne)(OutputStream&, T, EndianMode);
    void (*write)(OutputStream&, const T*, std::size_t, const EndianMode*);
    void (*read)(InputStream&, T*, std::size_t, const EndianMode*);
};

// A conditional expression whose arms are both void calls picks the overload inside the two bulk
// lambdas, where an if would need a statement for each arm.
#define ARRAY_FORM(Kind, T)                                                                                   \
    ArrayForm<T>                                                                                              \
    {                                                                                                         \
        [](OutputStream& out, T value, EndianMode mode) { out.write##Kind(value, mode); },                    \
        [](OutputStream& out, const T* values, std::size_t count, const EndianMode* mode) {                   \
            mode ? out.write##Kind##Array(values, count, *mode) : out.write##Kind##Array(values, count);       \
        },                                                                                                    \
        [](InputStream& in, T* values, std::size_t count, const EndianMode* mode) {                           \
            mode ? in.read##Kind##Array(values, count, *mode) : in.read##Kind##Array(values, count);          \
        }                                                                                                     \
    }

struct ArrayOrder {
    const char* name;
    EndianMode streamMode;
    const EndianMode* explicitMode;
    // The mode that should win: "explicit BIG" on a LITTLE stream has BIG here. The reference
    // values are written with it.
    EndianMode effective;
};

// Variables of their own, because ARRAY_ORDERS stores addresses and an enumerator has none.
constexpr EndianMode BIG = EndianMode::BIG;
constexpr EndianMode LITTLE = EndianMode::LITTLE;
// The explicit orders run on a stream of the other mode, so they only pass when the explicit mode wins.
const ArrayOrder ARRAY_ORDERS[] = {
    {"stream BIG", BIG, nullptr, BIG},
    {"stream LITTLE", LITTLE, nullptr, LITTLE},
    {"explicit BIG", LITTLE, &BIG, BIG},
    {"explicit LITTLE", BIG, &LITTLE, LITTLE},
};

// Enough values for runs of whole vectors, two blocks of a stream without a window and odd tails.
constexpr std::size_t ARRAY_LENGTH = 1001;
// Small and odd, so that values straddle the end of every window.
constexpr std::size_t ODD_CAPACITY = 7;

template <typename T>
std::vector<T> randomValues()
{
    std::mt19937_64 random(ARRAY_LENGTH);
    std::vector<T> values(ARRAY_LENGTH);
    for (T& value : values) {
        // Dividing by 7 shrinks the integers, so the largest int16_t, 32767, becomes 4681.
        // Floating-point values start from an integer and stay finite, so no NaN or infinity gets
        // in.
        value = static_cast<T>(static_cast<std::int64_t>(random())) / static_cast<T>(7);
    }
    return values;
}

template <typename T>
void expectSameValues(const std::vector<T>& actual, const std::vector<T>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    // Compares bits, not values, so 0.0 and -0.0 would count as different. The size check above
    // must come first, since memcmp() reads as many bytes from expected as actual holds.
    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(T)), 0);
}

// Bulk writes must give the bytes of single writes, and bulk reads must take them back, through streams with
// and without a window. A leading byte puts every value off its natural alignment.
template <typename T>
void expectArraysMatchSingleValues(const ArrayForm<T>& form)
{
    const std::vector<T> values = randomValues<T>();
    for (const ArrayOrder& order : ARRAY_ORDERS) {
        SCOPED_TRACE(order.name);
        RecordingOutputStream single(order.streamMode);
        single.write(std::uint8_t{0x5A});
        for (const T value : values) {
            form.writeOne(single, value, order.effective);
        }
        const Bytes& expected = single.bytes();

        RecordingOutputStream windowless(order.streamMode);
        windowless.write(std::uint8_t{0x5A});
        form.write(windowless, values.data(), values.size(), order.explicitMode);
        EXPECT_EQ(windowless.bytes(), expected);
        // The leading byte is one of these four calls, which leaves at most three for the 1001
        // values.
        EXPECT_LE(windowless.calls(), 4) << "a stream without a window takes blocks, not single values";

        const auto target = makeSmart<RecordingOutputStream>(order.streamMode);
        // A window of 7 bytes is smaller than an eight-byte value. The wrapper is given no mode of
        // its own, so the stream orders pass only if it works in the mode of its target.
        BufferedOutputStream buffered(target, ODD_CAPACITY);
        buffered.write(std::uint8_t{0x5A});
        form.write(buffered, values.data(), values.size(), order.explicitMode);
        // The last bytes may still lie in the window, and target would lack them without the
        // flush.
        buffered.flush();
        EXPECT_EQ(target->bytes(), expected);

        Bytes memory(expected.size());
        MemoryOutputStream inMemory(memory.data(), memory.size(), nullptr, order.streamMode);
        inMemory.write(std::uint8_t{0x5A});
        form.write(inMemory, values.data(), values.size(), order.explicitMode);
        EXPECT_EQ(memory, expected);

        // Factories and not streams, since reading uses a stream up. They capture expected and
        // order by reference and are called within the same pass of the loop.
        const std::function<SmartPtr<InputStream>()> sources[] = {
            [&] { return makeSmart<MemoryInputStream>(expected.data(), expected.size(), nullptr, order.streamMode); },
            [&] { return makeSmart<VectorInputStream>(expected, nullptr, order.streamMode); },
            [&] {
                return makeSmart<BufferedInputStream>(makeSmart<VectorInputStream>(expected, nullptr, order.streamMode),
                                                      ODD_CAPACITY);
            },
        };
        for (const auto& source : sources) {
            const SmartPtr<InputStream> in = source();
            EXPECT_EQ(in->readByte(), 0x5A);
            std::vector<T> read(values.size());
            form.read(*in, read.data(), read.size(), order.explicitMode);
            expectSameValues(read, values);
            // A read past the end must throw, which shows that the array took its own bytes and
            // left none over.
            EXPECT_THROW(in->readByte(), EOSException);
        }
    }
}

TEST(TypedArrayStreamTest, ArraysTravelAsTheirSingleValuesDo)
{
    expectArraysMatchSingleValues(ARRAY_FORM(Int16, std::int16_t));
    expectArraysMatchSingleValues(ARRAY_FORM(Int32, std::int32_t));
    expectArraysMatchSingleValues(ARRAY_FORM(Int64, std::int64_t));
    expectArraysMatchSingleValues(ARRAY_FORM(Float, float));
    expectArraysMatchSingleValues(ARRAY_FORM(Double, double));
}

TEST(TypedArrayStreamTest, ShortDataEndsInEOSExceptionWithEverythingConsumed)
{
    const Bytes bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0};
    const std::function<SmartPtr<InputStream>()> sources[] = {
        [&] { return makeSmart<MemoryInputStream>(bytes.data(), bytes.size()); },
        [&] { return makeSmart<VectorInputStream>(bytes); },
        [&] { return makeSmart<BufferedInputStream>(makeSmart<VectorInputStream>(bytes), ODD_CAPACITY); },
    };
    for (const auto& source : sources) {
        const SmartPtr<InputStream> in = source();
        std::int32_t values[3];
        // Ten bytes hold two whole values and two bytes of a third. The next line wants even those
        // two bytes gone, so the failed read leaves nothing to resume from.
        EXPECT_THROW(in->readInt32Array(values, 3), EOSException);
        EXPECT_THROW(in->readByte(), EOSException);
    }
    MemoryInputStream empty(nullptr, 0);
    // A count of 0 needs neither data nor a destination, so this must not throw although the
    // stream is empty and the pointer null.
    empty.readDoubleArray(nullptr, 0);
}

TEST(TypedArrayStreamTest, ArrayThatDoesNotFitWritesTheValuesThatDo)
{
    // As single writes would: two values fill eight of the ten bytes, the third does not fit.
    Bytes memory(10, 0xEE);
    MemoryOutputStream out(memory.data(), memory.size());
    const std::int32_t values[] = {0x01020304, 0x05060708, 0x090A0B0C};
    EXPECT_THROW(out.writeInt32Array(values, 3), IOException);
    // The filler 0xEE in the last two bytes shows that no part of the third value was written.
    EXPECT_EQ(memory, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE}));
}

TEST(TypedStreamTest, StringsTravelInTheBinaryFormat)
{
    // The header is four bytes in the stream's order: the length, with the top bit set when UTF-16
    // units follow instead of one byte per character. The length counts units, so U+1F600 has 2:
    // D8 3D DE 00 after the header 80 00 00 02, or after 02 00 00 80 on a little-endian stream.
    struct Case {
        const char* name;
        EndianMode mode;
        String text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", EndianMode::BIG, String::EMPTY, {0, 0, 0, 0}},
        {"ASCII", EndianMode::BIG, "Hi", {0, 0, 0, 2, 'H', 'i'}},
        {"Latin letter", EndianMode::BIG, String(u"\u00E9"), {0x80, 0, 0, 1, 0x00, 0xE9}},
        {"surrogate pair", EndianMode::BIG, String(u"\U0001F600"), {0x80, 0, 0, 2, 0xD8, 0x3D, 0xDE, 0x00}},
        {"ASCII, little-endian header", EndianMode::LITTLE, "Hi", {2, 0, 0, 0, 'H', 'i'}},
        {"UTF-16 stays big-endian", EndianMode::LITTLE, String(u"\U0001F600"),
         {2, 0, 0, 0x80, 0xD8, 0x3D, 0xDE, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOutputStream out(c.mode);
        out.writeString(c.text);
        EXPECT_EQ(out.bytes(), c.bytes);
        MemoryInputStream in(c.bytes.data(), c.bytes.size(), nullptr, c.mode);
        EXPECT_EQ(in.readString(), c.text);
        EXPECT_EQ(in.available(), 0u);
    }
}

TEST(TypedStreamTest, LongStringsTravelWhole)
{
    // Above the stack limit, and once across more than one read step.
    for (const int length : {700, 40000}) {
        StringBuilder builder;
        for (int index = 0; index < length; ++index) {
            // Every third character is not ASCII, which forces the UTF-16 form: 40000 characters
            // make 4 + 2 * 40000 = 80004 bytes.
            builder.append(index % 3 == 0 ? U'\u00E9' : static_cast<char32_t>(U'a' + index % 26));
        }
        const String text = builder.toString();
        RecordingOutputStream out;
        out.writeString(text);
        MemoryInputStream in(out.bytes().data(), out.bytes().size());
        EXPECT_EQ(in.readString(), text) << length;
    }
}

TEST(TypedStreamTest, BoolsAreOneByte)
{
    RecordingOutputStream out;
    out.writeBool(true);
    out.writeBool(false);
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(out.bytes(), (Bytes{1, 0}));
}

TEST(OutputStreamTest, TextIsEncodedCharacterByCharacter)
{
    const String e(u"\u00E9");
    // The print function gets U+00E9 as its second argument; the rows that ignore it print
    // something of their own. The literal made of C3 A9 is UTF-8 and is decoded first, so LATIN1
    // output is the single byte E9.
    struct Case {
        const char* name;
        const TextEncoding* streamEncoding;
        void (*print)(OutputStream&, const String&);
        Bytes bytes;
    };
    const Case cases[] = {
        {"print, stream encoding", &TextEncoding::UTF8, [](OutputStream& out, const String& s) { out.print(s); },
         {0xC3, 0xA9}},
        {"print, given encoding", &TextEncoding::UTF8,
         [](OutputStream& out, const String& s) { out.print(s, TextEncoding::UTF16_BE); }, {0x00, 0xE9}},
        {"println, given encoding", &TextEncoding::UTF8,
         [](OutputStream& out, const String& s) { out.println(s, TextEncoding::UTF16_LE); },
         {0xE9, 0x00, 0x0A, 0x00}},
        {"println of a builder", &TextEncoding::LATIN1,
         [](OutputStream& out, const String& s) {
             StringBuilder builder;
             builder.append(s);
             out.println(builder);
         },
         {0xE9, 0x0A}},
        {"print of UTF-8 text", &TextEncoding::UTF8,
         [](OutputStream& out, const String&) { out.print("\xC3\xA9", TextEncoding::LATIN1); }, {0xE9}},
        {"println of UTF-8 text", &TextEncoding::UTF16_BE,
         [](OutputStream& out, const String&) { out.println("\xC3\xA9"); }, {0x00, 0xE9, 0x00, 0x0A}},
        {"println alone", &TextEncoding::UTF16_LE, [](OutputStream& out, const String&) { out.println(); },
         {0x0A, 0x00}},
        {"printChar above U+FFFF", &TextEncoding::UTF8,
         [](OutputStream& out, const String&) { out.printChar(U'\U0001F600', TextEncoding::UTF16_BE); },
         {0xD8, 0x3D, 0xDE, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Big-endian for the whole table, yet the UTF16_LE rows expect E9 00 and 0A 00: for text
        // the encoding settles the byte order, not the stream's mode.
        RecordingOutputStream out(EndianMode::BIG, c.streamEncoding);
        c.print(out, e);
        EXPECT_EQ(out.bytes(), c.bytes);
    }
}

TEST(OutputStreamTest, EncodingErrorKeepsWhatWasWritten)
{
    RecordingOutputStream out;
    // The letter a is encoded and passed on before U+00E9 fails, and it is not taken back.
    EXPECT_THROW(out.print(String(u"a\u00E9"), TextEncoding::ASCII), TextEncodingException);
    EXPECT_EQ(out.bytes(), Bytes{'a'});
}

TEST(OutputStreamDeathTest, UnknownExplicitEndianModeAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto mode = static_cast<EndianMode>(2);
    RecordingOutputStream out;
    // The group with the star bridges the several lines of the report. The numbers are source
    // lines of the checks, so moving those checks means updating them here.
    EXPECT_DEATH(out.writeInt16(1, mode), "Illegal state: Unknown endian mode(.|\n)*OutputStream(.|\n)*Line: 188");
    EXPECT_DEATH(out.writeInt32(1, mode), "Illegal state: Unknown endian mode(.|\n)*Line: 225");
    // Float meets the same check as Int32, and Double the same as Int64, as the equal line numbers
    // show.
    EXPECT_DEATH(out.writeFloat(1.0f, mode), "Illegal state: Unknown endian mode(.|\n)*Line: 225");
    EXPECT_DEATH(out.writeInt64(1, mode), "Illegal state: Unknown endian mode(.|\n)*Line: 261");
    EXPECT_DEATH(out.writeDouble(1.0, mode), "Illegal state: Unknown endian mode(.|\n)*Line: 261");
    const double values[] = {1.0};
    // Even an empty array must hit the check, so the mode has to be examined whatever the count
    // is.
    EXPECT_DEATH(out.writeInt16Array(nullptr, 0, mode), "Illegal state: Unknown endian mode(.|\n)*Line: 188");
    EXPECT_DEATH(out.writeFloatArray(nullptr, 0, mode), "Illegal state: Unknown endian mode(.|\n)*Line: 225");
    EXPECT_DEATH(out.writeDoubleArray(values, 1, mode), "Illegal state: Unknown endian mode(.|\n)*Line: 261");
}

} // namespace
} // namespace base::core
