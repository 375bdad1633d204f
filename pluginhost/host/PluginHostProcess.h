// pluginhost/host/PluginHostProcess.h — the plug-in host process: the program the engine starts for one sandbox
// group. It opens the pipes the engine made for it, reads requests on a reader thread and runs them on its main
// thread, writes replies and notification batches with one writer, and serves each worker pipe on a thread of its
// own, running the named instance on the engine's audio block of the given thread index. It ends on the shutdown
// request, or when the engine's end of the request pipe goes.
//
// Everything the engine sends is checked: a bad command line ends the program with code 2, an unknown request
// type or a short message ends it as a broken pipe would, and the counts in an audio block are clamped to their
// capacities before a plug-in sees them.
#pragma once

#include <cstdint>

namespace pluginhost {

class PluginHost;
struct PluginAudioBlockView;

/// Runs the host; the program's exit code. The plug-in standards must be installed before.
int runPluginHostProcess(int argc, char** argv);

/// Serves one worker pipe, on a thread of its own: start, stop and process commands read from input, each run
/// through the named instance's current audio context on the block of its thread index, a process command's
/// result written to output, until quit or the end of either pipe; then closes both.
void serveWorker(PluginHost& host, int input, int output);

/// Clamps the block's counts to their capacities and drops note records that no channel (above 15) or key (above
/// 127) can hold, so that what the plug-in reads lies inside the block. noteOutputCapacity: 0 without note output.
void sanitizePluginAudioBlock(std::uint8_t* block, std::int32_t noteOutputCapacity) noexcept;

} // namespace pluginhost
