// A project's transport on the JACK device against a real server: a peer client starts and stops JACK's
// transport, the project's transport follows it through slow sync, and as timebase master the project gives JACK
// its bar, beat and tick. The test's thread plays the document thread: it delivers the transport node's messages
// to the transport's object and sends the node what the front end would.
#include "engine/audio_hosts/tests/JackFixture.h"
#include "engine/process/tests/RecordingTransport.h"
#include "engine/process/tests/RoutedProject.h"

#include "engine/transport/TransportNodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kst::preferences::testing {
namespace {

using core::TransportNode;
using process_test::RecordingTransport;
using Messages = RecordingTransport::Messages;

constexpr std::uint32_t STARTING = TransportNode::STARTING_MESSAGE;
constexpr std::uint32_t STARTED = TransportNode::STARTED_MESSAGE;
constexpr std::uint32_t STOPPED = TransportNode::STOPPED_MESSAGE;

/// A peer client and a project on the JACK device whose transport object is a RecordingTransport.
class JackProjectTransportTest : public JackPeerTest {
protected:
    void TearDown() override
    {
        // The document holds the transport object until its node went through the audio side.
        mTransport = nullptr;
        mProject.reset();
        JackPeerTest::TearDown();
    }

    void startProject(bool transportMaster)
    {
        api().setShouldBeTransportSyncMaster(transportMaster);
        startDevice();
        mProject.emplace(mDevice, std::array<std::uint8_t, 2>{0, 1}, std::array<std::uint8_t, 2>{0, 1}, nullptr, mModel,
                         [this](process_test::ProjectModel& project) {
                             mTransport = project.makeAs<RecordingTransport>("transport");
                             project.document().setTransport(mTransport.get());
                         });
        ASSERT_TRUE(mProject->isRunning());
    }

    /// Whether the messages the transport object got become expected, exactly, within the timeout; the test's
    /// thread delivers them meanwhile.
    bool messagesBecome(const Messages& expected)
    {
        return eventually([&] {
            mProject->project().tick();
            return mTransport->messages() == expected;
        });
    }
    /// A message from the transport object to its node, as the front end has the object send it.
    void sendToNode(std::uint32_t messageId)
    {
        mProject->project().action(
            [&] { core::EngineObject::sendMessageToNode(mTransport->getNode(), messageId, nullptr); });
    }
    jack_transport_state_t jackState(jack_position_t* position = nullptr) const
    {
        return jack_transport_query(mPeer->client(), position);
    }
    /// JACK's transport started by the peer, and the project's, once JACK asked it to, started by the front end.
    void startBothTransports()
    {
        jack_transport_start(mPeer->client());
        ASSERT_TRUE(messagesBecome({STARTING})) << "the object hears that JACK's transport is starting";
        sendToNode(TransportNode::READY_TO_START_MESSAGE);
        ASSERT_TRUE(messagesBecome({STARTING, STARTED})) << "Rolling after Starting sends no second message";
        EXPECT_EQ(jackState(), JackTransportRolling);
    }

    SmartPtr<RecordingTransport> mTransport;
    std::optional<process_test::RoutedProject> mProject;
};

TEST_F(JackProjectTransportTest, TheProjectsTransportStartsWithJacksAfterSlowSyncAndStopsItAgain)
{
    startProject(false);
    jack_transport_start(mPeer->client());
    ASSERT_TRUE(messagesBecome({STARTING}));
    std::this_thread::sleep_for(100ms);
    mProject->project().tick();
    EXPECT_EQ(mTransport->messages(), Messages{STARTING}) << "the project's transport waits for the front end";
    EXPECT_EQ(jackState(), JackTransportStarting) << "JACK waits for the project's transport";

    sendToNode(TransportNode::READY_TO_START_MESSAGE);
    ASSERT_TRUE(messagesBecome({STARTING, STARTED}));
    EXPECT_EQ(jackState(), JackTransportRolling);

    // The project's stop goes through JACK's transport, which the project's then follows.
    sendToNode(TransportNode::STOP_REQUEST_MESSAGE);
    ASSERT_TRUE(messagesBecome({STARTING, STARTED, STOPPED}));
    EXPECT_EQ(jackState(), JackTransportStopped);
}

TEST_F(JackProjectTransportTest, AsTimebaseMasterTheProjectsTransportGivesJackBarBeatAndTick)
{
    startProject(true);
    // The project has no position before its first block either.
    jack_position_t position{};
    ASSERT_TRUE(eventuallyMasteredPosition(mPeer->client(), position));
    // The transport's first block has a tempo of its own; the master answers a stopped transport again when
    // relocated.
    ASSERT_TRUE(eventually([&] {
        jack_transport_query(mPeer->client(), &position);
        if (position.beats_per_minute != 120.0) {
            jack_transport_locate(mPeer->client(), 0);
            return false;
        }
        return true;
    })) << position.beats_per_minute;
    // Stopped at its start, at 120 beats per minute in 4/4.
    EXPECT_EQ(position.bar, 1);
    EXPECT_EQ(position.beat, 1);
    EXPECT_EQ(position.tick, 0);
    EXPECT_EQ(position.beats_per_bar, 4.0f);
    EXPECT_EQ(position.beat_type, 4.0f);
    EXPECT_EQ(position.ticks_per_beat, 960.0);
    EXPECT_EQ(position.beats_per_minute, 120.0);

    startBothTransports();
    ASSERT_TRUE(eventually([&] {
        jackState(&position);
        return position.bar > 1 || position.beat > 2;
    })) << "bar and beat move with the project's transport";
    EXPECT_EQ(position.bar_start_tick, (position.bar - 1) * 4 * 960.0);

    // JACK's stop stops the project's transport.
    jack_transport_stop(mPeer->client());
    ASSERT_TRUE(messagesBecome({STARTING, STARTED, STOPPED}));
    EXPECT_EQ(jackState(), JackTransportStopped);
}

} // namespace
} // namespace kst::preferences::testing
