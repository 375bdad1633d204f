// The last-voice node inside a device's voice table: its outport follows the voice that started last, gives way to
// the newest other voice in use when that one stops and to silence when none is left, for audio and integer
// events alike; a new voice count starts from silence.
#include "engine/atoms/VoiceCombiningNodes.h"

#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t LAST_VOICE_DEVICE_VOICES = 8;
constexpr std::int32_t STEREO_CODE = 1;
constexpr std::int32_t INT_PARAMETER_CODE = 25;

/// A device's root module, for its voice table and its constant outports.
class LastVoiceModule final : public core::RootGenericModuleNode {
public:
    LastVoiceModule() { setVoiceCount(LAST_VOICE_DEVICE_VOICES); }

private:
    void doAddChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}
};

/// The last-voice node of a port code, each voice v connected to a constant v + 1 of the module.
struct LastVoiceRig {
    explicit LastVoiceRig(std::int32_t code) : engine(64, 48000.0), node(nullptr, code)
    {
        node.setOwner(&module);
        node.setVoiceTable(&module.getVoiceTable());
        node.setVoiceCount(LAST_VOICE_DEVICE_VOICES);
        const std::int32_t sourceCode = code == LastVoiceAtomNode::INT_EVENT_PORT_CODE ? INT_PARAMETER_CODE : code;
        for (std::uint32_t voice = 0; voice < LAST_VOICE_DEVICE_VOICES; ++voice) {
            node.connectVoiceInport(0, voice, module.makeConstantOutport(sourceCode, voice + 1.0));
        }
        node.updateProcessFunc(nullptr);
    }

    /// As the module does: the state first, then the node hears of it.
    void start(std::uint32_t voice)
    {
        module.setVoiceState(voice, core::VoiceTable::RELEASED);
        node.startVoice(voice);
    }
    void stop(std::uint32_t voice)
    {
        module.setVoiceState(voice, core::VoiceTable::FREE);
        node.stopVoice(voice);
    }

    /// The voice whose constant the outport shows after a block, "silence" for none.
    std::string heard()
    {
        node.runIfChosen(&context);
        const void* buffer = node.getOutport(0)->findBuffer();
        if (node.getPortCode() == LastVoiceAtomNode::INT_EVENT_PORT_CODE) {
            const auto* events = static_cast<const engine::EventBuffer<engine::IntEvent>*>(buffer);
            return events->getCount() == 0 ? "silence" : std::to_string((*events)[0].value - 1);
        }
        const float value = static_cast<const engine::AudioBuffer*>(buffer)->getSamples()[0];
        return value == 0.0f ? "silence" : std::to_string(static_cast<int>(value) - 1);
    }

    const engine::tests::TestEngine engine;
    LastVoiceModule module;
    LastVoiceAtomNode node;
    engine::Context context;
    engine::AudioOutport silentSource{64, 2};
};

TEST(LastVoiceAtomNodeTest, FollowsTheVoiceThatStartedLast)
{
    for (const std::int32_t code : {STEREO_CODE, LastVoiceAtomNode::INT_EVENT_PORT_CODE}) {
        SCOPED_TRACE(code);
        LastVoiceRig rig(code);
        EXPECT_EQ(rig.heard(), "silence");
        rig.start(2);
        EXPECT_EQ(rig.heard(), "2");
        rig.start(5);
        EXPECT_EQ(rig.heard(), "5");
        rig.stop(5);
        EXPECT_EQ(rig.heard(), "2");
        EXPECT_EQ(rig.node.getLastVoice(), 2);
        // A voice other than the last one stopping changes nothing.
        rig.start(6);
        rig.start(3);
        rig.stop(6);
        EXPECT_EQ(rig.heard(), "3");
        rig.stop(3);
        rig.stop(2);
        EXPECT_EQ(rig.heard(), "silence");
        EXPECT_EQ(rig.node.getLastVoice(), LastVoiceAtomNode::NO_VOICE);

        // A new voice count starts from silence; a disconnected last voice is not followed.
        rig.start(1);
        rig.node.setVoiceCount(LAST_VOICE_DEVICE_VOICES);
        EXPECT_EQ(rig.heard(), "silence");
        EXPECT_EQ(rig.node.getLastVoice(), LastVoiceAtomNode::NO_VOICE);
        rig.start(4);
        rig.node.connectVoiceInport(0, 4, nullptr);
        EXPECT_EQ(rig.heard(), "silence");

        // Voices connecting, starting and stopping on the audio thread allocate nothing.
        const engine::tests::AllocationCounter counter;
        rig.node.connectVoiceInport(0, LastVoiceAtomNode::MAX_VOICES - 1, &rig.silentSource);
        rig.node.startVoice(LastVoiceAtomNode::MAX_VOICES - 1);
        rig.node.runIfChosen(&rig.context);
        rig.node.stopVoice(LastVoiceAtomNode::MAX_VOICES - 1);
        rig.node.runIfChosen(&rig.context);
        EXPECT_EQ(counter.getCount(), 0u);
    }
}

TEST(LastVoiceAtomNodeTest, PortsAndVoicesOutOfRange)
{
    LastVoiceRig rig(STEREO_CODE);
    EXPECT_EQ(rig.node.getInportKind(0), 1u);
    EXPECT_EQ(rig.node.getInportKind(1), 30u);
    EXPECT_EQ(rig.node.getOutport(1), nullptr);
    EXPECT_TRUE(rig.node.hasVoiceInports());
    EXPECT_FALSE(rig.node.hasVoiceOutports());
    // A voice beyond any device's is ignored, connected or started.
    rig.node.connectVoiceInport(0, LastVoiceAtomNode::MAX_VOICES, rig.module.makeConstantOutport(STEREO_CODE, 9.0));
    rig.node.startVoice(LastVoiceAtomNode::MAX_VOICES);
    EXPECT_EQ(rig.heard(), "silence");
    // start and stop run voice 0.
    rig.node.start();
    EXPECT_EQ(rig.heard(), "0");
    rig.node.stop();
    EXPECT_EQ(rig.heard(), "silence");
    // connectInport gives every voice the same outport.
    rig.node.connectInport(0, rig.module.makeConstantOutport(STEREO_CODE, 8.0));
    rig.start(3);
    EXPECT_EQ(rig.heard(), "7");
}

} // namespace
} // namespace kst::common_atoms
