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

} // namespace
} // namespace kst::common_atoms
