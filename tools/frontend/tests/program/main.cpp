// The front-end program with a document module of its test, which serves documents of "frontend_test_sheet".

#include "tools/frontend/FrontEndProgram.h"
#include "tools/frontend/tests/sheet/TestSheetModule.h"

int main(int argc, char** argv)
{
    return frontend::runFrontEndProgram(
        argc, argv, {[](orrery::core::Model& model) { frontend::test_sheet::TestSheetModule::registerIn(model); }});
}
