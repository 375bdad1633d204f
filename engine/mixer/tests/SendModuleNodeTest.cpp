// Sends of a track strip, inserted, removed and cleared through the strip's record and run with it: what a post-
// and a pre-fader send hear, which mute they follow, the tap chosen before any connection, the send switched off
// and the send muted by solo (a fade, then asleep with a silent output), the switch that lifts a solo mute, and
// another track's strip that the send mutes from going with its track.
#include "engine/mixer/tests/StripRig.h"

#include "engine/dsp/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kst::mixer_test {
namespace {

using core::MixerModuleNode;
using core::SendModuleNode;

// Pan 0.5 sets the channels apart: left panLaw(0.5) = 0.5452, right panLaw(1.5) = 1.3650, so
// swapped channels or a missed pan would show.
constexpr double VOLUME = 0.5;
constexpr double PAN = 0.5;
constexpr double AMOUNT = 0.5;

/// A strip at volume 0.5 and pan 0.5 fed with noise, and its sends.
class SendScene {
public:
    SendScene() : input(engine::tests::makeNoise(FRAMES * 64 * 2, 11, 0.5f))
    {
        rig.mixer(VOLUME, PAN);
        // The rig gets a copy and the member stays for the expected values. Volume, pan and feed
        // have to be set before the first strip(), which connects the input once.
        rig.feed(input);
    }

    /// A send of the strip, inserted at the end of its list through the record, as the front end inserts one.
    SendModuleNode& addSend(core::SendModule& send)
    {
        // Makes the strip's node first, so that the insertion reaches an existing node as an edit
        // instead of being read from the model when the node is made.
        rig.strip();
        rig.edit([&] { rig.mixer().insertIntoSends(&send, rig.mixer().getSendsCount()); });
        auto* node = dynamic_cast<SendModuleNode*>(send.getNode());
        EXPECT_NE(node, nullptr);
        return *node;
    }
    /// What the send's output source hands its destinations now, channel 0 of frame 0.
    static bool handsOutSilence(const SendModuleNode& send)
    {
        // A stride of 0 repeats one frame for the whole block, so two samples prove silence on
        // both channels. A buffer of zeros with another stride does not count.
        const engine::AudioBuffer* buffer = send.getOutputSourceNode()->getAudioBuffer();
        return buffer != nullptr && buffer->getStride() == 0 && buffer->getSamples()[0] == 0.0f &&
               buffer->getSamples()[1] == 0.0f;
    }
    double post(std::size_t frame, std::uint32_t channel) const
    {
        return input[frame * 2 + channel] * VOLUME * panLaw(channel == 0 ? 1.0 - PAN : 1.0 + PAN);
    }

    std::vector<float> input;
    StripRig rig;
};

// Each TEST_F gets a scene of its own; a test that loops over cases makes a SendScene per case
// instead.
class SendModuleNodeTest : public ::testing::Test, protected SendScene {
};

TEST_F(SendModuleNodeTest, APostFaderSendHearsVolumeAndPanFollowsTheMuteButtonButNotAnotherStripsSoloInPlace)
{
    SendModuleNode& send = addSend(rig.send(AMOUNT));
    core::TrackMixerModuleNode& strip = rig.strip();
    ASSERT_EQ(strip.getSendCount(), 1u);
    strip.setActive(true);
    // This taps the send behind its own mute; the strip's outport is recorded beside it so that
    // the two mutes can be told apart.
    const engine::tests::Recording& out = rig.record(*send.getMuteProcessor().getOutport(0));
    const engine::tests::Recording& stripOut = rig.record(strip, MixerModuleNode::UNDELAYED_OUTPORT);
    rig.run(2);
    for (std::size_t frame = 0; frame < 2 * FRAMES; frame += 13) {
        ASSERT_NEAR(out.at(frame, 0), post(frame, 0) * AMOUNT, 1e-5) << frame;
        ASSERT_NEAR(out.at(frame, 1), post(frame, 1) * AMOUNT, 1e-5) << frame;
    }

    rig.message(strip, MixerModuleNode::SOLO_IN_PLACE_MESSAGE, true);
    // Six blocks are 1536 frames, enough for a fade of 960, so frame 2047 shows the settled level.
    rig.run(6);
    EXPECT_EQ(stripOut.at(8 * FRAMES - 1, 0), 0.0f) << "the strip is muted by another strip's solo in place";
    EXPECT_NEAR(out.at(8 * FRAMES - 1, 1), post(8 * FRAMES - 1, 1) * AMOUNT, 1e-5) << "the send is not";

    rig.setMuteButton(true);
    rig.run(6);
    EXPECT_EQ(out.at(14 * FRAMES - 1, 1), 0.0f) << "the mute button mutes the send";
    EXPECT_EQ(rig.harness().getProcessAllocations(), 0u);
}

TEST_F(SendModuleNodeTest, ATapSwitchedBeforeAnyConnectionTakesEffectOnConnect)
{
    core::SendModule& model = rig.send(AMOUNT);
    // The node is made before the send is in the strip's list, so the message meets a node without
    // connections; addSend() then inserts this same node.
    auto& send = dynamic_cast<SendModuleNode&>(*core::EngineObject::initializedNodeOf(&model));
    StripRig::message(send, SendModuleNode::PRE_FADER_MESSAGE, true);
    EXPECT_TRUE(send.isPreFader());
    addSend(model);
    rig.strip().setActive(true);
    const engine::tests::Recording& out = rig.record(*send.getMuteProcessor().getOutport(0));
    rig.run(2);
    for (std::size_t frame = 0; frame < 2 * FRAMES; frame += 13) {
        // Neither volume nor pan is in the expected value: a tap before the fader gives the input
        // times the amount of 0.5.
        ASSERT_NEAR(out.at(frame, 1), input[frame * 2 + 1] * AMOUNT, 1e-6) << "before the fader, frame " << frame;
    }
}

TEST(SendModuleNodeSleepTest, ASwitchedOffOrSoloMutedSendFadesOutThenSleepsHandingOutSilenceUntilWoken)
{
    const struct {
        const char* name;
        std::uint32_t message;
        // The message value that silences the send: false for the active switch, true for the solo
        // mute. Its negation wakes the send.
        bool off;
    } cases[] = {
        {"switched off", SendModuleNode::IS_ACTIVE_MESSAGE, false},
        {"muted by solo", SendModuleNode::MUTED_BY_SOLO_MESSAGE, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SendScene scene;
        SendModuleNode& send = scene.addSend(scene.rig.send(AMOUNT));
        scene.rig.strip().setActive(true);
        const engine::tests::Recording& out = scene.rig.record(*send.getMuteProcessor().getOutport(0));
        scene.rig.run(2);
        StripRig::message(send, row.message, row.off);
        scene.rig.run(6);
        const std::size_t start = 2 * FRAMES;
        // Dividing by the post-fader sample leaves the send's gain, still close to 0.5 at frame
        // 512, the first after the message; frame 1472 then has to be exactly 0.
        EXPECT_NEAR(out.at(start, 0) / scene.post(start, 0), AMOUNT, 1e-3) << "the fade starts in the next block";
        EXPECT_NE(out.at(start + FADE_FRAMES / 2, 0), 0.0f);
        EXPECT_EQ(out.at(start + FADE_FRAMES, 0), 0.0f) << "faded out after 20 ms";
        EXPECT_TRUE(send.getProcessFunc().isNull()) << "asleep";
        EXPECT_TRUE(SendScene::handsOutSilence(send));

        StripRig::message(send, row.message, !row.off);
        EXPECT_FALSE(send.getProcessFunc().isNull()) << "woken";
        scene.rig.run(2);
        // Waking is quicker than falling asleep: the full level is back within two blocks, 512
        // frames, though the fade-out took 960.
        EXPECT_NEAR(out.at(10 * FRAMES - 1, 1), scene.post(10 * FRAMES - 1, 1) * AMOUNT, 1e-5);
        EXPECT_EQ(scene.rig.harness().getProcessAllocations(), 0u);
    }
}

TEST(SendModuleNodeRestTest, AStripAndSendTurningInactiveRunTheirLastBlockSoThatTheirOutputsFallSilent)
{
    StripRig rig;
    core::TrackMixerModuleNode& strip = rig.strip();
    // A source of the test's own in place of one from the harness, so that its buffer can be
    // changed between two blocks.
    engine::AudioOutport input(FRAMES, 2);
    input.getBuffer()->setConstant(0.5f);
    strip.connectInport(MixerModuleNode::INPUT_INPORT, &input);
    core::SendModule& model = rig.send(AMOUNT);
    rig.edit([&] { rig.mixer().insertIntoSends(&model, 0); });
    auto& send = dynamic_cast<SendModuleNode&>(*model.getNode());
    strip.setActive(true);
    const engine::tests::Recording& sent = rig.record(*send.getMuteProcessor().getOutport(0));
    const engine::tests::Recording& played = rig.record(strip, MixerModuleNode::UNDELAYED_OUTPORT);
    rig.run(2);
    EXPECT_NEAR(sent.at(2 * FRAMES - 1, 0), 0.5 * AMOUNT, 1e-4);
    // The owner's input fell silent: it switches the strip off before the block.
    input.getBuffer()->setConstant(0.0f);
    // The next block must still carry the silent input through. If strip and send stopped at once,
    // their outports would keep the 0.5 and 0.25 of the block before, and the recordings would go
    // on reading them.
    strip.setActive(false);
    rig.run(3);
    EXPECT_TRUE(send.getProcessFunc().isNull());
    EXPECT_EQ(played.at(5 * FRAMES - 1, 0), 0.0f);
    EXPECT_EQ(sent.at(5 * FRAMES - 1, 0), 0.0f) << "not the last block of audio";
}

TEST_F(SendModuleNodeTest, SwitchingOnLiftsASoloMuteUntilTheNextSoloMessage)
{
    SendModuleNode& send = addSend(rig.send(AMOUNT));
    rig.strip().setActive(true);
    StripRig::message(send, SendModuleNode::MUTED_BY_SOLO_MESSAGE, true);
    EXPECT_TRUE(send.isForcedMute());
    StripRig::message(send, SendModuleNode::IS_ACTIVE_MESSAGE, true);
    EXPECT_TRUE(send.isForcedMute()) << "unchanged: nothing";
    // Off and on again is a real change and lifts the solo mute, where the repeated on above left
    // it in place. No block is run: the messages act on the flag at once.
    StripRig::message(send, SendModuleNode::IS_ACTIVE_MESSAGE, false);
    StripRig::message(send, SendModuleNode::IS_ACTIVE_MESSAGE, true);
    EXPECT_FALSE(send.isForcedMute());
    StripRig::message(send, SendModuleNode::MUTED_BY_SOLO_MESSAGE, true);
    EXPECT_TRUE(send.isForcedMute());
}

TEST_F(SendModuleNodeTest, TheListFollowsTheRecordsInsertsRemovalsAndClearsAndAStoppedSendIsSilent)
{
    core::SendModule& first = rig.send(AMOUNT);
    core::SendModule& second = rig.send(AMOUNT);
    core::SendModule& third = rig.send(AMOUNT);
    SendModuleNode& firstNode = addSend(first);
    addSend(second);
    // Index 0 puts it in front: the list then reads third, first, second, which is why first is
    // removed at index 1 below.
    rig.edit([&] { rig.mixer().insertIntoSends(&third, 0); });
    core::TrackMixerModuleNode& strip = rig.strip();
    ASSERT_EQ(strip.getSendCount(), 3u);
    EXPECT_EQ(strip.getSend(0), third.getNode());
    EXPECT_EQ(strip.getSend(2), second.getNode());
    EXPECT_EQ(firstNode.getOwner(), &strip);

    rig.edit([&] { rig.mixer().removeFromSends(&first, 1, false); });
    ASSERT_EQ(strip.getSendCount(), 2u);
    EXPECT_EQ(strip.getSend(1), second.getNode());
    EXPECT_EQ(firstNode.getOwner(), nullptr);

    rig.edit([&] { rig.mixer().removeAllSends(); });
    EXPECT_EQ(strip.getSendCount(), 0u);
    EXPECT_EQ(third.getNode()->getOwner(), nullptr) << "cleared, not deleted";

    strip.setActive(true);
    // The node has left the strip's list, so it is started and stopped directly; stopping has to
    // leave a silent output behind.
    firstNode.start();
    firstNode.stop();
    EXPECT_TRUE(handsOutSilence(firstNode));
    // The removed nodes are no longer the strip's: their objects would delete them.
    for (core::SendModule* send : {&first, &second, &third}) {
        delete send->getNode();
    }
}

TEST_F(SendModuleNodeTest, ASendPastTheListsRoomIsRefusedAndCountedWithoutAllocating)
{
    core::TrackMixerModuleNode& strip = rig.strip();
    std::vector<core::SendModule*> sends;
    for (int i = 0; i < 65; ++i) {
        sends.push_back(&rig.send(AMOUNT));
        // The nodes are made here, ahead of the counters, so that the allocations counted below
        // come from addChildNode() alone.
        core::EngineObject::initializedNodeOf(sends.back());
    }
    std::size_t allocations = 0;
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const engine::tests::AllocationCounter counter;
        strip.addChildNode(MixerModuleNode::SENDS_CHILD_LIST, sends[i]->getNode(), i);
        allocations += counter.getCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(strip.getSendCount(), 64u);
    EXPECT_EQ(strip.getRefusedSendCount(), 1u);
    EXPECT_EQ(sends.back()->getNode()->getOwner(), nullptr) << "the refused send is not the strip's";
    // The refused node has no owner to delete it, so the test does; the 64 accepted ones go with
    // the strip.
    delete sends.back()->getNode();
}

TEST(SendModuleNodeSourceTest, AnOutputThatMutesFromItsOwnStripListsItOnceAndFallsSilentWhileItsMuteButtonIsOn)
{
    SendScene scene;
    core::SendModule& model = scene.rig.send(AMOUNT);
    auto& output = dynamic_cast<core::SendAudioSource&>(*model.getSendOutput());
    output.insertIntoTrackMixersToMuteFrom(&scene.rig.mixer(), 0);
    // Stored in the model before strip() is first called, and not as an edit, so the node has to
    // pick the send up from the model while it is made.
    orrery::core::insertStored<core::MixerModuleClass::SendsRelationshipDefinition>(scene.rig.mixer(), &model, 0);
    core::TrackMixerModuleNode& strip = scene.rig.strip();
    ASSERT_EQ(strip.getSendCount(), 1u) << "the strip lists the sends the model holds when it is made";
    core::SendAudioSourceNode& source = *strip.getSend(0)->getOutputSourceNode();
    ASSERT_EQ(source.getMixerCount(), 1u);
    EXPECT_EQ(source.getMixer(0), &strip);
    strip.setActive(true);
    scene.rig.run(1);
    EXPECT_NE(source.getAudioBuffer()->getStride(), 0) << "the send's signal";
    scene.rig.setMuteButton(true);
    // The mute button's stream begins the next block true.
    scene.rig.run(2);
    // Two blocks are 512 frames, shorter than the mute's fade of 960, so this silence cannot be
    // that of a finished fade: the output takes it from the strip's mute.
    EXPECT_TRUE(SendScene::handsOutSilence(*strip.getSend(0))) << "the strip mutes its sends";
}

// Another track's strip that the send mutes from goes with its track (its record deleted, its node deleted by the
// engine's next step): what the send's output hands its destinations in the next block must not ask the freed node
// for its mute.
TEST(SendModuleNodeSourceTest, AnOutputThatMutesFromAStripThatGoesMeetsNoFreedNode)
{
    SendScene scene;
    core::SendModule& model = scene.rig.send(AMOUNT);
    auto& output = dynamic_cast<core::SendAudioSource&>(*model.getSendOutput());
    // The rig does not keep this object, so dropping the reference held here lets the strip go in
    // the middle of the test.
    SmartPtr<ModelObject> other = scene.rig.makeLoose("track_mixer_module");
    ASSERT_NE(core::EngineObject::initializedNodeOf(other.get()), nullptr);
    output.insertIntoTrackMixersToMuteFrom(other.get(), 0);
    SendModuleNode& send = scene.addSend(model);
    core::SendAudioSourceNode& source = *send.getOutputSourceNode();
    ASSERT_EQ(source.getMixerCount(), 1u);
    ASSERT_EQ(source.getMixer(0), core::EngineObject::nodeOf(other.get()));

    // Letting go inside an edit sends the deletion through a batch: applying it clears the
    // source's list first, and the node itself is deleted later, by the engine's tick.
    scene.rig.edit([&] { other = nullptr; });
    EXPECT_EQ(source.getMixerCount(), 0u) << "the send let go of the strip's node with its delete record";
    // The engine's tick deletes the nodes that the applied batches released.
    core::NodeManager::running()->deliverComponentMessages();
    scene.rig.strip().setActive(true);
    scene.rig.run(1);
    EXPECT_NE(source.getAudioBuffer(), nullptr);
}

} // namespace
} // namespace kst::mixer_test
