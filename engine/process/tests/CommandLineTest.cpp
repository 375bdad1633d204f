/*
 * Runs parseCommandLine over lists of arguments and compares the fields of the result, or the type
 * and text of the exception. The helper parse puts a program name in front, so the cases hold only
 * what follows it. Accepted forms, malformed numbers and ports out of range are separate tests,
 * because the last two are told apart by exception type: NumberFormatException for text that is no
 * number, IOException for a number that is no port.
 */
#include "engine/process/CommandLine.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kst::core {
namespace {

// Takes the vector by value, so inserting the program name leaves the caller's case unchanged.
CommandLine parse(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "zelkova-engine");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLineTest, EachFormGivesItsFields)
{
    struct Case {
        std::vector<const char*> arguments;
        bool noArguments;
        int port;
        int engineId;
        bool dpiAware;
        bool renderJob;
    };
    // The first row shows the values that stand when nothing is given: port 1234 and engine id -1.
    // An explicit -1 gives the same id as leaving it out.
    const Case cases[] = {
        {{}, true, 1234, -1, false, false},
        {{"4000"}, false, 4000, -1, false, false},
        {{"4000", "7"}, false, 4000, 7, false, false},
        {{"4000", "-1"}, false, 4000, -1, false, false},
        {{"4000", "7", "dpi-aware"}, false, 4000, 7, true, false},
        {{"4000", "7", "dpi-unaware"}, false, 4000, 7, false, false},
        {{"4000", "7", "dpi-aware", "ignored"}, false, 4000, 7, true, false},
        {{"1"}, false, 1, -1, false, false},
        {{"65535"}, false, 65535, -1, false, false},
        {{"4000", "--render", "12", "48000", "256", "/host32", "/host64"}, false, 4000, -1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size());
        const CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.noArguments, c.noArguments);
        EXPECT_EQ(line.port, c.port);
        EXPECT_EQ(line.engineId, c.engineId);
        EXPECT_EQ(line.dpiAware, c.dpiAware);
        EXPECT_EQ(line.renderJob, c.renderJob);
    }
    // The trailing "more" shows that arguments after the sixth are ignored in the render form too.
    const CommandLine render = parse({"4000", "--render", "12", "48000", "256", "/host32", "/host64", "more"});
    EXPECT_EQ(render.projectId, 12);
    EXPECT_EQ(render.sampleRate, 48000);
    EXPECT_EQ(render.blockSize, 256);
    EXPECT_EQ(render.pluginHost32, base::core::String("/host32"));
    EXPECT_EQ(render.pluginHost64, base::core::String("/host64"));
}

TEST(CommandLineTest, AMalformedNumberIsRefusedWithItsText)
{
    struct Case {
        std::vector<const char*> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"port"}, "Invalid number: port"},
        {{"4000", "seven"}, "Invalid number: seven"},
        // Short of its six fields, the render form is an engine id that is no number.
        {{"4000", "--render", "12", "48000", "256", "/host32"}, "Invalid number: --render"},
        {{"4000", "--render", "x", "48000", "256", "/host32", "/host64"}, "Invalid number: x"},
        {{"4000", "--render", "12", "48000", "256k", "/host32", "/host64"}, "Invalid number: 256k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            parse(c.arguments);
            // Not fatal, so the remaining cases still run; an exception of another type passes the
            // handler and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const base::core::NumberFormatException& exception) {
            EXPECT_EQ(exception.getMessage(), base::core::String(c.message));
        }
    }
}

TEST(CommandLineTest, APortOutsideTheTcpRangeIsRefusedWithItsText)
{
    // 70,000 would otherwise reach the socket layer as 4,464 and connect to whatever listens there.
    for (const char* port : {"70000", "0", "-1", "65536"}) {
        SCOPED_TRACE(port);
        try {
            // "-1" parses as a number, so it gets as far as the range check and is refused there,
            // not as malformed.
            parse({port});
            ADD_FAILURE() << "accepted";
        } catch (const base::core::IOException& exception) {
            EXPECT_EQ(exception.getMessage(), base::core::String("Invalid port: ") + port + " (not within 1 to 65535)");
        }
    }
}

} // namespace
} // namespace kst::core
