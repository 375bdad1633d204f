/*
 * Runs the front-end program as a child process and checks it from outside. For the serving test
 * the document and script are written to files, the port is taken from the program's first output
 * line, and a raw engine logs in over a socket. The engine then expects the document, followed by
 * the script's requests, and after it disconnects the program must print the records it received.
 * The other test gives malformed render spans and expects a message and exit status 2.
 */
#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/RawEngine.h"
#include "tools/frontend/tests/RecordValues.h"
#include "tools/frontend/tests/RunningProgram.h"
#include "tools/frontend/tests/sheet/TestSheetModule.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/ServerHandshake.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>


#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace frontend {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;

/// A document of the module that the test program knows; the model must outlive it.
SmartPtr<ModelObject> makeSheet(orrery::core::Model& model, const char* title)
{
    // The sheet's module must already be registered in model, since the class is looked up there
    // by name.
    orrery::core::ClassDefinition& sheetClass = *model.getClass(String("frontend_test_sheet.sheet"));
    SmartPtr<ModelObject> sheet(sheetClass.newInstance());
    sheet->initializeProperties();
    // A cast to a reference throws std::bad_cast if title is not a string attribute, so a changed
    // module fails here and not later.
    dynamic_cast<orrery::core::StringAttributeDefinition&>(*sheetClass.getMember(String("title")))
        .setValueSilently(*sheet, String(title));
    return sheet;
}

TEST(FrontEndProgramTest, ServesTheDocumentSendsTheScriptAndPrintsWhatTheEngineSends)
{
    base::core::tests::TemporaryDirectory directory;
    const SmartPtr<orrery::core::Model> documentModel =
        makeDocumentModel({[](orrery::core::Model& model) { test_sheet::TestSheetModule::registerIn(model); }});
    // The sheet is a temporary that is gone at the end of this statement, while documentModel
    // lives on, as makeSheet requires. The bytes are kept to compare with what the program serves.
    const std::vector<std::uint8_t> documentBytes = toCompactBinary(*makeSheet(*documentModel, "accounts"));
    // The stream closes at the end of the statement, so the file is complete before the program
    // starts.
    std::ofstream(directory.native("document.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(documentBytes.data()), std::streamsize(documentBytes.size()));
    RecordBuilder script("composite_request");
    script.add("requests", RecordBuilder("user_removed_event").set("user_id", 1).build())
        .add("requests", RecordBuilder("user_removed_event").set("user_id", 2).build());
    std::ofstream(directory.native("script.json")) << toJSONLine(*script.build());

    tests::RunningProgram program(FRONTEND_TEST_PROGRAM, {"--document", directory.native("document.bin"), "--script",
                                                          directory.native("script.json")});
    const std::string listening = program.readLine();
    // rfind with position 0 matches at the start only, so this is a prefix test. It is fatal
    // because the port is parsed from the rest of this line.
    ASSERT_EQ(listening.rfind("listening on ", 0), 0u) << listening;

    const SmartPtr<ModelObject> loginRequest = tests::RawEngine::makeLoginRequest();
    const SmartPtr<ModelObject> request = RecordBuilder("user_removed_event").set("user_id", 7).build();
    {
        // The prefix has 13 characters and what follows is the port. The block around the engine
        // matters: leaving it closes the connection, and the output checked below comes only after
        // that.
        tests::RawEngine engine(std::stoi(listening.substr(std::strlen("listening on "))));
        base::core::sendServerHandshake(engine.socket(), "orrery/doc", "doc");
        engine.send(*loginRequest);
        const SmartPtr<ModelObject> answer = engine.receive();
        // The answer must carry the file's bytes unchanged, not merely an equal document.
        EXPECT_EQ(tests::valueOf<orrery::core::ByteArrayAttributeDefinition>(*answer, "document_data"), documentBytes);
        // The script's requests follow the login answer without the engine asking, in the order of
        // the script.
        EXPECT_EQ(tests::numberOf(*engine.receive(), "user_id"), 1);
        EXPECT_EQ(tests::numberOf(*engine.receive(), "user_id"), 2);
        engine.send(*request);
    }
    // The engine has closed: the program prints what it received and ends.
    EXPECT_EQ(program.readLine(), toJSONLine(*loginRequest));
    EXPECT_EQ(program.readLine(), toJSONLine(*request));
    // Nothing may follow the two records: the requests that the program itself sent are not
    // printed.
    EXPECT_EQ(program.readLine(), "");
    EXPECT_EQ(program.wait(), 0);
}

TEST(FrontEndProgramTest, ARenderSpanThatIsNotWholeBeatsEndingAfterItsStartIsAUsageError)
{
    // In turn: no colon, an end before the start, an empty span, a negative start, a start that is
    // no number, a fractional end and a missing end.
    for (const char* span : {"8", "8:4", "4:4", "-1:4", "a:8", "0:8.5", "0:"}) {
        SCOPED_TRACE(span);
        // The paths do not exist, so the span has to be rejected before a failure to open one of
        // them is reported.
        tests::RunningProgram program(FRONTEND_TEST_PROGRAM,
                                      {"--engine", "/nonexistent/engine", "--configuration", "/nonexistent/c.json",
                                       "--project", "100=/nonexistent/p.json", "--render", "out.wav",
                                       "--render-beats", span},
                                      true);
        const std::string line = program.readLine();
        EXPECT_NE(line.find(std::string("bad --render-beats ") + span), std::string::npos) << line;
        const int status = program.wait();
        // wait() gives the raw wait status, and WEXITSTATUS means something only when WIFEXITED
        // holds.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    }
}

} // namespace
} // namespace frontend
