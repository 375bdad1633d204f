// The records of the clock, timer, impulse, step sequencer and pulse oscillator atoms: each class but the pulse
// oscillator names its processor type through one shared creator, and the timer and the impulse build the DSP
// core's processors from the atom's description; a client edit of the step sequencer's alignment delay reaches
// the node as message 0 with an int32 even when it stores nothing, and its processors are made with the delay of
// the moment.
#include "engine/atoms/ClockAtoms.h"
#include "engine/atoms/StepSequencerAtomProcessor.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"
#include "engine/processors/BandlimitedImpulseProcessor.h"
#include "engine/processors/TimerProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

TEST(ClockAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    test::expectCreatorsNameTheirTypes({
        {"clock_atom", "N3kst12common_atoms18ClockAtomProcessorE"},
        {"timer_atom", "N6engine14TimerProcessorE"},
        {"impulse_atom", "N6engine27BandlimitedImpulseProcessorE"},
        {"step_sequencer_atom", "N3kst12common_atoms26StepSequencerAtomProcessorE"},
    });
}

TEST(ClockAtomRecordsTest, TheTimerAndTheImpulseBuildTheCoreProcessorsFromTheDescription)
{
    const engine::tests::TestEngine engine(256, 48000.0);
    auto timer = test::newObject<TimerAtom>("kestrel_common_atoms.timer_atom");
    const std::unique_ptr<core::ProcessorDescription> timerDescription(timer->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> timers(timer->createProcessors(*timerDescription));
    ASSERT_EQ(timers->size(), 1u);
    EXPECT_NE(dynamic_cast<engine::TimerProcessor*>(timers->front()), nullptr);
    auto impulse = test::newObject<ImpulseAtom>("kestrel_common_atoms.impulse_atom");
    const std::unique_ptr<core::ProcessorDescription> impulseDescription(impulse->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> impulses(impulse->createProcessors(*impulseDescription));
    ASSERT_EQ(impulses->size(), 1u);
    EXPECT_NE(dynamic_cast<engine::BandlimitedImpulseProcessor*>(impulses->front()), nullptr);
}

TEST(ClockAtomRecordsTest, EditsOfTheAlignmentDelayReachTheNodeEvenUnchangedAndMadeProcessorsTakeIt)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto sequencer = test::newObject<StepSequencerAtom>("kestrel_common_atoms.step_sequencer_atom");
    auto* node = sequencer->createNode<core::EngineObjectNode>();
    sequencer->setTransportTimeAlignmentDelay(64);
    sequencer->setTransportTimeAlignmentDelay(64);
    std::size_t messages = 0;
    for (const RecordingNodeManager::Record& record : manager.records) {
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node && record.messageId == 0) {
            ASSERT_NE(record.arguments, nullptr);
            EXPECT_EQ(record.arguments->getTag(0), engine::Arguments::INT32);
            EXPECT_EQ(record.arguments->getInt32(0), 64);
            ++messages;
        }
    }
    EXPECT_EQ(messages, 2u);

    for (const std::int32_t delay : {0, 64, 2147483647}) {
        sequencer->setTransportTimeAlignmentDelay(delay);
        const std::unique_ptr<core::ProcessorDescription> description(sequencer->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(sequencer->createProcessors(*description));
        ASSERT_EQ(processors->size(), 1u);
        EXPECT_EQ(dynamic_cast<StepSequencerAtomProcessor&>(*processors->front()).getState().alignmentDelay, delay);
    }
}

} // namespace
} // namespace kst::common_atoms
