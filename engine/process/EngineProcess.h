// engine/process/EngineProcess.h — the engine process from start to end: it prepares the processor and the memory
// pools, reads the command line, connects to the front end (first the MIDI provider's connection, then the
// engine configuration's), registers the model modules, creates the plug-in audio memory, starts the document
// thread and the client, and runs the main thread's loop until it stops; then it ends in order. It ends with its
// parent process, also with one that ended while it started. A render job instead opens a dummy audio device of
// the job's rate and block size and connects straight to its project, whose client builds the project's engine on
// that device.
#pragma once

namespace orrery::core {
class Model;
}

namespace kst::core {

/// main's body. Answers 0 after the orderly end. Whatever fails on the way (a refused connection, a malformed
/// number, a failed assertion) is written to the error stream as "Exception throw: " or "Assertion failed: " and
/// the message, and the process ends at once with status 1, since threads it started may still run. The
/// configuration client ends the process itself when the front end closes its connection or refuses the login.
int runEngineProcess(int argc, char** argv);

/// Initialises IPP and, where the processor is supported, the main thread's float control word; answers the
/// processor's feature level, −1 for one the engine does not support. The first project engine repeats it.
int prepareProcessor();

/// Logs "Registering modules...", installs the records of the process and of the sampling domain, and registers
/// the engine configuration's, the core, the common atoms' and then the three Quench modules into model, which the
/// last keeps as the Quench model. Main thread, at start-up.
void registerModules(orrery::core::Model& model);

} // namespace kst::core
