// The records of the voice-combining atoms with their nodes: the combiner's processor takes the gate kind and the
// fade-out time, a later fade-out time reaches the node as its message, the sum gets its own node and processor,
// and the last-voice atoms' nodes take their port from the channel count.
#include "engine/atoms/VoiceAtoms.h"
#include "engine/atoms/VoiceCombiningNodes.h"
#include "engine/atoms/VoiceCombiningProcessors.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/RetiredProcessors.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

// One setting is followed along two paths: a fade-out time stored before the node exists has to
// show up in the processor built with it, and one stored afterwards has to travel to the node as a
// message.
TEST(VoiceCombiningRecordsTest, CombinerAndSumBuildTheirNodesAndProcessors)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    auto combiner = test::newObject<AudioVoiceCombinerAtom>("kestrel_common_atoms.audio_voice_combiner_atom");
    // Both settings are stored before createNode, when there is no node to send a message to, so
    // the values found in the processor below must have been read from the atom during creation.
    combiner->setGateIsAudio(true);
    combiner->setFadeOutTime(250);
    auto* node = combiner->createNode<AudioVoiceCombinerAtomNode>();
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->hasVoiceInports());
    EXPECT_FALSE(node->hasVoiceOutports());
    ASSERT_EQ(node->getProcessors().size(), 1u);
    const auto& processor = dynamic_cast<const AudioVoiceCombinerProcessor&>(*node->getProcessors().front());
    EXPECT_TRUE(processor.isGateAudio());
    EXPECT_EQ(processor.getFadeOutTime(), 250);
    EXPECT_EQ(processor.getNode(), node);

    // Whatever building the node recorded is dropped here, so the single record expected below can
    // come from the next store alone.
    manager.records.clear();
    // The negative time shows that the value goes into the message as stored, without being
    // clamped to zero.
    combiner->setFadeOutTime(-3);
    ASSERT_EQ(manager.records.size(), 1u);
    EXPECT_EQ(manager.records[0].node, node);
    EXPECT_EQ(manager.records[0].messageId, AudioVoiceCombinerAtom::FADE_OUT_TIME_MESSAGE);
    EXPECT_EQ(manager.records[0].arguments->getInt32(0), -3);
    combiner.reset();

    auto sum = test::newObject<AudioVoiceSumAtom>("kestrel_common_atoms.audio_voice_sum_atom");
    auto* sumNode = sum->createNode<AudioVoiceSumAtomNode>();
    ASSERT_NE(sumNode, nullptr);
    ASSERT_EQ(sumNode->getProcessors().size(), 1u);
    EXPECT_EQ(dynamic_cast<const AudioVoiceSumProcessor&>(*sumNode->getProcessors().front()).getNode(), sumNode);
    sum.reset();
    // Both atoms have been released by now, so processors retired along the way are deleted here
    // and don't stay in the shared instance after the test.
    core::RetiredProcessors::instance().deleteRetired();
}

TEST(VoiceCombiningRecordsTest, LastVoiceNodesTakeTheirPortFromTheChannelCount)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    struct Case {
        const core::ChannelCount* channels;
        std::int32_t code;
    };
    using core::ChannelCount;
    // PARENT has to give the same code as STEREO, 1, and SCALAR the same as MONO, 0; the other
    // three layouts have codes of their own.
    for (const Case& row : {Case{&ChannelCount::PARENT, 1}, Case{&ChannelCount::SCALAR, 0}, Case{&ChannelCount::MONO, 0},
                            Case{&ChannelCount::STEREO, 1}, Case{&ChannelCount::QUAD, 2},
                            Case{&ChannelCount::SURROUND_5_1, 30}, Case{&ChannelCount::OCTA, 3}}) {
        SCOPED_TRACE(row.code);
        auto atom = test::newObject<LastVoiceAudioAtom>("kestrel_common_atoms.last_voice_audio_atom");
        atom->setChannelCount(row.channels);
        auto* node = atom->createNode<LastVoiceAtomNode>();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getPortCode(), row.code);
        EXPECT_EQ(node->getInportKind(0), static_cast<std::uint32_t>(row.code));
        // Without a port, nothing to follow.
        engine::Outport* outport = node->getOutport(0);
        // Code 30, the 5.1 row, is the one case expected to have no outport; the other six rows
        // must have one.
        EXPECT_EQ(outport == nullptr, row.code == 30);
        if (outport != nullptr) {
            EXPECT_NE(dynamic_cast<engine::ProxyAudioOutport*>(outport), nullptr);
            EXPECT_NE(outport->findBuffer(), nullptr) << "silent from the start";
        }
    }
    // No channel count is set on this atom: its port code is a constant of the node class, and its
    // outport is a proxy for events instead of audio.
    auto events = test::newObject<LastVoiceIntEventAtom>("kestrel_common_atoms.last_voice_int_event_atom");
    auto* node = events->createNode<LastVoiceAtomNode>();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getPortCode(), LastVoiceAtomNode::INT_EVENT_PORT_CODE);
    EXPECT_NE(dynamic_cast<engine::ProxyEventOutport*>(node->getOutport(0)), nullptr);
}

} // namespace
} // namespace kst::common_atoms
