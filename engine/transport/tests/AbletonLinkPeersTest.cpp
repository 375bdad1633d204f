// The transport following and leading a Link session with real peers, in the test's own network: LinkHut on a
// JACK server of its own (dummy driver) and further sessions in the test process. The test's thread plays both
// the document thread (actions, deliveries) and the audio thread (batches, blocks stamped with the host clock);
// the transport's record stands for the front end, answering "transport_starting" at once.
#include "engine/transport/AbletonLinkComponent.h"
#include "engine/transport/AbletonLinkComponentNode.h"
#include "engine/transport/LinkSession.h"
#include "engine/transport/Transport.h"
#include "engine/transport/tests/LinkHutPeer.h"
#include "engine/transport/tests/OwnNetwork.h"
#include "engine/transport/tests/TransportRig.h"

#include "engine/node/NodeManager.h"

#include "platform/host_time/HostTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace kst::transport_test {
namespace {

using core::AbletonLinkComponent;
using core::AbletonLinkComponentNode;
using core::LinkSession;

constexpr double TEMPO_STEP = 60.0 * 48000.0 / 4294967296.0;
/// A block of 256 frames at 48 kHz, in nanoseconds.
constexpr std::int64_t BLOCK_NS = 256 * 1000000000LL / 48000;

/// The transport's record as the front end sees it: what it is told, and the answer to a start.
class FrontEndTransport final : public core::Transport {
public:
    using Transport::Transport;
    void transportStarting() override
    {
        ++starting;
        if (answersAtOnce) {
            transportReadyToStart();
        }
    }
    void transportStarted() override { ++started; }
    void transportStopped() override { ++stopped; }

    bool answersAtOnce = true;
    int starting = 0;
    int started = 0;
    int stopped = 0;
};

class AbletonLinkPeersTest : public ::testing::Test, protected TransportRig {
protected:
    AbletonLinkPeersTest()
    {
        core::NodeManager::setNodeEditsEnabled(true);
        core::NodeManager::setRunning(&mManager);
        mTransport = base::core::SmartPtr<orrery::core::ModelObject>(
            new FrontEndTransport(*mModel->getClass("kestrel_core.transport")));
        mTransport->initializeProperties();
        mFrontEnd = &dynamic_cast<FrontEndTransport&>(*mTransport);
        orrery::core::replaceValue<core::TransportClass::AbletonLinkComponentRelationshipDefinition>(
            *mTransport, make("ableton_link_component").get());
        mLink = &dynamic_cast<AbletonLinkComponent&>(*mFrontEnd->getAbletonLinkComponent());
    }
    ~AbletonLinkPeersTest() override
    {
        action([&] { mLink->leaveSession(); });
        mManager.applyPublishedBatchesRtSafe();
        mManager.deliverComponentMessages();
        core::NodeManager::setRunning(nullptr);
        core::NodeManager::setNodeEditsEnabled(false);
    }

    /// The transport's node, following Link, with start/stop sync as asked.
    void followLink(bool startStopSync)
    {
        build(120.0);
        mLinkNode = dynamic_cast<AbletonLinkComponentNode*>(mLink->getNode());
        ASSERT_NE(mLinkNode, nullptr);
        action([&] {
            mLink->setUseStarStopSync(startStopSync);
            mFrontEnd->requestSynchronizeToAbletonLink();
        });
        runBlock();
        ASSERT_NE(mLink->getSession(), nullptr);
    }

    template <typename F>
    void action(F&& f)
    {
        const core::NodeManager::CurrentScope scope(&mManager);
        mManager.beginBatch();
        f();
        mManager.publishBatch();
    }
    /// The audio thread's turn (batches, then the next block of 256 frames), then the document thread's. Each
    /// block is heard right where the one before ended, as a device's are, however late the thread gets to it: a
    /// start point in a gap between two blocks could only land on the later one's first sample, past its beat.
    const engine::Context& runBlock()
    {
        mManager.applyPublishedBatchesRtSafe();
        if (mNextBlockNs == 0) {
            mNextBlockNs = hostNowNs();
        }
        mEngineContext.hostTimeNs = mNextBlockNs;
        mNextBlockNs += BLOCK_NS;
        const engine::Context& context = block(256);
        mBlockTimeMicros = mEngineContext.hostTimeNs / 1000;
        action([&] { mManager.deliverComponentMessages(); });
        return context;
    }
    /// Runs blocks in real time until holds() after a block, or the seconds ran out; whether it held. Blocks
    /// behind the clock run at once, until they caught up.
    bool runUntil(const std::function<bool()>& holds, double seconds = 10.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            runBlock();
            if (holds()) {
                return true;
            }
            if (const std::int64_t early = mNextBlockNs - hostNowNs(); early > 0) {
                std::this_thread::sleep_for(std::chrono::nanoseconds(early));
            }
        }
        return false;
    }
    static std::int64_t hostNowNs()
    {
        return static_cast<std::int64_t>(platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime()));
    }
    double sessionTempo() const { return mLink->getSession()->captureAudioSessionState().tempo(); }

    core::NodeManager mManager;
    FrontEndTransport* mFrontEnd = nullptr;
    AbletonLinkComponent* mLink = nullptr;
    AbletonLinkComponentNode* mLinkNode = nullptr;
    std::int64_t mBlockTimeMicros = 0;
    /// The host time of the next block's first sample; 0 before the first block.
    std::int64_t mNextBlockNs = 0;
};

TEST_F(AbletonLinkPeersTest, PeersAreCountedAndEachSidesTempoIsFollowed)
{
    RUN_IN_OWN_NETWORK();
    LinkHutPeer linkHut;
    followLink(false);
    linkHut.press('a');
    EXPECT_TRUE(runUntil([&] { return mLink->getNumPeers() == 1; })) << "LinkHut joins";

    linkHut.press('e');
    ASSERT_TRUE(runUntil([&] { return std::abs(sessionTempo() - 121.0) < 1e-3; })) << "LinkHut's tempo arrives";
    const double arrived = sessionTempo();
    runBlock();
    EXPECT_NEAR(mNode->getTempo(), arrived, TEMPO_STEP) << "followed in the next block";

    action([&] { mLink->requestSetTempo(140.0); });
    runBlock();
    EXPECT_NEAR(mNode->getTempo(), 140.0, TEMPO_STEP) << "the front end's tempo in the block that takes it";
    EXPECT_TRUE(runUntil([&] { return std::abs(linkHut.status().tempo - 140.0) < 0.01; })) << "and at the peer";

    {
        LinkSession further(120.0);
        further.enable(true);
        EXPECT_TRUE(runUntil([&] { return mLink->getNumPeers() == 2; })) << "a further session in this process";
    }
    EXPECT_TRUE(runUntil([&] { return mLink->getNumPeers() == 1; }));
    linkHut.quit();
    EXPECT_TRUE(runUntil([&] { return mLink->getNumPeers() == 0; })) << "LinkHut quits";
}

TEST_F(AbletonLinkPeersTest, WithStartStopSyncThePeersStartAndStopReachTheTransportAndItsStopReachesThePeer)
{
    RUN_IN_OWN_NETWORK();
    LinkHutPeer linkHut;
    followLink(true);
    // A session of the test's shows the shared timeline's phase.
    LinkSession reference(120.0);
    reference.enableStartStopSync(true);
    reference.enable(true);
    linkHut.press('a');
    linkHut.press('s');
    ASSERT_TRUE(runUntil([&] { return mLink->getNumPeers() == 2 && linkHut.status().startStopSync; }));

    linkHut.press(' ');
    std::int64_t startTime = 0;
    // Read on the timeline the engine's block saw, captured on this thread, which plays the audio thread, right
    // after that block: Link's application side takes the audio side's commits, and its clock sync with the peers
    // updates, a little later, which a loaded machine stretches to milliseconds. Where the engine put its start on
    // the shared timeline is ours; how closely two peers' clocks agree is Link's.
    std::optional<LinkSession::SessionState> state;
    ASSERT_TRUE(runUntil([&] {
        if (!mContext.mHasStarted) {
            return false;
        }
        state = mLink->getSession()->captureAudioSessionState();
        startTime = mBlockTimeMicros + mLinkNode->getStartSample() * 1000000 / 48000;
        return true;
    })) << "the transport starts with the peer";
    EXPECT_EQ(mFrontEnd->starting, 1) << "after \"transport_starting\"";
    EXPECT_EQ(mFrontEnd->started, 1);
    const double phase = state->phaseAtTime(std::chrono::microseconds(startTime), 4.0);
    const double beatsPerMs = state->tempo() / 60000.0;
    EXPECT_LT(std::min(phase, 4.0 - phase), beatsPerMs) << "on the peer's quantum, within a millisecond";
    EXPECT_TRUE(linkHut.status().playing);

    action([&] { mFrontEnd->requestTransportStop(); });
    EXPECT_TRUE(runUntil([&] { return !linkHut.status().playing; })) << "the engine's stop reaches the peer";
    EXPECT_FALSE(mNode->isPlaying());

    // A front end that takes its time to answer: meanwhile the idle transport leaves the session playing.
    mFrontEnd->answersAtOnce = false;
    linkHut.press(' ');
    ASSERT_TRUE(runUntil([&] { return mFrontEnd->starting == 2; })) << "the peer starts again";
    for (int block = 0; block < 40; ++block) {
        runBlock();
        std::this_thread::sleep_for(std::chrono::microseconds(5000));
    }
    EXPECT_TRUE(reference.captureAppSessionState().isPlaying());
    EXPECT_TRUE(linkHut.status().playing);
    EXPECT_FALSE(mNode->isPlaying());
    action([&] { mFrontEnd->transportReadyToStart(); });
    ASSERT_TRUE(runUntil([&] { return mNode->isPlaying(); })) << "the front end's answer starts the transport";
    const int stopped = mFrontEnd->stopped;
    linkHut.press(' ');
    EXPECT_TRUE(runUntil([&] { return !mNode->isPlaying(); })) << "the peer's stop stops the transport";
    EXPECT_EQ(mFrontEnd->stopped, stopped + 1) << "\"transport_stopped\"";
}

} // namespace
} // namespace kst::transport_test
