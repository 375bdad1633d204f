// orrery-frontend — plays the front end for an engine under test (FrontEndProgram.h).

#include "tools/frontend/FrontEndProgram.h"

int main(int argc, char** argv)
{
    // The engine's document modules join this list as they come, so that their documents can be served.
    return frontend::runFrontEndProgram(argc, argv, {});
}
