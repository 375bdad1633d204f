/*
 * Checks what EngineServerConnection writes to a project's socket after the handshake: a nine-byte
 * preamble, sent once, or nothing when the sample rate is refused. Both tests go through
 * connectProject, where a second thread plays the engine while the test thread accepts on the
 * harness. What was received is kept in an optional and checked after the two sides have joined.
 */
#include "engine/process/EngineServerConnection.h"

#include "tools/frontend/EngineHarness.h"

#include "base/core/Exception.h"
#include "base/core/ServerHandshake.h"
#include "base/core/Socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>

namespace kst::core {
namespace {

using base::core::SmartPtr;

constexpr std::chrono::seconds TIMEOUT{10};
constexpr std::int32_t PROJECT_ID = 5;

/// Connects a project socket to the harness and has its request-3 handshake answered, then runs opened on the
/// engine's side while the test thread runs accepted on the harness's side.
void connectProject(frontend::EngineHarness& harness, const std::function<void(SmartPtr<base::core::Socket>)>& opened,
                    const std::function<void()>& accepted)
{
    std::thread engineSide([&harness, &opened] {
        const SmartPtr<base::core::Socket> socket = base::core::Socket::connect("localhost", harness.getPort());
        base::core::sendServerHandshake(*socket, PROJECT_ID);
        opened(socket);
    });
    accepted();
    // Joined before the return because the thread holds references to the harness and to the
    // caller's function.
    engineSide.join();
}

TEST(EngineServerConnectionTest, ThePreambleFollowsTheHandshakeOnce)
{
    struct Case {
        double sampleRate;
        std::int32_t bufferSize;
        std::array<std::uint8_t, 9> preamble;
    };
    // A byte 1, then the rate and the buffer size, each 32 bits with the highest byte first. The
    // rate is rounded to the nearest integer: 44099.6 becomes 44100, AC 44, where cutting off the
    // fraction would give 44099.
    const Case cases[] = {
        {48000.0, 256, {1, 0x00, 0x00, 0xBB, 0x80, 0x00, 0x00, 0x01, 0x00}},
        {44099.6, 256, {1, 0x00, 0x00, 0xAC, 0x44, 0x00, 0x00, 0x01, 0x00}},
        {96000.4, 32, {1, 0x00, 0x01, 0x77, 0x00, 0x00, 0x00, 0x00, 0x20}},
    };
    for (const Case& test : cases) {
        frontend::EngineHarness harness;
        std::optional<frontend::EngineHarness::ProjectConnection> project;
        connectProject(
            harness,
            [&test](SmartPtr<base::core::Socket> socket) {
                const auto connection = EngineServerConnection::create(socket, test.sampleRate, test.bufferSize);
                // Opening the streams again, as a reconnecting client does, must not repeat the preamble.
                connection->openStreams(socket->getInputStream(), socket->getOutputStream());
                connection->close();
            },
            [&harness, &project] { project = harness.acceptProject(TIMEOUT); });
        ASSERT_TRUE(project.has_value());
        EXPECT_EQ(project->connection->getHandshake().id, PROJECT_ID);
        EXPECT_EQ(project->preamble.bytes, test.preamble) << test.sampleRate;
        EXPECT_EQ(project->preamble.bufferSize, test.bufferSize);
        // Nothing else came before the close: no second mark, no stray record.
        EXPECT_TRUE(project->connection->waitForClosed(TIMEOUT));
        EXPECT_EQ(project->connection->getReadFailure().length(), 0u) << test.sampleRate;
        EXPECT_EQ(project->connection->getLoginRequest().get(), nullptr);
    }
}

TEST(EngineServerConnectionTest, ARateOutsideTheIntegerRangeWritesNothing)
{
    // 0.4 is positive but rounds to 0, and 3.0e9 lies above 2147483647, the largest signed 32-bit
    // value.
    for (const double rate : {0.0, 0.4, -48000.0, 3.0e9, std::nan("")}) {
        frontend::EngineHarness harness;
        std::optional<frontend::AcceptedPeer> peer;
        connectProject(
            harness,
            [rate](SmartPtr<base::core::Socket> socket) {
                EXPECT_THROW(EngineServerConnection::create(socket, rate, 256), base::core::IOException) << rate;
                // A mark sent after the refusal: had create written anything before throwing, the
                // harness would read that first instead of 0x5A.
                socket->getOutputStream()->write(std::uint8_t{0x5A});
                socket->getOutputStream()->flush();
            },
            [&harness, &peer] { peer = harness.getFrontEnd().acceptPeer(TIMEOUT); });
        ASSERT_TRUE(peer.has_value());
        EXPECT_EQ(peer->socket->getInputStream()->readByte(), 0x5A) << rate;
    }
}

} // namespace
} // namespace kst::core
