// The scripted front-end program registers the core modules: it serves a document of core classes to an engine
// and prints what the engine sends.
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/SchemaModel.h"

#include "tools/frontend/tests/ProgramServing.h"

#include <gtest/gtest.h>

namespace kst::model_test {
namespace {

TEST(FrontEndProgramCoreDocumentTest, ServesADocumentOfCoreClassesAndPrintsWhatTheEngineSends)
{
    const base::core::SmartPtr<core::KestrelDocument> document = newDocumentRoot(schemaModel());
    frontend::tests::expectProgramServes(ENGINE_MODEL_FRONTEND_PROGRAM, *document, "orrery/doc", "doc");
}

} // namespace
} // namespace kst::model_test
