// orrery-frontend — plays the front end for an engine under test (FrontEndProgram.h), with the document modules
// of the engine registered so that their documents can be served and what the engine sends printed.

#include "tools/frontend/FrontEndProgram.h"

#include "engine/model/core/KestrelCoreModule.h"

int main(int argc, char** argv)
{
    return frontend::runFrontEndProgram(argc, argv, {&kst::core::registerKestrelCoreModule});
}
