// The Link component's node on real Link sessions, each test in a network namespace of its own: the drift
// smoothing, where a start lands, what waits without a session, blocks of no frames, and the tempo exchanged with
// a peer session in the same process. The record's holder makes, hands over and frees the session through a real
// node manager, and the peer count reaches the record.
#include "engine/transport/AbletonLinkComponentNode.h"

#include "engine/transport/AbletonLinkComponent.h"
#include "engine/transport/LinkSession.h"
#include "engine/transport/tests/OwnNetwork.h"
#include "engine/transport/tests/TransportRig.h"

#include "engine/node/NodeManager.h"

#include "orrery/core/OperationArgumentException.h"

#include "engine/dsp/VectorKernels.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include "platform/host_time/HostTime.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>

namespace kst::transport_test {
namespace {

using core::AbletonLinkComponent;
using core::AbletonLinkComponentNode;
using core::LinkSession;
using core::LinkTransportFace;

// At this rate 256 frames last 5333.33 microseconds and 64 frames 1333.33; the tests that add
// whole microseconds per block lose that third, far less than one sample.
constexpr double RATE = 48000.0;
constexpr std::int64_t BEAT = TransportRig::BEAT;
/// The tempo of one 32.32 step per sample: a block's tempo is a whole number of them.
constexpr double TEMPO_STEP = 60.0 * RATE / 4294967296.0;

// The host clock in whole microseconds, the unit the node takes its output time in; the division
// drops the rest of the nanoseconds.
std::int64_t nowMicros()
{
    const std::uint64_t nanos = platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime());
    return static_cast<std::int64_t>(nanos / 1000);
}

/// Polls until holds() or the seconds ran out; whether it held.
bool waitFor(const std::function<bool()>& holds, double seconds = 10.0)
{
    // The condition is tested before the deadline, so it is tried at least once even with no time
    // left, and false is returned only after a failed try.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// A node of no object that follows a session of its test's.
class LinkNodeTest : public ::testing::Test {
protected:
    void follow(LinkSession* session, double tempo = 120.0) { follow(mNode, session, tempo); }
    static void follow(AbletonLinkComponentNode& node, LinkSession* session, double tempo = 120.0)
    {
        // The arguments go by position: the tempo first, then the session.
        engine::Arguments arguments;
        arguments.addDouble(tempo);
        arguments.addEngineObject(session);
        node.handleMessage(AbletonLinkComponent::FOLLOW_SESSION_MESSAGE, &arguments);
    }
    void sendDouble(std::uint32_t id, double value) { sendDouble(mNode, id, value); }
    static void sendDouble(AbletonLinkComponentNode& node, std::uint32_t id, double value)
    {
        engine::Arguments arguments;
        arguments.addDouble(value);
        node.handleMessage(id, &arguments);
    }
    /// One Link step of frames at outputTime (microseconds) in a quantum of 4 beats.
    void step(std::uint32_t frames, std::int64_t outputTime)
    {
        mContext.sampleRate = RATE;
        mContext.blockFrames = frames;
        mNode.step(mContext, outputTime, 4.0);
    }

    AbletonLinkComponentNode mNode{nullptr};
    engine::Context mContext;
};

TEST_F(LinkNodeTest, TheDriftWeightGrowsFromTheDeadBandToTheWholeCorrection)
{
    // The weight is the square of how far the error lies between 0.01 and 0.11 beats, whatever its
    // sign. For 0.06 that is (0.05 / 0.1)² = 0.25, where a straight ramp would give 0.5; from 0.11
    // on it stays at 1.
    const struct {
        double phaseError;
        double weight;
    } cases[] = {{0.0, 0.0}, {0.01, 0.0}, {-0.01, 0.0}, {0.06, 0.25}, {-0.06, 0.25}, {0.11, 1.0}, {0.5, 1.0},
                 {-3.0, 1.0}};
    for (const auto& test : cases) {
        EXPECT_NEAR(AbletonLinkComponentNode::driftWeight(test.phaseError), test.weight, 1e-12) << test.phaseError;
    }
}

TEST_F(LinkNodeTest, WithoutAnEnabledSessionAStartWaitsAndAStopCancelsIt)
{
    RUN_IN_OWN_NETWORK();
    mNode.setStartState(LinkTransportFace::START_REQUESTED);
    step(256, nowMicros());
    EXPECT_EQ(mNode.getStartState(), LinkTransportFace::START_REQUESTED) << "no session";
    EXPECT_FALSE(mNode.isSessionEnabled());
    LinkSession disabled(120.0);
    follow(&disabled);
    mNode.setStartState(LinkTransportFace::START_REQUESTED);
    step(256, nowMicros());
    EXPECT_EQ(mNode.getStartState(), LinkTransportFace::START_REQUESTED) << "a session not enabled";
    // A block without an enabled session still marks its table, so a reader of the beats can tell
    // that there is no position.
    EXPECT_EQ(mNode.getBeatPerSample()[0], AbletonLinkComponentNode::NO_BEAT);
    // The request is withdrawn before the session is enabled. Had the node kept it anywhere but in
    // the start state, the next step would carry it out.
    mNode.setStartState(LinkTransportFace::START_IDLE);
    disabled.enable(true);
    step(256, nowMicros());
    EXPECT_EQ(mNode.getStartState(), LinkTransportFace::START_IDLE) << "the stop cancelled the start";
}

TEST_F(LinkNodeTest, WithoutPeersAStartPlacesBeatZeroAtTheOutputTimeAndTheBlocksRunAtTheSessionTempo)
{
    // Comes before any session is made: a peer found on a shared network would bring its own beat
    // grid, and the start would no longer land on the block's output time.
    RUN_IN_OWN_NETWORK();
    LinkSession session(97.0);
    session.enable(true);
    follow(&session);
    mNode.setStartState(LinkTransportFace::START_REQUESTED);
    const std::int64_t start = nowMicros() + 5000;
    step(256, start);
    ASSERT_EQ(mNode.getStartState(), LinkTransportFace::START_REACHED);
    EXPECT_EQ(mNode.getStartSample(), 0);
    EXPECT_EQ(mNode.getBeatPerSample()[0], 0) << "beat 0 at the block's output time";
    // Within the dead band the block keeps the session's tempo: one beat step per sample at 97 bpm.
    const auto increment = static_cast<std::int64_t>(97.0 / 60.0 / RATE * BEAT);
    // In 32.32 beats, 97 / 60 / 48000 of a beat is 144656.88, cut to 144656. The node derives its
    // step from the block's span, so it may differ by one unit.
    EXPECT_NEAR(static_cast<double>(mNode.getBeatPerSample()[1]), static_cast<double>(increment), 1.0);
    EXPECT_NEAR(mNode.getTempoPerSample()[255], 97.0, TEMPO_STEP);
    EXPECT_NEAR(mNode.getBlockTempo(), 97.0, TEMPO_STEP);
    // The next block goes on from where this one ended, with the session's position within a sample's step.
    const std::int64_t end = mNode.getBeatPerSample()[256];
    // The table has one entry more than the block has frames: entry 256 is the beat at the block's
    // end. It has to be read before this step, which overwrites the table.
    step(256, start + 256 * 1000000 / 48000);
    EXPECT_EQ(mNode.getBeatPerSample()[0], end);
    EXPECT_LT(std::abs(mNode.getPhaseError()), 0.01);
    EXPECT_EQ(mNode.getOutputTime(), start + 256 * 1000000 / 48000);
}

TEST_F(LinkNodeTest, EachBlocksBeatsStepEvenlyToItsEndAndItsTempoIsItsStepAtItsRate)
{
    RUN_IN_OWN_NETWORK();
    // Blocks one after another; where the step stays and only the rate changes, the tempo still changes.
    const struct {
        // The step depends on tempo divided by rate, so 150 bpm at 48000 Hz and 75 bpm at 24000 Hz
        // share one: 2.5 / 48000 = 1.25 / 24000 of a beat. A tempo kept from the last block
        // because its step is unchanged would be wrong by a factor of two here.
        double rate;
        double requestedTempo; // 0: none
        std::uint32_t frames;
        // True where the step must equal that of the case before, which ties the cases to their
        // order. False demands nothing; the first case has no predecessor.
        bool sameStep;
    } cases[] = {{48000.0, 0.0, 256, false},  {48000.0, 0.0, 256, true},   {48000.0, 150.0, 256, false},
                 {24000.0, 75.0, 256, true},  {24000.0, 0.0, 100, true},   {48000.0, 150.0, 1024, true},
                 {44100.0, 0.0, 7, false},    {44100.0, 200.0, 333, false}};
    for (const bool scalar : {false, true}) {
        SCOPED_TRACE(scalar ? "scalar kernels" : "the kernels chosen at start-up");
        // The switch is on only while the node is constructed, so the constructor is where it has
        // to take effect. It is turned off at once to keep later nodes on the normal choice.
        engine::forceScalarKernels(scalar);
        AbletonLinkComponentNode node(nullptr);
        engine::forceScalarKernels(false);
        // Made anew for each kernel choice, so that both passes begin at 120 bpm and meet the same
        // series of steps.
        LinkSession session(120.0);
        session.enable(true);
        follow(node, &session);
        node.setStartState(LinkTransportFace::START_REQUESTED);
        // Kept as a fraction and rounded only when handed over. Seven frames at 44100 Hz last
        // 158.73 microseconds; rounding the sum at each block would let the error pile up as
        // drift.
        double outputTime = static_cast<double>(nowMicros() + 5000);
        std::int64_t lastStep = 0;
        for (const auto& test : cases) {
            SCOPED_TRACE(testing::Message() << test.rate << " Hz, " << test.frames << " frames");
            if (test.requestedTempo > 0.0) {
                sendDouble(node, AbletonLinkComponent::SET_TEMPO_MESSAGE, test.requestedTempo);
            }
            mContext.sampleRate = test.rate;
            mContext.blockFrames = test.frames;
            node.step(mContext, std::llround(outputTime), 4.0);
            outputTime += test.frames * 1.0e6 / test.rate;
            ASSERT_EQ(node.getStartState(), LinkTransportFace::START_REACHED);
            const std::int64_t* beats = node.getBeatPerSample();
            // Needs at least two frames: in a block of one, entry 1 would already be the end,
            // which carries the remainder as well.
            const std::int64_t step = beats[1] - beats[0];
            if (test.sameStep) {
                ASSERT_EQ(step, lastStep) << "the case needs the last block's step";
            }
            lastStep = step;
            for (std::uint32_t i = 0; i < test.frames; ++i) {
                ASSERT_EQ(beats[i], beats[0] + static_cast<std::int64_t>(i) * step) << i;
            }
            // The step is the span to the end divided by the frames, rounded down.
            const std::int64_t last = beats[test.frames] - beats[test.frames - 1];
            // What the division leaves over falls into the last interval. A span of 1000 over 7
            // frames gives a step of 142; six of them make 852, and the last interval is 148,
            // which is 142 plus the remainder 6. The remainder is always below the frame count.
            EXPECT_GE(last, step);
            EXPECT_LT(last, step + static_cast<std::int64_t>(test.frames));
            const double tempo = static_cast<double>(step) / 4294967296.0 * 60.0 * test.rate;
            EXPECT_DOUBLE_EQ(node.getBlockTempo(), tempo);
            EXPECT_DOUBLE_EQ(node.getTempoPerSample()[test.frames - 1], tempo);
            // Rounding the step down loses less than one 32.32 unit per sample, which at this rate
            // is the tolerance given here in bpm.
            EXPECT_NEAR(tempo, session.captureAudioSessionState().tempo(), 60.0 * test.rate / 4294967296.0);
        }
    }
}

TEST_F(LinkNodeTest, AnOffsetMovedBackHoldsThePositionAndTheBlockTableNeverDecreases)
{
    RUN_IN_OWN_NETWORK();
    LinkSession session(120.0);
    session.enable(true);
    follow(&session);
    mNode.setStartState(LinkTransportFace::START_REQUESTED);
    std::int64_t outputTime = nowMicros() + 5000;
    // Four blocks after the start give the node a settled position that the offset can then pull
    // back.
    for (int block = 0; block < 4; ++block) {
        step(256, outputTime);
        outputTime += 256 * 1000000 / 48000;
    }
    ASSERT_EQ(mNode.getStartState(), LinkTransportFace::START_REACHED);
    // A second earlier: the session's beat at the block's end lies a beat and more behind its start.
    sendDouble(AbletonLinkComponent::OFFSET_MESSAGE, -1000.0);
    for (int block = 0; block < 3; ++block) {
        SCOPED_TRACE(block);
        step(256, outputTime);
        outputTime += 256 * 1000000 / 48000;
        const std::int64_t* beats = mNode.getBeatPerSample();
        for (std::uint32_t i = 0; i < 256; ++i) {
            // The last comparison reads entry 256, so the block's end is covered too.
            ASSERT_LE(beats[i], beats[i + 1]) << i;
        }
        // Zero is allowed: a block that holds its position has a step of 0. A negative tempo would
        // mean beats running backwards.
        EXPECT_GE(mNode.getBlockTempo(), 0.0);
    }
}

TEST_F(LinkNodeTest, TheStartSampleIsTheFirstWithANonNegativeBeatAndTheLastWhenOnlyItIs)
{
    RUN_IN_OWN_NETWORK();
    LinkSession session(120.0);
    session.enable(true);
    follow(&session);
    mNode.setStartState(LinkTransportFace::START_REQUESTED);
    const std::int64_t zero = nowMicros() + 5000;
    step(256, zero);
    ASSERT_EQ(mNode.getStartState(), LinkTransportFace::START_REACHED);
    // Beat 0 now lies at zero: blocks that start earlier reach it at the sample it falls on.
    const struct {
        // Halves keep the expected sample clear of microsecond rounding: 100.5 samples become 2094
        // microseconds, or 100.51 samples, so sample 100 is still before beat 0 and 101 is the
        // first at or after it. With 255 the last sample of the block is hit; 300 lies beyond its
        // 256 frames, and the start goes on waiting.
        double samplesEarly;
        std::int32_t state;
        std::int32_t startSample;
    } cases[] = {{0.0, LinkTransportFace::START_REACHED, 0},
                 {100.5, LinkTransportFace::START_REACHED, 101},
                 {254.5, LinkTransportFace::START_REACHED, 255},
                 {300.0, AbletonLinkComponentNode::START_WAITING, -1}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.samplesEarly);
        // Waiting, not requested: a new request would place beat 0 afresh at this block's output
        // time, and each case would start at sample 0.
        mNode.setStartState(AbletonLinkComponentNode::START_WAITING);
        step(256, zero - std::llround(test.samplesEarly * 1.0e6 / RATE));
        EXPECT_EQ(mNode.getStartState(), test.state);
        if (test.startSample >= 0) {
            EXPECT_EQ(mNode.getStartSample(), test.startSample);
            // Shows that no earlier sample would do: for start sample 101, beat 100 must be
            // negative. Sample 0 has no predecessor, so there its own beat must not lie past 0.
            EXPECT_LT(mNode.getBeatPerSample()[test.startSample - (test.startSample > 0 ? 1 : 0)],
                      test.startSample > 0 ? 0 : 1);
        }
    }
}

TEST_F(LinkNodeTest, ABlockOfNoFramesChangesNothing)
{
    RUN_IN_OWN_NETWORK();
    LinkSession session(120.0);
    session.enable(true);
    follow(&session);
    mNode.setStartState(LinkTransportFace::START_REQUESTED);
    const std::int64_t start = nowMicros();
    step(64, start);
    // Sent before the empty blocks, so that the request is pending while they run and could be
    // lost or used up by them.
    sendDouble(AbletonLinkComponent::SET_TEMPO_MESSAGE, 150.0);
    // A copy of the 64 beats and the end entry, since the pointer leads to the node's own table,
    // which a later step may write.
    const std::array<std::int64_t, 65> beats = [&] {
        std::array<std::int64_t, 65> copy{};
        std::copy_n(mNode.getBeatPerSample(), copy.size(), copy.begin());
        return copy;
    }();
    const double phaseError = mNode.getPhaseError();
    // Both states are tried because an empty block has no sample for a start to fall on: a reached
    // start must stay reached, and a requested one must not be carried out.
    for (const std::int32_t state : {LinkTransportFace::START_REACHED, LinkTransportFace::START_REQUESTED}) {
        mNode.setStartState(state);
        step(0, start + 1333);
        EXPECT_EQ(mNode.getStartState(), state);
        EXPECT_TRUE(std::equal(beats.begin(), beats.end(), mNode.getBeatPerSample()));
        EXPECT_EQ(mNode.getPhaseError(), phaseError);
        EXPECT_NEAR(session.captureAppSessionState().tempo(), 120.0, 1e-9) << "the tempo request waits";
    }
    // The loop leaves a start requested; without this the next block would place beat 0 anew as
    // well as asking for the tempo.
    mNode.setStartState(LinkTransportFace::START_REACHED);
    step(64, start + 1333);
    EXPECT_NEAR(mNode.getBlockTempo(), 150.0, TEMPO_STEP) << "then asked for in the next block that has frames";
    // Polled because the block commits the tempo on the audio side, and the application side's
    // view of the session may follow later.
    EXPECT_TRUE(waitFor([&] { return std::abs(session.captureAppSessionState().tempo() - 150.0) < 1e-9; }));
}

TEST_F(LinkNodeTest, TempoChangesOnEitherSideReachTheOtherAndAreFollowedWithinABlock)
{
    RUN_IN_OWN_NETWORK();
    LinkSession session(120.0);
    LinkSession peer(120.0);
    session.enable(true);
    peer.enable(true);
    follow(&session);
    ASSERT_TRUE(waitFor([&] { return session.numPeers() == 1 && peer.numPeers() == 1; })) << "the peers meet";
    // The node learns the peer count in a step, so one has to run after the peers have met.
    step(256, nowMicros());
    EXPECT_EQ(mNode.getPeerCount(), 1);

    sendDouble(AbletonLinkComponent::SET_TEMPO_MESSAGE, 140.0);
    step(256, nowMicros());
    EXPECT_NEAR(mNode.getBlockTempo(), 140.0, TEMPO_STEP) << "the requested tempo in the block that asked for it";
    // Link carries a tempo as microseconds per beat: it arrives within a thousandth.
    EXPECT_TRUE(waitFor([&] { return std::abs(peer.captureAppSessionState().tempo() - 140.0) < 1e-3; }));

    auto state = peer.captureAppSessionState();
    state.setTempo(90.0, peer.clock().micros());
    // A captured state is a copy; the new tempo reaches the session only through this commit.
    peer.commitAppSessionState(state);
    // Link keeps the audio side's own change for a second before it takes the session's again.
    ASSERT_TRUE(waitFor([&] { return std::abs(session.captureAudioSessionState().tempo() - 90.0) < 1e-3; }));
    // The block is compared with the tempo that arrived. That may be up to 0.001 bpm away from 90,
    // more than TEMPO_STEP, which is about 0.00067 here.
    const double arrived = session.captureAudioSessionState().tempo();
    step(256, nowMicros());
    EXPECT_NEAR(mNode.getBlockTempo(), arrived, TEMPO_STEP) << "the peer's tempo in the next block";
    EXPECT_NEAR(mNode.getTempoPerSample()[100], arrived, TEMPO_STEP);
}

/// The record with its own node, over a node manager whose batches the test applies as the audio thread would.
class LinkRecordTest : public ::testing::Test, protected TransportRig {
protected:
    LinkRecordTest()
    {
        // Edits are enabled and the manager set as the running one before the record and its node
        // are made. Both settings are static and outlive the fixture, so the destructor takes them
        // back in reverse order.
        core::NodeManager::setNodeEditsEnabled(true);
        core::NodeManager::setRunning(&mManager);
        mLinkObject = make("ableton_link_component");
        mLink = &dynamic_cast<AbletonLinkComponent&>(*mLinkObject);
        // A plain pointer that the fixture deletes itself, once the session has been taken from
        // the node.
        mLinkNode = mLink->createNode<AbletonLinkComponentNode>();
    }
    ~LinkRecordTest() override
    {
        // The order is that of a session's release: the record gives it up in a batch, applying
        // the batch makes the node drop its pointer, and delivering the messages finishes the
        // exchange. Only then may the node go. It also runs after tests that never had a session.
        action([&] { mLink->leaveSession(); });
        mManager.applyPublishedBatchesRtSafe();
        mManager.deliverComponentMessages();
        delete mLinkNode;
        core::NodeManager::setRunning(nullptr);
        core::NodeManager::setNodeEditsEnabled(false);
    }

    template <typename F>
    void action(F&& f)
    {
        // Everything f does to nodes is gathered in one batch of this manager. Publishing does not
        // apply it: the node sees nothing until the test calls applyPublishedBatchesRtSafe.
        const core::NodeManager::CurrentScope scope(&mManager);
        mManager.beginBatch();
        f();
        mManager.publishBatch();
    }
    void stepNode()
    {
        mContext.sampleRate = RATE;
        mContext.blockFrames = 256;
        mLinkNode->step(mContext, nowMicros(), 4.0);
    }

    core::NodeManager mManager;
    // Keeps the record alive for mLink, which is only a typed view of it. Declared after the
    // manager, so it is released before the manager is destroyed.
    base::core::SmartPtr<orrery::core::ModelObject> mLinkObject;
    AbletonLinkComponent* mLink = nullptr;
    AbletonLinkComponentNode* mLinkNode = nullptr;
    engine::Context mContext;
};

TEST_F(LinkRecordTest, TheHolderHandsItsSessionToTheNodeAndThePeerCountReachesTheRecord)
{
    RUN_IN_OWN_NETWORK();
    action([&] { mLink->followSession(120.0); });
    LinkSession* session = mLink->getSession();
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->isEnabled()) << "enabled on the document thread";
    EXPECT_EQ(mLinkNode->getSession(), nullptr) << "until the audio thread applies the batch";
    mManager.applyPublishedBatchesRtSafe();
    EXPECT_EQ(mLinkNode->getSession(), session);
    // Following again while a session exists keeps that session; the different tempo must not lead
    // to a second one.
    action([&] { mLink->followSession(133.0); });
    EXPECT_EQ(mLink->getSession(), session) << "at most one session";
    mManager.applyPublishedBatchesRtSafe();

    LinkSession peer(120.0);
    peer.enable(true);
    ASSERT_TRUE(waitFor([&] { return session->numPeers() == 1; }));
    // The count takes two hops: the step reads it from the session and posts it, and the delivery
    // below writes it to the record. Without either the record would keep its old number.
    stepNode();
    mManager.deliverComponentMessages();
    EXPECT_EQ(mLink->getNumPeers(), 1);
    peer.enable(false);
    ASSERT_TRUE(waitFor([&] { return session->numPeers() == 0; }));
    stepNode();
    mManager.deliverComponentMessages();
    EXPECT_EQ(mLink->getNumPeers(), 0);

    action([&] { mLink->leaveSession(); });
    EXPECT_EQ(mLink->getSession(), nullptr) << "the message holds it";
    EXPECT_EQ(mLinkNode->getSession(), session) << "the node still uses it";
    // From here the node no longer points to the session, so the message that still holds it can
    // be delivered without leaving the node a dangling pointer.
    mManager.applyPublishedBatchesRtSafe();
    EXPECT_EQ(mLinkNode->getSession(), nullptr);
    EXPECT_FALSE(mLinkNode->isSessionEnabled());
    mManager.deliverComponentMessages();
}

TEST_F(LinkRecordTest, OutsideAnActionNoSessionIsMadeAndATempoThatIsNoNumberIsRefused)
{
    // No network needed: no session is made.
    mLink->followSession(120.0);
    EXPECT_EQ(mLink->getSession(), nullptr) << "outside an action";
    // NaN is refused by the record itself with an exception, even outside an action, so it never
    // gets as far as a message to the node.
    EXPECT_THROW(mLink->requestSetTempo(std::nan("")), orrery::core::OperationArgumentException);
}

} // namespace
} // namespace kst::transport_test
