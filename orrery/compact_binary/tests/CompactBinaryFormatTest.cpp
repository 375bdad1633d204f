/*
 * Pins the compact binary format to bytes written out by hand, and checks that its reader and
 * writer both agree with them. A Writer is a function over ObjectOutput, so the same one can run
 * against the binary writer, which gives bytes, and against a recording output, which gives
 * tokens. The table of cases pairs such writers with hex text and drives both directions. The
 * fixture holds the model, the bytes and the stream of the latest read, and tests ask that stream
 * afterwards how much was left unread. The other tests cover a whole graph, skipped properties,
 * unknown classes and the format's factory methods.
 */
#include "orrery/compact_binary/CompactBinarySerializationFormat.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/UnknownClassException.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/CompactBinaryTestSchema.h"
#include "orrery/core/tests/ScriptedObjectIO.h"
#include "orrery/core/tests/Transcribe.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using io::ObjectInput;
using io::ObjectOutput;
using io::TypeIdentifier;
using example_schema::ExampleObject;

// Reading with >> skips white space, so the wide gaps in the hex texts only group the bytes for
// the eye. Parsing stops at the first text that is not hex, so a literal must hold nothing else.
std::vector<std::uint8_t> bytesOf(const char* hex)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream text(hex);
    unsigned value = 0;
    while (text >> std::hex >> value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Comparing this text rather than the vectors makes a failed expectation show both byte sequences
// in hex. It also evens out the spacing, since a literal passes through bytesOf first.
std::string hexOf(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // Two digits, a space and the closing null fill the four characters exactly.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    // The last space goes so that the text ends in a digit; without bytes there is none, and
    // pop_back needs a text that is not empty.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

using Writer = std::function<void(ObjectOutput&)>;

// The stream appends to bytes, which is declared before the output and therefore outlives it.
std::vector<std::uint8_t> encode(const Writer& write)
{
    std::vector<std::uint8_t> bytes;
    CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    write(output);
    return bytes;
}

// Gives the expected side of a decoding check: the calls that a correct reader must reproduce,
// free of any byte layout.
std::vector<tests::Token> record(const Writer& write)
{
    tests::RecordingObjectOutput output;
    write(output);
    return output.getTokens();
}

/// The writes of one object of class, whose properties write.
Writer object(std::int32_t classId, const char* name, const Writer& properties = [](ObjectOutput&) {})
{
    // Captures by copy, so properties may be a temporary. The name is copied as a pointer only and
    // must outlive the writer, as a literal does. In this format the end of an object leaves no
    // bytes.
    return [=](ObjectOutput& out) {
        out.writeObjectBegin(classId, name);
        properties(out);
        out.writeObjectEnd();
    };
}

// Neither name nor id reaches the bytes: a link without a next is its class tag followed by the
// null's four zero bytes. Values are told apart by their order alone, so writers must list
// properties in the order in which the class reads them.
Writer property(const char* name, std::int32_t id, const Writer& value)
{
    return [=](ObjectOutput& out) {
        out.writePropertyBegin(name, id);
        value(out);
        out.writePropertyEnd();
    };
}

// The vector is captured by value because the callers pass braced temporaries that are gone when
// the writer runs.
Writer sequence(const std::vector<Writer>& writers)
{
    return [writers](ObjectOutput& out) {
        for (const Writer& write : writers) {
            write(out);
        }
    };
}

// Items follow each other without a count, and tag 3 closes them, so an empty list is just 00 00
// 00 03.
Writer list(const std::vector<Writer>& items)
{
    return [items](ObjectOutput& out) {
        out.writeObjectListBegin();
        sequence(items)(out);
        out.writeObjectListEnd();
    };
}

// Without properties the object is its class tag alone, 21 or 00 00 00 15.
Writer leaf()
{
    return object(21, "example.leaf");
}

// Class id 22 travels as 00 00 00 16. The argument stands in the place of an object, so it may be
// a null, a reference or another link.
Writer link(const Writer& next)
{
    return object(22, "example.link", property("next", 4, next));
}

/// An object of class id 20 whose int32 holds 5, whose string holds "ab" and whose list holds a leaf without
/// properties and a back reference to the root.
constexpr const char* REFERENCE_EXAMPLE =
    "00 00 00 14  00 00 00 05  00 00 00 02 61 62  00 00 00 15  00 00 00 01 00 00 00 01  00 00 00 03";

// In the place of an object, tag 0 says that there is none.
const Writer NULL_VALUE = [](ObjectOutput& out) { out.writeNull(); };
// Objects are numbered from 1 in the order in which they begin, so 1 is the root. The bytes are
// tag 1 and then the number: 00 00 00 01 00 00 00 01.
const Writer REFERENCE_TO_ROOT = [](ObjectOutput& out) { out.writeObjectReference(1); };

// The type tells the decoding half how to read the hex back. It is held by reference, which the
// static INSTANCE objects allow.
struct EncodingCase {
    const char* name;
    const TypeIdentifier& type;
    Writer write;
    const char* hex;
};

// The table is built on the first call and then kept, so a case must not refer to locals; the UUID
// is therefore captured by copy. Numbers are written with the high byte first, 258 as 01 02. A set
// top bit in a string's length marks two-byte characters: 80 00 00 01 00 E9 is the one character
// U+00E9.
const std::vector<EncodingCase>& encodingCases()
{
    const base::core::UUID uuid({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    static const std::vector<EncodingCase> CASES{
        {"byte -1", io::ByteTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeByte(-1); }, "FF"},
        {"int16 258", io::Int16TypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeInt16(258); }, "01 02"},
        {"int32 -2", io::Int32TypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeInt32(-2); },
         "FF FF FF FE"},
        {"int64", io::Int64TypeIdentifier::INSTANCE,
         [](ObjectOutput& out) { out.writeInt64(0x0102030405060708); }, "01 02 03 04 05 06 07 08"},
        {"bool true", io::BoolTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeBool(true); }, "01"},
        {"bool false", io::BoolTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeBool(false); }, "00"},
        {"float 1", io::FloatTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeFloat(1.0f); },
         "3F 80 00 00"},
        {"double 1", io::DoubleTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeDouble(1.0); },
         "3F F0 00 00 00 00 00 00"},
        {"two ASCII characters", io::StringTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) { out.writeString("ab"); }, "00 00 00 02 61 62"},
        {"empty string", io::StringTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeString(""); },
         "00 00 00 00"},
        {"string beyond ASCII", io::StringTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) { out.writeString(String("\xC3\xA9")); }, "80 00 00 01 00 E9"},
        {"UUID in stored order", io::UUIDTypeIdentifier::INSTANCE,
         [uuid](ObjectOutput& out) { out.writeUUID(uuid); },
         "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
        {"bool array of ten, first and last true", io::BoolArrayTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) {
             // Bools are packed eight to a byte from the highest bit down. The first value is bit
             // 7 of the first byte, 80, and the tenth is the second bit of the next byte, 40.
             out.writeBoolArray({true, false, false, false, false, false, false, false, false, true});
         },
         "00 00 00 0A 80 40"},
        {"empty bool array", io::BoolArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeBoolArray({}); },
         "00 00 00 00"},
        {"byte array", io::ByteArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeByteArray({1, 255}); },
         "00 00 00 02 01 FF"},
        {"int16 array", io::Int16ArrayTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) { out.writeInt16Array({258, -1}); }, "00 00 00 02 01 02 FF FF"},
        {"int32 array", io::Int32ArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeInt32Array({5}); },
         "00 00 00 01 00 00 00 05"},
        {"int64 array", io::Int64ArrayTypeIdentifier::INSTANCE, [](ObjectOutput& out) { out.writeInt64Array({-1}); },
         "00 00 00 01 FF FF FF FF FF FF FF FF"},
        {"float array", io::FloatArrayTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) { out.writeFloatArray({1.0f, -2.0f}); }, "00 00 00 02 3F 80 00 00 C0 00 00 00"},
        {"double array", io::DoubleArrayTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) { out.writeDoubleArray({1.0}); }, "00 00 00 01 3F F0 00 00 00 00 00 00"},
        {"string array", io::StringArrayTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) { out.writeStringArray({"a", ""}); }, "00 00 00 02 00 00 00 01 61 00 00 00 00"},
        {"empty object list", io::ObjectListTypeIdentifier::INSTANCE, list({}), "00 00 00 03"},
        {"list with one null", io::ObjectListTypeIdentifier::INSTANCE, list({NULL_VALUE}),
         "00 00 00 00 00 00 00 03"},
        {"list of every kind of item", io::ObjectListTypeIdentifier::INSTANCE,
         list({leaf(), REFERENCE_TO_ROOT,
               [](ObjectOutput& out) { out.writeExternalObjectReference("7"); }, NULL_VALUE}),
         "00 00 00 15  00 00 00 01 00 00 00 01  00 00 00 02 00 00 00 01 37  00 00 00 00  00 00 00 03"},
        {"empty map", io::StringToObjectMapTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) {
             // With no entry, the map is only the zero byte that ends it.
             out.writeMapBegin();
             out.writeMapEnd();
         },
         "00"},
        {"map of two entries", io::StringToObjectMapTypeIdentifier::INSTANCE,
         [](ObjectOutput& out) {
             // Each entry begins with a byte 01, then comes the key as a string and the value as
             // an object; the final 00 says that no further entry follows.
             out.writeMapBegin();
             out.writeMapKey("a");
             leaf()(out);
             out.writeMapKey("b");
             link(NULL_VALUE)(out);
             out.writeMapEnd();
         },
         "01 00 00 00 01 61 00 00 00 15  01 00 00 00 01 62 00 00 00 16 00 00 00 00  00"},
        {"the reference example", io::ObjectTypeIdentifier::INSTANCE,
         object(20, "example.holder",
                sequence({property("count", 1, [](ObjectOutput& out) { out.writeInt32(5); }),
                          property("text", 2, [](ObjectOutput& out) { out.writeString("ab"); }),
                          property("items", 3, list({leaf(), REFERENCE_TO_ROOT}))})),
         REFERENCE_EXAMPLE},
        {"class without id travels by name", io::ObjectTypeIdentifier::INSTANCE,
         object(0, "example.named", property("count", 1, [](ObjectOutput& out) { out.writeInt32(7); })),
         "00 00 00 04  00 00 00 0D 65 78 61 6D 70 6C 65 2E 6E 61 6D 65 64  00 00 00 07"},
        {"one-to-one without value", io::ObjectTypeIdentifier::INSTANCE, link(NULL_VALUE), "00 00 00 16 00 00 00 00"},
        {"one-to-one back to the root", io::ObjectTypeIdentifier::INSTANCE, link(REFERENCE_TO_ROOT),
         "00 00 00 16  00 00 00 01 00 00 00 01"},
        {"one-to-one holding an object", io::ObjectTypeIdentifier::INSTANCE, link(link(NULL_VALUE)),
         "00 00 00 16  00 00 00 16  00 00 00 00"},
    };
    return CASES;
}

class CompactBinaryFormatTest : public ::testing::Test {
protected:
    /// A reader over a copy of bytes, which the fixture keeps as long as the reader.
    SmartPtr<CompactBinaryObjectInput> inputOver(const std::vector<std::uint8_t>& bytes,
                                                 const SmartPtr<ReadOptions>& options = ReadOptions::DEFAULT)
    {
        // The copy must be in place before the stream is given its address. A second call replaces
        // the bytes under an earlier reader, so only the latest reader may be used.
        mBytes = bytes;
        mStream = base::core::makeSmart<base::core::MemoryInputStream>(mBytes.data(), mBytes.size());
        return base::core::makeSmart<CompactBinaryObjectInput>(mStream, mModel, options);
    }

    // The reader ends with this call but mStream stays, which lets a test ask how many bytes the
    // read left over.
    SmartPtr<ModelObject> readObject(const char* className, const std::vector<std::uint8_t>& bytes,
                                     const SmartPtr<ReadOptions>& options = ReadOptions::DEFAULT)
    {
        const SmartPtr<CompactBinaryObjectInput> input = inputOver(bytes, options);
        return mModel->getClass(String(className))->readObject(*input, *options);
    }

    const SmartPtr<Model> mModel = example_schema::newExampleModel();
    // Declared before the stream, so that the bytes are destroyed after it.
    std::vector<std::uint8_t> mBytes;
    SmartPtr<base::core::MemoryInputStream> mStream;
};

TEST_F(CompactBinaryFormatTest, EveryValueKindEncodesAndDecodesByteForByte)
{
    for (const EncodingCase& testCase : encodingCases()) {
        SCOPED_TRACE(testCase.name);
        const std::vector<std::uint8_t> expected = bytesOf(testCase.hex);
        EXPECT_EQ(hexOf(encode(testCase.write)), hexOf(expected));

        // Decoding starts from the hand-written bytes, not from the encoder's output, so a mistake
        // that writer and reader share cannot cancel itself out.
        const SmartPtr<CompactBinaryObjectInput> input = inputOver(expected);
        tests::RecordingObjectOutput decoded;
        tests::transcribe(*input, testCase.type, decoded, mModel.get());
        EXPECT_EQ(tests::describe(decoded.getTokens()), tests::describe(record(testCase.write)));
        // A reader that stopped before the end of the value would leave bytes here.
        EXPECT_EQ(mStream->available(), 0u);
    }
}

TEST_F(CompactBinaryFormatTest, AnyNonZeroByteReadsAsTrue)
{
    // A bool of 02, then nine packed bools. E0 gives three true and five false, and of FF only the
    // top bit counts, as the ninth value; its other seven bits are ignored.
    const std::vector<std::uint8_t> bytes = bytesOf("02 00 00 00 09 E0 FF");
    const SmartPtr<CompactBinaryObjectInput> input = inputOver(bytes);
    EXPECT_TRUE(input->readBool());
    // Holds a value beforehand to show that the read appends: one old value and nine new ones make
    // ten.
    std::vector<bool> values{false};
    input->readBoolArray(values);
    EXPECT_EQ(values, (std::vector<bool>{false, true, true, true, false, false, false, false, false, true}));
}

TEST_F(CompactBinaryFormatTest, TheReferenceExampleGraphRoundTrips)
{
    const SmartPtr<ExampleObject> holder = example_schema::create(*mModel, "example.holder");
    holder->mCount = 5;
    holder->mText = "ab";
    // The holder is an item of its own list, so the second item is written as a reference to
    // object 1.
    holder->mItems = {example_schema::create(*mModel, "example.leaf"), holder};

    std::vector<std::uint8_t> bytes;
    writeObject(*holder, *CompactBinarySerializationFormat(mModel, ReadOptions::DEFAULT)
                             .createObjectOutput(base::core::makeSmart<base::core::VectorOutputStream>(bytes)),
                *WriteOptions::DEFAULT);
    // Class tag 4, count 4, text 6, leaf 4, reference 8 and list end 4 make 30.
    EXPECT_EQ(bytes.size(), 30u);
    EXPECT_EQ(hexOf(bytes), hexOf(bytesOf(REFERENCE_EXAMPLE)));

    const SmartPtr<ModelObject> read = readObject("example.holder", bytes);
    auto& copy = static_cast<ExampleObject&>(*read);
    EXPECT_EQ(copy.mCount, 5);
    EXPECT_EQ(copy.mText, String("ab"));
    ASSERT_EQ(copy.mItems.size(), 2u);
    EXPECT_EQ(copy.mItems[0]->getClassDefinition()->getId(), 21);
    // The reference must lead to the very object being read, not to a copy of it.
    EXPECT_EQ(copy.mItems[1], read);
    EXPECT_EQ(mStream->available(), 0u);

    // Both graphs hold themselves through their items and would stay alive if the links were not
    // cut.
    holder->unlink();
    copy.unlink();
}

TEST_F(CompactBinaryFormatTest, AClassWithoutAcceptedPropertiesConsumesOnlyItsClassTag)
{
    // The byte AA lies beyond the object; a reader that took one byte too many would consume it.
    readObject("example.leaf", bytesOf("00 00 00 15 AA"));
    EXPECT_EQ(mStream->available(), 1u);

    // Refuses every property. A refused property is taken to be absent from the data, not read and
    // dropped, so the options used for reading must fit those used for writing.
    const auto nothing = base::core::makeSmart<ReadOptions>([](const PropertyDefinition&) { return false; });
    const SmartPtr<ModelObject> holder = readObject("example.holder", bytesOf("00 00 00 14 AA"), nothing);
    EXPECT_EQ(static_cast<ExampleObject&>(*holder).mCount, 0);
    EXPECT_EQ(mStream->available(), 1u);
}

TEST_F(CompactBinaryFormatTest, UnknownClassesFailAtTheirTag)
{
    try {
        // Tag 0 means null for a property or a list item, but a top-level read needs an object and
        // reports an unknown class instead.
        readObject("example.leaf", bytesOf("00 00 00 00 AA"));
        FAIL() << "a tag 0 at the top level was accepted";
    } catch (const UnknownClassNameException& exception) {
        EXPECT_EQ(exception.getClassName(), String(""));
    }
    try {
        // 0x63 is 99, an id that the model does not hold.
        readObject("example.leaf", bytesOf("00 00 00 63 AA"));
        FAIL() << "an unknown class id was accepted";
    } catch (const UnknownClassIDException& exception) {
        EXPECT_EQ(exception.getClassId(), 99);
        // The failure comes right after the four bytes of the tag, with AA still unread.
        EXPECT_EQ(mStream->available(), 1u);
    }
}

TEST_F(CompactBinaryFormatTest, TheFormatMakesBinaryReadersAndWriters)
{
    CompactBinarySerializationFormat format(mModel, ReadOptions::DEFAULT);
    // Stays empty, since the test looks at the objects made and transfers no data.
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(format.getTextEncoding(), nullptr);
    EXPECT_TRUE(format.createObjectOutput(base::core::makeSmart<base::core::VectorOutputStream>(bytes))->isBinary());

    const SmartPtr<ObjectInput> input =
        format.createObjectInput(base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size()));
    // A cast to a reference throws if the format made some other reader, which fails the test.
    const auto& compact = dynamic_cast<CompactBinaryObjectInput&>(*input);
    EXPECT_TRUE(compact.isBinary());
    // Compares addresses: the input must use the very model and options that the format was given.
    EXPECT_EQ(compact.getModel(), mModel.get());
    EXPECT_EQ(compact.getReadOptions(), ReadOptions::DEFAULT.get());
}

} // namespace
} // namespace orrery::core
