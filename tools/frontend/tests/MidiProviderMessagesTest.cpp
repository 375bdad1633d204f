#include "tools/frontend/MidiProviderMessages.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

TEST(MidiProviderMessagesTest, EachMessageBecomesOneLineOfJson)
{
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

} // namespace
