// zelkova-engine — the audio engine process that a front end starts and serves (EngineProcess.h).

#include "engine/process/EngineProcess.h"
#include "platform/run_loop/RunLoop.h"
#include "quench/LlvmStartup.h"

int main(int argc, char** argv)
{
    // Before anything of Quench. Most ways out end the process through the run loop's terminate, which skips
    // static destructors: LLVM lets go of its state in a terminate hook there, and here on the return.
    quench::startLlvm();
    platform::RunLoop::addTerminateHook(&quench::shutdownLlvm);
    const int status = kst::core::runEngineProcess(argc, argv);
    quench::shutdownLlvm();
    return status;
}
