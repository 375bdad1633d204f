// tools/frontend/tests/ProgramServing.h — runs the front-end program on a document and logs a raw engine in, for
// the tests that show that the program registers a document's modules: it must read the file and serve the
// document back.
#pragma once

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/RawEngine.h"
#include "tools/frontend/tests/RecordValues.h"
#include "tools/frontend/tests/RunningProgram.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/ModelObject.h"

#include "base/core/ServerHandshake.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace frontend::tests {

/// Writes document in compact binary to a file, runs program on it, logs an engine in with the handshake's two
/// names and expects the document's bytes back, the login request printed and a clean exit.
inline void expectProgramServes(const char* program, orrery::core::ModelObject& document, const char* documentName,
                                const char* documentKind)
{
    base::core::tests::TemporaryDirectory directory;
    const std::vector<std::uint8_t> documentBytes = toCompactBinary(document);
    std::ofstream(directory.native("document.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(documentBytes.data()), std::streamsize(documentBytes.size()));

    RunningProgram running(program, {"--document", directory.native("document.bin")});
    const std::string listening = running.readLine();
    ASSERT_EQ(listening.rfind("listening on ", 0), 0u) << listening;
    const base::core::SmartPtr<orrery::core::ModelObject> loginRequest = RawEngine::makeLoginRequest();
    {
        RawEngine engine(std::stoi(listening.substr(std::strlen("listening on "))));
        base::core::sendServerHandshake(engine.socket(), documentName, documentKind);
        engine.send(*loginRequest);
        const base::core::SmartPtr<orrery::core::ModelObject> answer = engine.receive();
        EXPECT_EQ(valueOf<orrery::core::ByteArrayAttributeDefinition>(*answer, "document_data"), documentBytes);
    }
    EXPECT_EQ(running.readLine(), toJSONLine(*loginRequest));
    EXPECT_EQ(running.readLine(), "");
    EXPECT_EQ(running.wait(), 0);
}

} // namespace frontend::tests
