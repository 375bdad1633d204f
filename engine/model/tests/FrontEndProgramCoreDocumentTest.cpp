// The scripted front-end program registers the core modules: it serves a document of core classes to an engine
// and prints what the engine sends.
#include "engine/model/tests/SchemaModel.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/RawEngine.h"
#include "tools/frontend/tests/RecordValues.h"
#include "tools/frontend/tests/RunningProgram.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include "base/core/ServerHandshake.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

TEST(FrontEndProgramCoreDocumentTest, ServesADocumentOfCoreClassesAndPrintsWhatTheEngineSends)
{
    base::core::tests::TemporaryDirectory directory;
    const SmartPtr<ModelObject> document(
        schemaModel().getClass(base::core::String("kestrel_core.kestrel_document"))->newInstance());
    document->initializeProperties();
    const std::vector<std::uint8_t> documentBytes = frontend::toCompactBinary(*document);
    std::ofstream(directory.native("document.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(documentBytes.data()), std::streamsize(documentBytes.size()));

    frontend::tests::RunningProgram program(ENGINE_MODEL_FRONTEND_PROGRAM,
                                            {"--document", directory.native("document.bin")});
    const std::string listening = program.readLine();
    ASSERT_EQ(listening.rfind("listening on ", 0), 0u) << listening;
    const SmartPtr<ModelObject> loginRequest = frontend::tests::RawEngine::makeLoginRequest();
    {
        frontend::tests::RawEngine engine(std::stoi(listening.substr(std::strlen("listening on "))));
        base::core::sendServerHandshake(engine.socket(), "orrery/doc", "doc");
        engine.send(*loginRequest);
        const SmartPtr<ModelObject> answer = engine.receive();
        EXPECT_EQ(frontend::tests::valueOf<orrery::core::ByteArrayAttributeDefinition>(*answer, "document_data"),
                  documentBytes);
    }
    EXPECT_EQ(program.readLine(), frontend::toJSONLine(*loginRequest));
    EXPECT_EQ(program.readLine(), "");
    EXPECT_EQ(program.wait(), 0);
}

} // namespace
} // namespace kst::model_test
