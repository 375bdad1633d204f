/*
 * Exercises the JSON reader against text from the JSON writer and against hand-written text.
 * Accepted values mostly travel through transcribe, which copies them from the reader into a fresh
 * writer, so that results are compared as JSON text. Rejected values are turned into a string of
 * exception class and message by outcomeOf, which lets tables hold successes and failures side by
 * side. The tests cover round trips, lenient layout, names and ids, literal classes, error
 * positions and the nesting cap. Small readers that call single methods stand in for transcribe
 * where only part of a text matters.
 */
#include "orrery/json_io/JSONStreamingObjectInput.h"

#include "orrery/core/CannotConvertTypeException.h"
#include "orrery/core/SerializationException.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/tests/Transcribe.h"
#include "orrery/json_io/JSONTokenException.h"
#include "orrery/json_io/tests/JSONTestSupport.h"

#include "base/core/Assert.h"
#include "base/core/StdStringOutputStream.h"
#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orrery::json_io {
namespace {

using base::core::String;
using io::ObjectInput;
using io::ObjectOutput;
using io::TypeIdentifier;
using base::json_scanner::JSONScanner;
using namespace tests;
using core::tests::transcribe;

/// Fails unless the reader has reached the end of its text.
void expectAtEnd(JSONStreamingObjectInput& input)
{
    // The reader reports the end by throwing on the next request for a type. ADD_FAILURE records
    // the failure without throwing, so leftover text does not end up in the handler below.
    try {
        input.readTypeIdentifier();
        ADD_FAILURE() << "the text goes on";
    } catch (const UnexpectedTokenException& exception) {
        // Leftover text can raise the same exception, for instance through a stray comma, so the
        // kind of the token has to be checked too.
        EXPECT_EQ(exception.getToken().getKindName(), JSONScanner::EOSToken::KIND_NAME);
    }
}

/// What the reader reads from text as count values, written again by the JSON writer; the text must hold nothing
/// more.
std::string reread(const std::string& text, int count = 1)
{
    // The input is declared outside the lambda because it must outlive the writing: expectAtEnd
    // goes on with the same reader where the last value stopped.
    const TextInput input(text);
    const std::string json = jsonOf([&input, count](ObjectOutput& out) {
        for (int value = 0; value < count; ++value) {
            transcribe(*input, input->readTypeIdentifier(), out);
        }
    });
    // This has to follow jsonOf, which runs the lambda and thereby consumes the values; before it,
    // the first value would count as leftover text.
    expectAtEnd(*input);
    return json;
}

// Each dynamic_cast result becomes a bool, true when the cast succeeds. The table is searched from
// the top and the first match gives the name, so a class derived from another one in the table
// must stand above it. A class missing from the table is reported as "another exception", which
// makes an expectation fail without naming the culprit; add new exception classes here.
std::string nameOf(const base::core::Exception& exception)
{
    const std::vector<std::pair<const char*, bool>> names{
        {"UnexpectedTokenException", dynamic_cast<const UnexpectedTokenException*>(&exception)},
        {"UnexpectedIdentifierException", dynamic_cast<const UnexpectedIdentifierException*>(&exception)},
        {"UnknownTypeIdentifierException", dynamic_cast<const UnknownTypeIdentifierException*>(&exception)},
        {"InvalidItemFoundInObjectListException",
         dynamic_cast<const InvalidItemFoundInObjectListException*>(&exception)},
        {"ScannerException", dynamic_cast<const ScannerException*>(&exception)},
        {"JSONScanner::Exception", dynamic_cast<const JSONScanner::Exception*>(&exception)},
        {"NumberFormatException", dynamic_cast<const base::core::NumberFormatException*>(&exception)},
        {"InvalidUUIDException", dynamic_cast<const io::InvalidUUIDException*>(&exception)},
        {"NestingTooDeepException", dynamic_cast<const io::NestingTooDeepException*>(&exception)},
    };
    for (const auto& [name, matches] : names) {
        if (matches) {
            return name;
        }
    }
    return "another exception";
}

/// What read answers, or the class and message of what it throws.
std::string outcomeOf(const std::function<std::string()>& read)
{
    // Only exceptions derived from base::core::Exception become text, such as
    // "NumberFormatException: Invalid number: x". Anything else escapes to the test framework.
    try {
        return read();
    } catch (const base::core::Exception& exception) {
        return nameOf(exception) + ": " + exception.getMessage().toUtf8();
    }
}

/// A reader of one value of the text, answering it as text.
using ValueReader = std::function<std::string(JSONStreamingObjectInput&)>;

// The TextInput is created inside the lambda, so an exception thrown while it is being set up is
// turned into an outcome as well. As a temporary it lives until read has returned.
std::string outcomeOf(const std::string& text, const ValueReader& read)
{
    return outcomeOf([&] { return read(*TextInput(text)); });
}

// Reads one value of whatever type the text announces and answers it in the writer's form. When
// reading fails halfway, the exception leaves jsonOf and the partial output is dropped. It does
// not check for text after the value.
const ValueReader WHOLE_VALUE = [](JSONStreamingObjectInput& input) {
    return jsonOf([&input](ObjectOutput& out) { transcribe(input, input.readTypeIdentifier(), out); });
};

// The writer's text is both the input and the expected result, so a change of layout in the writer
// needs no change here as long as the reader follows it.
TEST(JSONStreamingObjectInputTest, EverythingTheWriterWritesReadsBack)
{
    // Numbers sit at the edges of their types where possible, because the reader sees only digits
    // and has to infer the class. The lowest int32 and int64 are spelled as subtractions: a
    // literal such as 9223372036854775808 fits no signed 64-bit type before the minus sign is
    // applied. The keys "" with id 21 and "by_name" with id 0 cover properties known by id alone
    // and by name alone.
    const std::vector<std::pair<const char*, Writer>> cases{
        {"object holding every kind of value",
         object(12, "Track",
                sequence({
                    property("byte", 1, [](ObjectOutput& out) { out.writeByte(-128); }),
                    property("int16", 2, [](ObjectOutput& out) { out.writeInt16(-32768); }),
                    property("int32", 3, [](ObjectOutput& out) { out.writeInt32(-2147483647 - 1); }),
                    property("int64", 4, [](ObjectOutput& out) { out.writeInt64(-9223372036854775807 - 1); }),
                    property("bool", 5, [](ObjectOutput& out) { out.writeBool(true); }),
                    property("float", 6, [](ObjectOutput& out) { out.writeFloat(0.33333334f); }),
                    property("double", 7, [](ObjectOutput& out) { out.writeDouble(1.0 / 3.0); }),
                    property("string", 8, [](ObjectOutput& out) { out.writeString(String("a\"\\\t\xE2\x82\xAC")); }),
                    property("uuid", 9,
                             [](ObjectOutput& out) {
                                 out.writeUUID(base::core::UUID({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
                             }),
                    property("null", 10, NULL_VALUE),
                    property("reference", 11, reference(1)),
                    property("external", 12, [](ObjectOutput& out) { out.writeExternalObjectReference("7"); }),
                    property("bytes", 13, [](ObjectOutput& out) { out.writeByteArray({0, 127, 128, 255}); }),
                    property("shorts", 14, [](ObjectOutput& out) { out.writeInt16Array({-1, 300}); }),
                    property("ints", 15, [](ObjectOutput& out) { out.writeInt32Array({70000}); }),
                    property("longs", 16, [](ObjectOutput& out) { out.writeInt64Array({1LL << 40}); }),
                    property("floats", 17, [](ObjectOutput& out) { out.writeFloatArray({1.0f, 0.1f}); }),
                    property("doubles", 18, [](ObjectOutput& out) { out.writeDoubleArray({-0.0, 1e300}); }),
                    property("words", 19, [](ObjectOutput& out) { out.writeStringArray({"", "a b"}); }),
                    property("bits", 20, [](ObjectOutput& out) { out.writeBoolArray({false, true}); }),
                    property("", 21, [](ObjectOutput& out) { out.writeInt32(1); }),
                    property("by_name", 0, [](ObjectOutput& out) { out.writeInt32(2); }),
                }))},
        {"empty object, list, arrays and map",
         object(0, "example.named",
                sequence({property("list", 1, list({})), property("map", 2, map({})),
                          property("ints", 3, [](ObjectOutput& out) { out.writeInt32Array({}); }),
                          property("object", 4, object(5, ""))}))},
        {"maps in every position",
         object(1, "a",
                sequence({property("first", 1, map({{"k", object(2, "b", property("inner", 1, map({})))},
                                                   {"l", object(2, "b")}})),
                          property("middle", 2, list({object(3, "c", property("m", 1, map({{"x", object(4, "d")}}))),
                                                      NULL_VALUE})),
                          property("last", 3, map({{"z", object(4, "d")}}))}))},
        {"null items and references in a list", list({NULL_VALUE, reference(2), NULL_VALUE, object(1, "a"),
                                                      [](ObjectOutput& out) { out.writeExternalObjectReference("x"); },
                                                      NULL_VALUE})},
    };
    for (const auto& [name, write] : cases) {
        SCOPED_TRACE(name);
        const std::string written = jsonOf(write);
        EXPECT_EQ(reread(written), written);
    }
}

TEST(JSONStreamingObjectInputTest, SuccessiveTopLevelObjectsReadOneAfterTheOther)
{
    // The two objects follow each other with no enclosing list, so the reader must stop exactly at
    // the end of the first. The nested object makes sure that an inner closing brace is not taken
    // for that end.
    const std::string written = jsonOf(sequence({object(1, "a", property("p", 1, object(2, "b"))), object(3, "c")}));
    EXPECT_EQ(reread(written, 2), written);
}

TEST(JSONStreamingObjectInputTest, LenientTextReadsLikeTheWritersForm)
{
    // Wraps a value as property p(1) of an object a(1), the frame that most of the texts below
    // share.
    const auto one = [](const Writer& value) { return object(1, "a", property("p", 1, value)); };
    // Each entry holds a name, the lenient text and a writer for the value it should mean. A plain
    // number takes the narrowest integer class that holds it, which is why 5 is expected as a
    // byte. Inside a typed array the declared type decides instead: 1 in a float[] becomes 1.0f,
    // although readFloat refuses a lone 1.
    const std::vector<std::tuple<const char*, std::string, Writer>> cases{
        {"quoted keys, no object id, no blanks", R"j({"class":"a(1)","data":{"p(1)":5}})j",
         one([](ObjectOutput& out) { out.writeByte(5); })},
        {"free layout", "\n { class\t:\r\n\"a(1)\" , object_id : 70000 ,data:{ \"p(1)\"\n:\n5 } }\n",
         one([](ObjectOutput& out) { out.writeByte(5); })},
        {"properties without commas and a trailing comma", R"j({class:"a(1)",data:{"p(1)":1 "q(2)":2,}})j",
         object(1, "a", sequence({property("p", 1, [](ObjectOutput& out) { out.writeByte(1); }),
                                  property("q", 2, [](ObjectOutput& out) { out.writeByte(2); })}))},
        {"array items without commas and a trailing comma",
         R"j({class:"a(1)",data:{"p(1)":{type:"int32[]",data:[1 2,3,]}}})j",
         one([](ObjectOutput& out) { out.writeInt32Array({1, 2, 3}); })},
        {"integers among reals", R"j({class:"a(1)",data:{"p(1)":{"type":"float[]","data":[1,2.5]}}})j",
         one([](ObjectOutput& out) { out.writeFloatArray({1.0f, 2.5f}); })},
        {"a map entry followed by a comma ends the map",
         R"j({class:"a(1)",data:{"p(1)":{type:"map<string,object>",data:{k:{class:"b(2)",data:{}},}}}})j",
         one(map({{"k", object(2, "b")}}))},
        {"map entries without commas",
         R"j({class:"a(1)",data:{"p(1)":{type:"map<string,object>",data:{k:{class:"b(2)",data:{}})j"
         R"j( l:{class:"b(2)",data:{}}}}}})j",
         one(map({{"k", object(2, "b")}, {"l", object(2, "b")}}))},
        {"a bare word is a string", R"j({class:"a(1)",data:{"p(1)":abc_1.2}})j",
         one([](ObjectOutput& out) { out.writeString("abc_1.2"); })},
        {"names without id", R"j({class:example.named,data:{count:1}})j",
         object(0, "example.named", property("count", 0, [](ObjectOutput& out) { out.writeByte(1); }))},
    };
    for (const auto& [name, text, canonical] : cases) {
        SCOPED_TRACE(name);
        // The expected text comes from the writer itself, so the comparison is about the values
        // read and not about blanks, quotes or commas in the source text.
        EXPECT_EQ(reread(text), jsonOf(canonical));
    }
}

TEST(JSONStreamingObjectInputTest, ClassTextsAndKeysNameByIdOrName)
{
    // Reads just the class text and the first key, in the order the reader demands, and leaves the
    // rest of the text unread. Ids are printed before the quoted names, so an empty name shows up
    // as ''.
    const ValueReader header = [](JSONStreamingObjectInput& input) {
        const io::ClassIdentifier identifier = input.readObjectBegin();
        const io::PropertyIdentifier key = input.readPropertyBegin();
        return std::to_string(identifier.id) + " '" + identifier.name.toUtf8() + "', " + std::to_string(key.id) +
               " '" + key.name.toUtf8() + "'";
    };
    const auto text = [](const char* classText, const char* key) {
        return std::string("{class : \"") + classText + "\", data : {\"" + key + "\" : 1}}";
    };
    // An opening parenthesis separates name and id. Without one, a text of digits is an id, so
    // "12" gives id 12 and no name, while any other text is a name. The minus sign makes "-3" a
    // name with id 0, yet "Track(-3)" yields the id -3. For "Track(12" the dropped character is
    // the 2, which leaves id 1; "gain(" leaves an empty number text, hence the message that ends
    // after the colon.
    const std::vector<std::tuple<std::string, std::string>> cases{
        {text("Track(12)", "gain(3)"), "12 'Track', 3 'gain'"},
        {text("12", "3"), "12 '', 3 ''"},
        {text("(12)", "(3)"), "12 '', 3 ''"},
        {text("Track(0)", "gain(0)"), "0 'Track', 0 'gain'"},
        {text("Track", "gain"), "0 'Track', 0 'gain'"},
        {text("-3", "gain"), "0 '-3', 0 'gain'"},
        // The character before the end is dropped unchecked; toInt32 allows blanks around the digits.
        {text("Track(12", "gain( 3 )"), "1 'Track', 3 'gain'"},
        {text("Track(-3)", "gain(-4)"), "-3 'Track', -4 'gain'"},
        {text("Track(x)", "gain"), "NumberFormatException: Invalid number: x"},
        {text("Track", "gain("), "NumberFormatException: Invalid number: "},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(outcomeOf(input, header), expected);
    }
}

TEST(JSONStreamingObjectInputTest, ValuesMustBeLiteralsOfTheirClass)
{
    // These readers call one typed method directly, without asking for the type first, so the
    // method's own check of the token is what gets tested.
    const ValueReader readByte = [](JSONStreamingObjectInput& input) { return std::to_string(input.readByte()); };
    const ValueReader readInt32 = [](JSONStreamingObjectInput& input) { return std::to_string(input.readInt32()); };
    const ValueReader readInt64 = [](JSONStreamingObjectInput& input) { return std::to_string(input.readInt64()); };
    const ValueReader readFloat = [](JSONStreamingObjectInput& input) { return std::to_string(input.readFloat()); };
    const ValueReader readDouble = [](JSONStreamingObjectInput& input) { return std::to_string(input.readDouble()); };
    const ValueReader readString = [](JSONStreamingObjectInput& input) { return input.readString().toUtf8(); };
    const ValueReader readUUID = [](JSONStreamingObjectInput& input) {
        // The UUID is shown as the JSON writer writes it, which explains the quotes and the
        // lower-case digits in the expected text for upper-case input.
        return jsonOf([&input](ObjectOutput& out) { out.writeUUID(input.readUUID()); });
    };
    // Integers may widen but not narrow. 5 scans as a byte and passes readInt32 and readInt64; 200
    // exceeds 127, scans as int16 and fails readByte; 3000000000 exceeds 2147483647, scans as
    // int64 and fails readInt32. A real needs a fraction or an exponent, so 1.0 and 1e3 pass where
    // 1 fails. A bare word counts as a string unless it is a keyword such as true.
    const std::vector<std::tuple<std::string, ValueReader, std::string>> cases{
        {"-128", readByte, "-128"},
        {"200", readByte, "UnexpectedTokenException: Unexpected int16 literal token with text \"200\" at line 1, "
                          "column 1, offset 0."},
        {"5", readInt32, "5"},
        {" 3000000000", readInt32, "UnexpectedTokenException: Unexpected int64 literal token with text "
                                   "\"3000000000\" at line 1, column 2, offset 1."},
        {"5", readInt64, "5"},
        {"1", readFloat, "UnexpectedTokenException: Unexpected byte literal token with text \"1\" at line 1, column "
                         "1, offset 0."},
        {"1.0", readFloat, "1.000000"},
        {"1e3", readDouble, "1000.000000"},
        {"1.5e-07", readDouble, std::to_string(1.5e-07)},
        {"1", readDouble, "UnexpectedTokenException: Unexpected byte literal token with text \"1\" at line 1, "
                          "column 1, offset 0."},
        {"abc_1.2", readString, "abc_1.2"},
        {"true", readString, "UnexpectedTokenException: Unexpected boolean literal token with text \"true\" at "
                             "line 1, column 1, offset 0."},
        {"\"00112233-4455-6677-8899-AABBCCDDEEFF\"", readUUID, "\"00112233-4455-6677-8899-aabbccddeeff\""},
        {"\"nope\"", readUUID, "InvalidUUIDException: Invalid UUID nope."},
    };
    for (const auto& [text, read, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(outcomeOf(text, read), expected);
    }
}

TEST(JSONStreamingObjectInputTest, MalformedTextFailsWhereItGoesWrong)
{
    // Lines and columns count from 1, offsets from 0 over the whole text. In the first case two
    // tabs precede the colon: they move the column by eight, to 9, but the offset by only two,
    // from 39 to 41. Commas between properties may be absent but not doubled, and object lists are
    // stricter than typed arrays: [null null] fails, whereas the array data [1 2,3,] is accepted
    // above.
    const std::vector<std::tuple<const char*, std::string, std::string>> cases{
        {"a colon where a key belongs", "{ class : \"Track(12)\",\n\tdata : {\"x\": 1\n\t\t: 2 } }",
         "UnexpectedTokenException: Unexpected ':' token with text \":\" at line 3, column 9, offset 41."},
        {"the end of the text", "{class:\"a(1)\",data:{",
         "UnexpectedTokenException: Unexpected end of stream token with text \"\" at line 1, column 20, "
         "offset 19."},
        {"two commas in a row", R"j({class:"a(1)",data:{"p(1)":1,,"q(2)":2}})j",
         "UnexpectedTokenException: Unexpected ',' token with text \",\" at line 1, column 30, offset 29."},
        {"an object id beyond 32 bits", R"j({class:"a(1)",object_id:3000000000,data:{}})j",
         "UnexpectedTokenException: Unexpected int64 literal token with text \"3000000000\" at line 1, column 25, "
         "offset 24."},
        {"data before class", R"j({data:{},class:"a(1)"})j", "UnexpectedIdentifierException: Unexpected identifier"},
        {"an unknown first key", R"j({class:"a(1)",data:{"p(1)":{kind:1}}})j",
         "UnexpectedIdentifierException: Unexpected identifier"},
        {"an unknown type", R"j({class:"a(1)",data:{"p(1)":{type:"int128[]",data:[]}}})j",
         "UnknownTypeIdentifierException: Unknown type identifier"},
        {"a scalar in a type wrapper", R"j({class:"a(1)",data:{"p(1)":{type:"int32",data:1}}})j",
         "UnknownTypeIdentifierException: Unknown type identifier"},
        {"an object-list item that is no item", "[{x : 1}]",
         "InvalidItemFoundInObjectListException: Invalid item found in object list"},
        {"a comma before the first item", "[,null]",
         "InvalidItemFoundInObjectListException: Invalid item found in object list"},
        {"items without commas", "[null null]",
         "UnexpectedTokenException: Unexpected null token with text \"null\" at line 1, column 7, offset 6."},
        {"a string as list item", "[\"x\"]",
         "UnexpectedTokenException: Unexpected string literal token with text \"\"x\"\" at line 1, column 2, "
         "offset 1."},
        {"a character that starts no token", R"j({class:"a(1)",data:{"p(1)":#}})j", "ScannerException: Scanner error"},
        {"a scanner failure right after the brace of an item", "[{#}]",
         "JSONScanner::Exception: Unrecognized token # at 1 offset 2"},
        {"an array element of another class", R"j({class:"a(1)",data:{"p(1)":{type:"bool[]",data:[true,1]}}})j",
         "UnexpectedTokenException: Unexpected byte literal token with text \"1\" at line 1, column 54, offset 53."},
    };
    for (const auto& [name, text, expected] : cases) {
        SCOPED_TRACE(name);
        // The class name is part of the outcome because the same bad character surfaces in two
        // ways: as a property value, # gives a ScannerException, but right after the brace of a
        // list item the scanner's own JSONScanner::Exception comes through.
        EXPECT_EQ(outcomeOf(text, WHOLE_VALUE), expected);
    }
}

TEST(JSONStreamingObjectInputTest, FailuresKeepTheTokenAndTheScannersException)
{
    // The input is local to the try block and already destroyed when the handler runs, so the
    // exception has to carry its token by itself.
    try {
        TextInput input(R"j({class:"a(1)",data:{"p(1)":[{x : 1}]}})j");
        WHOLE_VALUE(*input);
        FAIL() << "the item was accepted";
    } catch (const InvalidItemFoundInObjectListException& exception) {
        // The reader needs the token after the brace before it can reject the item, and the one it
        // keeps is the colon, at offset 31, not the key x at offset 29.
        EXPECT_EQ(exception.getToken().getText(), String(":"));
        EXPECT_EQ(exception.getToken().getStartPosition(), (JSONScanner::Position{1, 32, 31}));
    }
    try {
        TextInput input("{class:\"a(1)\",\ndata:{\"p(1)\":\"open");
        WHOLE_VALUE(*input);
        FAIL() << "the unterminated string was accepted";
    } catch (const ScannerException& exception) {
        // The ScannerException wraps the scanner's failure as its cause. ASSERT_NE stops the test
        // on a null cause, before the lines below would dereference it.
        const auto* cause = dynamic_cast<const JSONScanner::UnterminatedStringException*>(exception.getCause());
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->getLine(), 2);
        // The offset is that of the last character in the text, the n of "open", and not that of
        // the opening quote at 28.
        EXPECT_EQ(cause->getOffset(), 32);
    }
}

TEST(JSONStreamingObjectInputTest, NestingIsCapped)
{
    // Opens one more than twice as many lists as the cap allows and closes none, so the cap is
    // reached long before the text runs out.
    std::string text;
    for (int level = 0; level <= io::MAXIMUM_NESTING_DEPTH * 2; ++level) {
        text += "[";
    }
    // The loop can end only by an exception. The return after it is never reached; it gives the
    // lambda the string result that ValueReader needs.
    const ValueReader lists = [](JSONStreamingObjectInput& input) {
        while (true) {
            input.readObjectListBegin();
        }
        return std::string();
    };
    EXPECT_EQ(outcomeOf(text, lists), "NestingTooDeepException: Objects are nested more than 256 levels deep.");
}

TEST(JSONStreamingObjectInputTest, ATextNamingNothingIsBadData)
{
    // Id 0 means that no id was given, so a class text must supply a name or another id. All three
    // texts here have neither, unlike "Track(0)", which is accepted for its name.
    for (const char* text : {R"j({class:"0",data:{}})j", R"j({class:"",data:{}})j", R"j({class:"(0)",data:{}})j"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(TextInput(text)->readObjectBegin(), UnexpectedIdentifierException);
    }
    // Property keys follow the same rule. The class text is valid and is read first, since the key
    // can be reached only through readObjectBegin; the failure then belongs to "(0)" alone.
    const TextInput input(R"j({class:"a(3)",data:{"(0)":1}})j");
    EXPECT_EQ(input->readObjectBegin().id, 3);
    EXPECT_THROW(input->readPropertyBegin(), UnexpectedIdentifierException);
}

} // namespace
} // namespace orrery::json_io
