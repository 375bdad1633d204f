// The lines a test reads off a front end's connection, over real TCP with a bare engine on the other end: a wait
// that stops inside a record leaves the rest of it to the next wait.
#include "engine/process/tests/ReceivedLines.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/ScriptedFrontEnd.h"
#include "tools/frontend/tests/RawEngine.h"

#include "base/core/ServerHandshake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

// Each wait for a record gets this long, not the whole search: appendLinesUntil hands it to every
// nextReceived, so a search can outlast five seconds while records keep coming.
constexpr std::chrono::milliseconds LINES_PATIENCE(5000);

TEST(ReceivedLinesTest, TheLinesAfterTheOneWaitedForInItsRecordComeWithTheNextWait)
{
    frontend::ScriptedFrontEnd frontEnd;
    frontend::tests::RawEngine engine(frontEnd.getPort());
    // Both ends of the connection live in this process, so the engine's handshake is sent from a
    // second thread while this one is in accept. The get() below joins it and rethrows what it
    // threw, before logIn uses the same socket.
    std::future<void> handshake = std::async(std::launch::async, [&] {
        base::core::sendServerHandshake(engine.socket(), "orrery/doc", "doc");
    });
    const std::unique_ptr<frontend::FrontEndConnection> connection = frontEnd.accept(LINES_PATIENCE);
    handshake.get();
    ASSERT_NE(connection, nullptr);
    engine.logIn();
    frontend::LoginOptions options;
    options.requestFlowControl = false;
    connection->serveLogin(*frontend::RecordBuilder("user_info").set("user_name", "doc").build(), options);
    engine.receive();

    frontend::RecordBuilder composite("composite_request");
    composite.add("requests", frontend::RecordBuilder("user_added_event").build())
        .add("requests", frontend::RecordBuilder("user_removed_event").set("user_id", 4).build());
    engine.send(*composite.build());
    // This record repeats the first item's text on purpose. Were the composite's last line
    // dropped, the second wait would read past this record and run out of time.
    engine.send(*frontend::RecordBuilder("user_added_event").build());

    EXPECT_EQ(linesUntil(*connection, "user_added_event", LINES_PATIENCE),
              (std::vector<std::string>{"composite_request", "user_added_event"}));
    // Answered from the kept lines without receiving anything: the first wait stopped at line two
    // of three. Nothing follows this match, so nothing is kept again.
    EXPECT_EQ(linesUntil(*connection, "user_removed_event", LINES_PATIENCE),
              (std::vector<std::string>{"user_removed_event"}))
        << "the composite's second item";
    EXPECT_EQ(recordLinesUntil(*connection, "user_added_event", LINES_PATIENCE),
              (std::vector<std::string>{"user_added_event"}))
        << "then the record after it";
}

} // namespace
} // namespace kst::engine_configuration::testing
