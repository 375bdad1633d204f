// The document thread makes automation chains for a MIDI parameter's node while the audio thread applies the
// node's type messages: the chain's lane start follows the atom, never the node's fields the messages change
// (TSan).
#include "engine/control/MidiParameterAtomNode.h"
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/model/core/MidiParameterAtom.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kst::control_test {
namespace {

using core::MidiParameterAtomNode;

int gChainDeletions = 0;   // document thread only

core::AutomationLaneSequencerChainBase* countingChain(core::AutomationValueKind)
{
    return new CountingChain(gChainDeletions);
}

TEST(MidiParameterConcurrencyTest, ChainsMadeOnTheDocumentThreadReadNoTypeTheAudioThreadChanges)
{
    ValueNodeRig rig;
    auto& atom = rig.make<core::MidiParameterAtom>("midi_parameter_atom");
    MidiParameterAtomNode node(atom);
    core::installAutomationLaneChainFactory(MidiParameterAtomNode::AUTOMATION_KIND, &countingChain);
    gChainDeletions = 0;
    constexpr int CHAINS = 2000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (std::int32_t type = 0; !done.load(std::memory_order_relaxed); type = (type + 1) % 3) {
            engine::Arguments arguments;
            arguments.addInt32(type);
            node.handleMessage(MidiParameterAtomNode::VALUE_TYPE_MESSAGE, &arguments);
            node.handleMessage(MidiParameterAtomNode::TYPE_PARAMETER_MESSAGE, &arguments);
        }
    });
    for (int made = 0; made < CHAINS; ++made) {
        delete node.createAutomationLaneSequencerChain();
    }
    done.store(true, std::memory_order_relaxed);
    audio.join();
    core::installAutomationLaneChainFactory(MidiParameterAtomNode::AUTOMATION_KIND, nullptr);
    EXPECT_EQ(gChainDeletions, CHAINS);
}

} // namespace
} // namespace kst::control_test
