// zelkova-engine — the audio engine process that a front end starts and serves (EngineProcess.h).

#include "engine/process/EngineProcess.h"

int main(int argc, char** argv)
{
    return kst::core::runEngineProcess(argc, argv);
}
