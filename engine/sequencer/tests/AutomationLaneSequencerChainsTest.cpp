// The typed automation-lane chains as their installed factories make them: lanes, start values, value-kind codes,
// tables, a rebuild that replaces every lane, and a chain that never runs as a node of the graph.
#include "engine/sequencer/AutomationLaneSequencerChains.h"
#include "engine/sequencer/tests/CoreModel.h"

#include "engine/model/core/MidiParameterAtom.h"

#include "engine/control/MidiParameterAtomNode.h"

#include "engine/graph/Arguments.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kst::sequencer_test {
namespace {

using core::AutomationValueKind;

// Builds typed automation-lane chains and checks what a fresh one holds: lane count, value-kind
// code, idle interpolators, slot tables and the values it sends on a stop. chainOf makes a
// CoreModel first, since its construction installs the factories that createAutomationLaneChain
// needs, and passes ownership of the chain to the caller. The tests then cast the base pointer to
// the float, enum or bool chain to reach the typed sequencers. The last test takes the other
// route, where a MIDI parameter atom's node makes the chain and the atom's type and controller
// decide the start value.
std::unique_ptr<core::AutomationLaneSequencerChainBase> chainOf(AutomationValueKind kind)
{
    const CoreModel model;   // installs the factories
    // The model is destroyed on return, so the tests use the chain after the model that installed
    // its factory is gone.
    return std::unique_ptr<core::AutomationLaneSequencerChainBase>(core::createAutomationLaneChain(kind));
}

TEST(AutomationLaneSequencerChainsTest, EachValueKindGetsItsLanesWithNothingActive)
{
    // The two numeric kinds have three lanes and the two discrete kinds have one. The codes are
    // compared as plain integers, so renumbering an enumerator fails here even if the code still
    // compiles.
    const struct {
        AutomationValueKind kind;
        std::uint32_t lanes;
        std::int32_t code;
    } rows[] = {{AutomationValueKind::DECIMAL, 3, 0},
                {AutomationValueKind::MIDI_PARAMETER, 3, 2},
                {AutomationValueKind::BOOLEAN, 1, 3},
                {AutomationValueKind::ENUMERATION, 1, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const auto chain = chainOf(row.kind);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->getLaneCount(), row.lanes);
        EXPECT_EQ(static_cast<std::int32_t>(chain->getValueKind()), row.code);
        // The lane count is one past the last valid index, so the lookup has to give null there.
        EXPECT_EQ(chain->getLaneOutput(row.lanes), nullptr);
        // The transport plays before the idle checks, so that no lane being in control below comes
        // from the inactive lanes and not from a stopped transport.
        chain->setTransportPlaying(true);
        for (std::uint32_t lane = 0; lane < row.lanes; ++lane) {
            EXPECT_NE(chain->getLaneOutput(lane), nullptr);
            EXPECT_FALSE(chain->getInterpolator(lane).active);
            EXPECT_TRUE(chain->getInterpolator(lane).fresh);
            EXPECT_FALSE(chain->getInterpolator(lane).hasOutput());
        }
        EXPECT_FALSE(chain->isAnyLaneInControl());
        // The last lane is made active by hand. It is in control while the transport plays and
        // loses control when the transport stops, although nothing clears its active flag.
        chain->getInterpolator(row.lanes - 1).active = true;
        EXPECT_TRUE(chain->isLaneInControl(row.lanes - 1));
        chain->setTransportPlaying(false);
        EXPECT_FALSE(chain->isAnyLaneInControl());
        // Never a node of the graph.
        EXPECT_TRUE(chain->chooseProcessFunc(nullptr).isNull());
        // The lane outputs checked above are reached by lane index and are not offered as
        // outports.
        EXPECT_EQ(chain->getOutport(0), nullptr);
    }
}

TEST(AutomationLaneSequencerChainsTest, AFreshFloatChainStartsItsRelativeLanesAtZeroAndOne)
{
    const auto base = chainOf(AutomationValueKind::DECIMAL);
    auto& chain = dynamic_cast<core::FloatAutomationLaneSequencerChain&>(*base);

    std::vector<float> stopValues;
    for (std::uint32_t lane = 0; lane < 3; ++lane) {
        core::FloatAutomationEventSequencerProcessor& sequencer = *chain.getSequencer(lane);
        EXPECT_EQ(chain.getLaneOutput(lane), &sequencer.getOutput());
        // Lane 0 has no start value, so a fresh sequencer reports that it sent nothing. Lanes 1
        // and 2 report a sent value, which stays in their output for the loop below.
        EXPECT_EQ(sequencer.emitStopValue(0), lane != 0);
    }
    for (std::uint32_t lane = 1; lane < 3; ++lane) {
        const auto& output = chain.getSequencer(lane)->getOutput();
        ASSERT_EQ(output.getCount(), 1);
        stopValues.push_back(output[0].value);
    }
    EXPECT_EQ(stopValues, (std::vector<float>{0.0f, 1.0f}));

    // A rebuild replaces each lane's sequencer and clip-event outport.
    const auto* firstSequencer = chain.getSequencer(2);
    // The old pointer is kept for comparing addresses and is not dereferenced after the rebuild.
    // The new sequencer must have its start value again, or its stop would send nothing.
    chain.refresh();
    EXPECT_NE(chain.getSequencer(2), firstSequencer);
    EXPECT_TRUE(chain.getSequencer(2)->emitStopValue(0));
    EXPECT_NE(chain.getClipEventOutport(2), nullptr);
}

TEST(AutomationLaneSequencerChainsTest, DiscreteChainsKeepTheirTablesAndMarker)
{
    const auto enumeration = chainOf(AutomationValueKind::ENUMERATION);
    const auto boolean = chainOf(AutomationValueKind::BOOLEAN);
    auto& enumChain = dynamic_cast<core::EnumAutomationLaneSequencerChain&>(*enumeration);
    auto& boolChain = dynamic_cast<core::BoolAutomationLaneSequencerChain&>(*boolean);
    // The two discrete chains differ in table width: 128 * 16 = 2048 slots for the enumeration and
    // 128 * 8 = 1024 for the boolean, with the same marker.
    EXPECT_EQ(enumChain.getSlotTable().size(), 128u * 16u);
    EXPECT_EQ(boolChain.getSlotTable().size(), 128u * 8u);
    EXPECT_EQ(enumChain.getTableMarker(), 256);
    EXPECT_EQ(boolChain.getTableMarker(), 256);
    EXPECT_EQ(enumChain.getTypedInterpolator(0).events.getCapacity(), 32);
    // A delay set on the chain must also reach the lane's interpolator, so it is read back from
    // both places.
    enumChain.setTimeAlignmentDelay(96);
    EXPECT_EQ(enumChain.getDelay(), 96);
    EXPECT_EQ(enumChain.getInterpolator(0).timeAlignmentDelay, 96);
}

} // namespace
} // namespace kst::sequencer_test

namespace kst::sequencer_test {
namespace {

TEST(AutomationLaneSequencerChainsTest, AMidiParametersPitchBendAndSwitchControllersStartTheirValueLaneAtZero)
{
    const CoreModel model;
    using Node = core::MidiParameterAtomNode;
    using Type = core::MidiParameterType;
    // The controller rows sit on both sides of the range's edges: 64 and 67 start at zero, 63 and
    // 68 do not. The channel pressure row carries 64 as well, which shows that the number counts
    // only together with the controller type.
    const struct {
        const Type* type;
        std::int32_t controller;
        bool startsAtZero;
    } rows[] = {{&Type::PITCH_BEND, 0, true},           {&Type::CHANNEL_CONTROLLER, 64, true},
                {&Type::CHANNEL_CONTROLLER, 67, true},  {&Type::CHANNEL_CONTROLLER, 63, false},
                {&Type::CHANNEL_CONTROLLER, 68, false}, {&Type::CHANNEL_PRESSURE, 64, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.controller);
        // The chain is made on the document thread, by the atom's type: the node's copy follows on the audio thread.
        const auto atom = model.make("midi_parameter_atom");
        auto& midi = dynamic_cast<core::MidiParameterAtom&>(*atom);
        // Type and parameter are set before the node makes the chain, because the start value is
        // chosen from them at that moment.
        midi.setMidiValueType(row.type);
        midi.setTypeParameter(row.controller);
        Node node(midi);
        std::unique_ptr<core::AutomationLaneSequencerChainBase> made(node.createAutomationLaneSequencerChain());
        auto* chain = dynamic_cast<core::FloatAutomationLaneSequencerChain*>(made.get());
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->getValueKind(), AutomationValueKind::MIDI_PARAMETER);
        // What a fresh lane sends on a stop, if anything.
        const auto stopValue = [](core::FloatAutomationEventSequencerProcessor& sequencer) -> std::optional<float> {
            // The call must come first, as it fills the output that is counted next. Nothing sent
            // and a count other than one both give an empty optional.
            if (!sequencer.emitStopValue(0) || sequencer.getOutput().getCount() != 1) {
                return std::nullopt;
            }
            return sequencer.getOutput()[0].value;
        };
        EXPECT_EQ(stopValue(*chain->getSequencer(0)), row.startsAtZero ? std::optional<float>(0.0f) : std::nullopt);
        // Lane 2 sends one in each row, so the atom's type and controller affect the value lane
        // and not this one.
        EXPECT_EQ(stopValue(*chain->getSequencer(2)), std::optional<float>(1.0f));
    }
}

} // namespace
} // namespace kst::sequencer_test
