/*
 * Checks both directions of the MIDI provider's byte format: received messages described as lines
 * of JSON, and a JSON script turned into the bytes to send. Integers and lengths are little-endian
 * here, and both directions use the same layout for strings and byte blocks.
 */
#include "tools/frontend/MidiProviderMessages.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

TEST(MidiProviderMessagesTest, EachMessageBecomesOneLineOfJson)
{
    // In the data block, 2 is the type, 3 0 0 0 the input and 2 0 0 0 the length of the two bytes
    // after it. Bad input does not throw: it yields an error line.
    const struct Case {
        const char* name;
        Bytes bytes;
        Lines lines;
    } cases[] = {
        {"data block", {2, 3, 0, 0, 0, 2, 0, 0, 0, 0xF0, 0xF7}, {R"({"type":2,"input":3,"bytes":[240,247]})"}},
        {"removed ports", {4, 1, 0, 0, 0, 0, 2, 0, 0, 0, 'A', '"'},
         {R"({"type":4,"ports":[{"input":false,"name":"A\""}]})"}},
        {"port error", {5, 1, 0, 0, 0, 'P', 1, 2, 0, 0, 0, 'n', 'o'},
         {R"({"type":5,"port":"P","input":true,"message":"no"})"}},
        {"two messages", {7, 0xFF, 0xFF, 0xFF, 0xFF, 7, 1, 0, 0, 0}, {R"({"type":7,"value":-1})", R"({"type":7,"value":1})"}},
        {"cut short", {7, 1, 0}, {R"({"error":"message 7 cut short"})"}},
        {"unknown type", {6, 0}, {R"({"error":"unknown message type 6"})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frontend::describeMidiProviderMessages(c.bytes), c.lines);
    }
}

TEST(MidiProviderMessagesTest, AScriptWritesEachFieldInTheConnectionsEncoding)
{
    // The leading number becomes one type byte and later plain numbers four bytes, so -1 is FF FF
    // FF FF. A single is a 32-bit float: 1.0 is 00 00 80 3F. bytes gets a length in front, byte
    // does not.
    const auto steps = frontend::readMidiProviderScript(
        R"([[2, -1, "Pa\"d"], {"wait": "x"}, [19, true, false], [22, 60, {"single": 1.0}],
            [7, 1, 2, {"bytes": [240, 247]}, {"byte": 255}]])");
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0].bytes, (Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 'P', 'a', '"', 'd'}));
    EXPECT_EQ(steps[1].waitFor, "x");
    EXPECT_TRUE(steps[1].bytes.empty());
    EXPECT_EQ(steps[2].bytes, (Bytes{19, 1, 0}));
    EXPECT_EQ(steps[3].bytes, (Bytes{22, 60, 0, 0, 0, 0, 0, 0x80, 0x3F}));
    EXPECT_EQ(steps[4].bytes, (Bytes{7, 1, 0, 0, 0, 2, 0, 0, 0, 0xF0, 0xF7, 0xFF}));
    // Covers empty and unclosed input, unknown keys, text after the end and a bare word.
    for (const char* malformed : {"", "[", "[[2, 1", "[{\"pause\": 1}]", "[[2, {\"word\": 1}]]", "[[2]] x", "[[x]]"}) {
        SCOPED_TRACE(malformed);
        EXPECT_THROW(frontend::readMidiProviderScript(malformed), base::core::IOException);
    }
}

} // namespace
