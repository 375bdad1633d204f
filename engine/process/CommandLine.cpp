#include "engine/process/CommandLine.h"

#include "base/core/Exception.h"

namespace kst::core {

namespace {

// The render form needs its six fields after the port; with fewer, "--render" is read as an engine id.
constexpr int RENDER_ARGUMENT_COUNT = 8;

std::int32_t numberAt(const char* const* argv, int index)
{
    return base::core::String(argv[index]).toInt32();
}

/// A TCP port: anything else would reach the socket layer truncated to 16 bits and connect elsewhere.
std::int32_t portAt(const char* const* argv, int index)
{
    const std::int32_t port = numberAt(argv, index);
    if (port < CommandLine::LOWEST_PORT || port > CommandLine::HIGHEST_PORT) {
        throw base::core::IOException(base::core::String("Invalid port: ") + argv[index] + " (not within " +
                                      base::core::String::valueOf(CommandLine::LOWEST_PORT) + " to " +
                                      base::core::String::valueOf(CommandLine::HIGHEST_PORT) + ")");
    }
    return port;
}

} // namespace

CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine commandLine;
    if (argc < 2) {
        return commandLine;
    }
    commandLine.noArguments = false;
    commandLine.port = portAt(argv, 1);
    if (argc >= RENDER_ARGUMENT_COUNT && base::core::String(argv[2]) == base::core::String("--render")) {
        commandLine.renderJob = true;
        commandLine.projectId = numberAt(argv, 3);
        commandLine.sampleRate = numberAt(argv, 4);
        commandLine.blockSize = numberAt(argv, 5);
        commandLine.pluginHost32 = base::core::String(argv[6]);
        commandLine.pluginHost64 = base::core::String(argv[7]);
        return commandLine;
    }
    if (argc >= 3) {
        commandLine.engineId = numberAt(argv, 2);
    }
    if (argc >= 4) {
        commandLine.dpiAware = base::core::String(argv[3]) == base::core::String("dpi-aware");
    }
    return commandLine;
}

} // namespace kst::core
