/*
 * Compares, character for character, the text the JSON writer makes of ObjectOutput calls with the
 * text expected. A case is a Writer, a function that makes calls on the output it is given; small
 * ones nest into objects, lists and maps, and those helpers pair each begin call with its end.
 * jsonOf runs the finished Writer against a new output, so object numbers start at 1 in every
 * case. Longer layouts are built by linesOf from tab counts and line texts. The death test breaks
 * the pairing on purpose.
 */
#include "orrery/json_io/JSONStreamingObjectOutput.h"

#include "orrery/json_io/tests/JSONTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace orrery::json_io {
namespace {

using base::core::String;
using io::ObjectOutput;
using namespace tests;

// One expected line. The trailing blank is a flag because it counts in the comparison: a property
// whose value opens on the next line ends in a blank after the colon, while an object's "data :"
// does not.
struct Line {
    int tabs;
    const char* text;
    bool endsWithBlank = false;
};

/// The lines joined with line feeds, the last one without.
std::string linesOf(const std::vector<Line>& lines)
{
    std::string text;
    for (const Line& line : lines) {
        if (!text.empty()) {
            text += '\n';
        }
        text += std::string(static_cast<std::size_t>(line.tabs), '\t') + line.text + (line.endsWithBlank ? " " : "");
    }
    return text;
}

// The number stays a float up to writeFloat, which decides the digits: 0.1f is expected as 0.1,
// whereas the same value widened to double needs 0.10000000149011612.
Writer floatValue(float number)
{
    return [=](ObjectOutput& out) { out.writeFloat(number); };
}

Writer doubleValue(double number)
{
    return [=](ObjectOutput& out) { out.writeDouble(number); };
}

// The capture copies the text, so the Writer may outlive a temporary String passed in.
Writer stringValue(const String& text)
{
    return [=](ObjectOutput& out) { out.writeString(text); };
}

Writer clip(const Writer& properties = [](ObjectOutput&) {})
{
    return object(7, "Clip", properties);
}

/// The calls of the track example: every kind of container, with the values in it.
const Writer TRACK_EXAMPLE = object(
    12, "Track",
    sequence({property("name", 1, stringValue("Bass")), property("volume", 2, doubleValue(0.5)),
              property("gain", 3, floatValue(1.0f)),
              property("tags", 4, [](ObjectOutput& out) { out.writeStringArray({"a", "b"}); }),
              property("clips", 5,
                       list({clip(sequence({property("length", 1, [](ObjectOutput& out) { out.writeInt64(96); }),
                                            property("owner", 2, reference(1))})),
                             reference(3), NULL_VALUE})),
              property("byName", 6, map({{"k", clip()}})),
              property("muted", 7, [](ObjectOutput& out) { out.writeBool(false); })}));

// Numbers follow the order in which objects begin: the Track is 1, the clip in the list 2, the
// clip in the map 3. The list's reference(3) comes before object 3 has begun and is still expected
// as given.
TEST(JSONStreamingObjectOutputTest, TheTrackExampleIsWrittenByteForByte)
{
    // Separators depend on what came before: items after an object in a list share the line of its
    // closing brace, as in "},{ object_ref : 3 },null", and the comma after a map property stands
    // on a line of its own, but after an array or list property it follows the closing brace or
    // bracket directly.
    const std::string expected = linesOf({
        {0, "{"},
        {1, "class : \"Track(12)\","},
        {1, "object_id : 1,"},
        {1, "data :"},
        {1, "{"},
        {2, "\"name(1)\" : \"Bass\","},
        {2, "\"volume(2)\" : 0.5,"},
        {2, "\"gain(3)\" : 1.0,"},
        {2, "\"tags(4)\" :", true},
        {2, "{"},
        {3, "type : \"string[]\","},
        {3, "data : [\"a\",\"b\"]"},
        {2, "},"},
        {2, "\"clips(5)\" :", true},
        {2, "["},
        {3, "{"},
        {4, "class : \"Clip(7)\","},
        {4, "object_id : 2,"},
        {4, "data :"},
        {4, "{"},
        {5, "\"length(1)\" : 96,"},
        {5, "\"owner(2)\" : { object_ref : 1 }"},
        {4, "}"},
        {3, "},{ object_ref : 3 },null"},
        {2, "],"},
        {2, "\"byName(6)\" :", true},
        {2, "{"},
        {3, "type : \"map<string,object>\","},
        {3, "data :", true},
        {3, "{"},
        {4, "\"k\" :", true},
        {4, "{"},
        {5, "class : \"Clip(7)\","},
        {5, "object_id : 3,"},
        {5, "data :"},
        {5, "{"},
        {5, "}"},
        {4, "}"},
        {3, "}"},
        {2, "}"},
        {2, ","},
        {2, "\"muted(7)\" : false"},
        {1, "}"},
        {0, "}"},
    });
    EXPECT_EQ(jsonOf(TRACK_EXAMPLE), expected);
}

struct TextCase {
    const char* name;
    Writer write;
    std::string expected;
};

// The values stand alone, with no object around them. Text that would read as an integer gets
// ".0", so 1 becomes 1.0 and negative zero -0.0. One million is named by six digits or fewer and
// becomes 1e+06, but 1234567 needs seven and is expected as 1234567.0.
TEST(JSONStreamingObjectOutputTest, ValuesAreWrittenAsTheirLiterals)
{
    // Sixteen different bytes in rising order, so a swapped byte or group would show in the text;
    // AA to FF also show the letter case.
    const base::core::UUID uuid({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                                 0xEE, 0xFF});
    const std::vector<TextCase> cases{
        {"integral float gets .0", floatValue(1.0f), "1.0"},
        {"integral double below the exponent form", doubleValue(100000.0), "100000.0"},
        {"exponent form from 1e6", doubleValue(1.0e6), "1e+06"},
        {"large exponent", doubleValue(1.0e20), "1e+20"},
        {"small exponent", doubleValue(1.5e-07), "1.5e-07"},
        {"plain down to 1e-4", doubleValue(1.5e-4), "0.00015"},
        {"negative zero", doubleValue(-0.0), "-0.0"},
        {"half", doubleValue(0.5), "0.5"},
        // Where six digits do not name the value, all the digits it needs: "%g" would write 3.14159,
        // 1.23457e+06, 0.123457 and 0.333333.
        {"more than six digits", doubleValue(3.14159265), "3.14159265"},
        {"seven-digit integral", doubleValue(1234567.0), "1234567.0"},
        {"seven digits below one", doubleValue(0.1234567), "0.1234567"},
        {"a third", doubleValue(1.0 / 3.0), "0.3333333333333333"},
        {"a float's own shortest digits", floatValue(0.1f), "0.1"},
        {"a float third", floatValue(1.0f / 3.0f), "0.33333334"},
        {"largest double", doubleValue(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {"smallest subnormal", doubleValue(std::numeric_limits<double>::denorm_min()), "5e-324"},
        // Its shortest float text, 7.038531e-26, is a double that narrows to the next float.
        {"a float that double rounding would miss", floatValue(7.038531e-26f), "7.038530691851209e-26"},
        {"infinity", doubleValue(std::numeric_limits<double>::infinity()), "inf"},
        {"byte", [](ObjectOutput& out) { out.writeByte(-1); }, "-1"},
        {"int16", [](ObjectOutput& out) { out.writeInt16(-32768); }, "-32768"},
        {"int32", [](ObjectOutput& out) { out.writeInt32(2147483647); }, "2147483647"},
        {"int64", [](ObjectOutput& out) { out.writeInt64(std::numeric_limits<std::int64_t>::min()); },
         "-9223372036854775808"},
        {"bool", [](ObjectOutput& out) { out.writeBool(true); }, "true"},
        {"escapes", stringValue(String("a\"b\\c\td\n")), "\"a\\\"b\\\\c\\td\\n\""},
        {"beyond Latin-1 escaped", stringValue(String("\xE2\x82\xAC")), "\"\\u20ac\""},
        {"Latin-1 as it is", stringValue(String("\xC3\xA9")), "\"\xC3\xA9\""},
        {"UUID in lower case", [uuid](ObjectOutput& out) { out.writeUUID(uuid); },
         "\"00112233-4455-6677-8899-aabbccddeeff\""},
        {"external reference", [](ObjectOutput& out) { out.writeExternalObjectReference("x\"y"); },
         "{ ext_object_ref : \"x\\\"y\" }"},
        {"byte array sign-extended", [](ObjectOutput& out) { out.writeByteArray({255, 1}); },
         "{\n\ttype : \"byte[]\",\n\tdata : [-1,1]\n}"},
        {"empty array", [](ObjectOutput& out) { out.writeInt32Array({}); }, "{\n\ttype : \"int32[]\",\n\tdata : []\n}"},
        {"double array", [](ObjectOutput& out) { out.writeDoubleArray({1.0, 0.1}); },
         "{\n\ttype : \"double[]\",\n\tdata : [1.0,0.1]\n}"},
        {"bool array", [](ObjectOutput& out) { out.writeBoolArray({true, false}); },
         "{\n\ttype : \"bool[]\",\n\tdata : [true,false]\n}"},
    };
    for (const TextCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(jsonOf(testCase.write), testCase.expected);
    }
}

// Shows how ids, names and nesting shape the text. An id of 0 is left out, an empty name leaves
// the id alone, as in "12" and "5", and a property name goes out unescaped, unlike a string value.
TEST(JSONStreamingObjectOutputTest, LayoutFollowsTheNesting)
{
    // An empty list still takes two lines, and an empty map keeps its type line and an inner pair
    // of braces. In the last row the numbering runs on between top-level objects: a is 1, its
    // nested b is 2 and c is 3.
    const std::vector<TextCase> cases{
        {"object without properties", object(21, "example.leaf"),
         linesOf({{0, "{"}, {1, "class : \"example.leaf(21)\","}, {1, "object_id : 1,"}, {1, "data :"}, {1, "{"},
                  {1, "}"}, {0, "}"}})},
        {"class by name alone, property by id alone",
         object(0, "example.named", property("", 5, [](ObjectOutput& out) { out.writeInt32(1); })),
         linesOf({{0, "{"}, {1, "class : \"example.named\","}, {1, "object_id : 1,"}, {1, "data :"}, {1, "{"},
                  {2, "\"5\" : 1"}, {1, "}"}, {0, "}"}})},
        {"class by id alone, names unescaped",
         object(12, "", property("a\"b", 0, NULL_VALUE)),
         linesOf({{0, "{"}, {1, "class : \"12\","}, {1, "object_id : 1,"}, {1, "data :"}, {1, "{"},
                  {2, "\"a\"b\" : null"}, {1, "}"}, {0, "}"}})},
        {"empty list and empty map",
         object(21, "x", sequence({property("l", 1, list({})), property("m", 2, map({})),
                                   property("n", 3, NULL_VALUE)})),
         linesOf({{0, "{"}, {1, "class : \"x(21)\","}, {1, "object_id : 1,"}, {1, "data :"}, {1, "{"},
                  {2, "\"l(1)\" :", true}, {2, "["}, {2, "],"},
                  {2, "\"m(2)\" :", true}, {2, "{"}, {3, "type : \"map<string,object>\","}, {3, "data :", true},
                  {3, "{"}, {3, "}"}, {2, "}"}, {2, ","},
                  {2, "\"n(3)\" : null"}, {1, "}"}, {0, "}"}})},
        {"objects in a list: a comma after the brace, the next one on its own line",
         list({object(1, "a"), object(2, "b"), reference(1), NULL_VALUE}),
         linesOf({{0, "["}, {1, "{"}, {2, "class : \"a(1)\","}, {2, "object_id : 1,"}, {2, "data :"}, {2, "{"},
                  {2, "}"}, {1, "},"}, {1, "{"}, {2, "class : \"b(2)\","}, {2, "object_id : 2,"}, {2, "data :"},
                  {2, "{"}, {2, "}"}, {1, "},{ object_ref : 1 },null"}, {0, "]"}})},
        {"two top-level objects continue the numbering",
         sequence({object(1, "a", property("p", 1, object(2, "b"))), object(3, "c")}),
         linesOf({{0, "{"}, {1, "class : \"a(1)\","}, {1, "object_id : 1,"}, {1, "data :"}, {1, "{"},
                  {2, "\"p(1)\" :", true}, {2, "{"}, {3, "class : \"b(2)\","}, {3, "object_id : 2,"}, {3, "data :"},
                  {3, "{"}, {3, "}"}, {2, "}"}, {1, "}"}, {0, "}"},
                  {0, "{"}, {1, "class : \"c(3)\","}, {1, "object_id : 3,"}, {1, "data :"}, {1, "{"}, {1, "}"},
                  {0, "}"}})},
    };
    for (const TextCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(jsonOf(testCase.write), testCase.expected);
    }
}

TEST(JSONStreamingObjectOutputTest, TheWriterAnswersItIsNoBinaryFormat)
{
    std::vector<std::uint8_t> bytes;
    const JSONStreamingObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes), true);
    EXPECT_FALSE(output.isBinary());
}

// Calls that do not fit the open container end the process rather than produce malformed text.
// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(JSONStreamingObjectOutputDeathTest, AnEndWithoutItsBeginEndsTheProcess)
{
    // In this style the child process starts the test program anew and runs just this test,
    // instead of going on from a fork that lacks the parent's other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing is open, so there is no container to end. The message is matched as a regular
    // expression against the child's error output.
    EXPECT_DEATH(jsonOf([](ObjectOutput& out) { out.writeObjectEnd(); }),
                 "Illegal state: A JSON object output was asked to end a list, map or object that is not open");
    // An object is open but no map, so the key is refused before object() reaches its
    // writeObjectEnd.
    EXPECT_DEATH(jsonOf(object(1, "a", [](ObjectOutput& out) { out.writeMapKey("k"); })),
                 "Illegal state: A JSON object output was given a map key outside a map");
}

} // namespace
} // namespace orrery::json_io
