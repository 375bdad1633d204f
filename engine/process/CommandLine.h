// engine/process/CommandLine.h — what the engine's command line asks for. The front end starts the engine with
// its port, optionally the engine's id and "dpi-aware"; a render job instead names the project, the dummy
// device's rate and block size and the two plug-in host executables. Arguments after a form's own are ignored.
#pragma once

#include "base/core/String.h"

#include <cstdint>

namespace kst::core {

struct CommandLine {
    static constexpr std::int32_t DEFAULT_PORT = 1234;
    /// Tried once when nothing was given and the default port refuses.
    static constexpr std::int32_t FALLBACK_PORT = 1235;
    static constexpr std::int32_t NO_ENGINE_ID = -1;
    static constexpr std::int32_t LOWEST_PORT = 1;
    static constexpr std::int32_t HIGHEST_PORT = 65535;

    /// No argument at all: the default port, with its fallback.
    bool noArguments = true;
    std::int32_t port = DEFAULT_PORT;
    std::int32_t engineId = NO_ENGINE_ID;
    bool dpiAware = false;

    bool renderJob = false;
    std::int32_t projectId = 0;
    std::int32_t sampleRate = 0;
    std::int32_t blockSize = 0;
    base::core::String pluginHost32;
    base::core::String pluginHost64;
};

/// Reads main's arguments (argv[0] is the program). A number that is not one throws
/// base::core::NumberFormatException with the text; a port outside LOWEST_PORT to HIGHEST_PORT throws
/// base::core::IOException "Invalid port: <text> (not within 1 to 65535)"; nothing else is checked here.
CommandLine parseCommandLine(int argc, const char* const* argv);

} // namespace kst::core
