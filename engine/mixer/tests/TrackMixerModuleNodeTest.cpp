// The track strip's own parts: the crossfader assignment that its crossfade node feeds the mixer (the mode items'
// ids are the modes), the choice of the cue-aware rule and back without rebuilding, and an inactive strip whose
// value nodes alone have work.
#include "engine/mixer/tests/StripRig.h"

#include "engine/processors/BoolProcessors.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Outport.h"

#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/core/SendModule.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst::mixer_test {
namespace {

using core::MixerModuleNode;

/// Gives the strip's crossfade atom the three modes as items (their ids the modes) and holds mode.
void assignCrossfade(StripRig& rig, std::int32_t mode)
{
    // The reference form of dynamic_cast throws on a wrong type, so a class name that makes
    // something else fails the test here.
    auto& type = dynamic_cast<core::IndexedValueType&>(*rig.make("indexed_value_type"));
    for (std::int32_t id = 0; id < 3; ++id) {
        auto& item = dynamic_cast<core::IndexedValueItem&>(*rig.make("indexed_value_item"));
        item.setId(id);
        // Position and id agree for each item, so the mode picks the same item by either.
        type.insertIntoItems(&item, static_cast<std::size_t>(id));
    }
    auto& atom = dynamic_cast<core::IndexedValueAtom&>(*rig.mixer().getCrossfadeMode());
    // The type with its items goes in before the value, so the mode is set on an atom that already
    // has an item for it.
    orrery::core::replaceValue<core::ValueAtomClass::ValueTypeRelationshipDefinition>(atom, &type);
    atom.setValue(mode);
}

// Each row renders a constant signal and compares both channels with input times level times
// factor. For mode 0 at 0.5 the left side is 0.5 * panLaw(1.0) * 0.375 and the right side half of
// that. Mode 2 at -0.5 mirrors it, and mode 1 keeps factor 1.0 wherever the crossfader stands.
TEST(TrackMixerModuleNodeTest, TheCrossfaderAssignmentFadesOneSideAndLeavesBothSidesAlone)
{
    const struct {
        std::int32_t mode;
        float crossfader;
        double factor;
    } rows[] = {
        {1, 0.5f, 1.0}, {1, -1.0f, 1.0}, {0, 0.5f, 0.375}, {0, 1.0f, 0.0}, {2, 0.5f, 1.0}, {2, -0.5f, 0.375},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " at " << row.crossfader);
        // A new rig for each row keeps the mode and gain state of one row out of the next.
        StripRig rig;
        rig.mixer(1.0, 0.0);
        assignCrossfade(rig, row.mode);
        // The channels get different levels, so swapped or summed channels would miss the expected
        // values.
        rig.feedConstant(0.5f, 0.25f);
        engine::AudioOutport crossfader(FRAMES, 1);
        crossfader.getBuffer()->setConstant(row.crossfader);
        // The context is given the outport's own buffer, so the outport has to stay in scope until
        // run has returned.
        rig.harness().getContext().crossfader = crossfader.getBuffer();
        core::TrackMixerModuleNode& strip = rig.strip();
        ASSERT_NE(strip.getCrossfadeNode(), nullptr);
        EXPECT_EQ(strip.getCrossfadeNode()->getOwner(), &strip);
        strip.setActive(true);
        const engine::tests::Recording& out = rig.record(strip, MixerModuleNode::UNDELAYED_OUTPORT);
        // Only the last frame of the second block is compared, so a gain still moving in earlier
        // frames does not matter.
        rig.run(2);
        // Mode 1 is expected at unity; the other modes carry the pan law's gain as well as the
        // fade.
        const double level = row.mode == 1 ? 1.0 : panLaw(1.0);
        EXPECT_NEAR(out.at(2 * FRAMES - 1, 0), 0.5 * level * row.factor, 1e-6);
        EXPECT_NEAR(out.at(2 * FRAMES - 1, 1), 0.25 * level * row.factor, 1e-6);
    }
}

TEST(TrackMixerModuleNodeTest, TheRootNodeChoosesTheCueAwareRuleAndItsAbsenceThePlainOneWithoutAllocating)
{
    StripRig rig;
    rig.feedConstant(0.5f, 0.5f);
    core::TrackMixerModuleNode& strip = rig.strip();
    // A source with no inputs and one boolean output is enough to stand in for the root's cue
    // state.
    engine::BoolAttributeProcessor cue(engine::ProcessorPortLayout{0, {}, {engine::tests::BOOL_STREAM}});
    engine::BoolExpressionProcessor* plain = strip.getMuteExpression();
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(strip.isCueAware());
    {
        // The counter has a block of its own, so that building the rig and the cue processor is
        // not counted.
        const engine::tests::AllocationCounter counter;
        strip.connectMuteExpression(&cue);
        EXPECT_TRUE(strip.isCueAware());
        EXPECT_NE(strip.getMuteExpression(), plain);
        // Connecting the same source twice must cost nothing either, and a single nullptr must
        // undo both calls.
        strip.connectMuteExpression(&cue);
        strip.connectMuteExpression(nullptr);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    EXPECT_FALSE(strip.isCueAware());
    // Comparing pointers shows that the first expression itself is back, not an equal one built
    // anew.
    EXPECT_EQ(strip.getMuteExpression(), plain);
    EXPECT_EQ(strip.getOutport(MixerModuleNode::MUTE_STATE_OUTPORT), plain->getOutport(0)) << "the state follows";
}

// The strip is never made active here, so work waiting in one of its value nodes must not give the
// strip itself a process function.
TEST(TrackMixerModuleNodeTest, AnInactiveTrackStripWhoseValueNodesAloneHaveWorkChoosesNothing)
{
    StripRig rig;
    rig.feedConstant(0.0f, 0.0f);
    core::TrackMixerModuleNode& strip = rig.strip();
    // These blocks let the value nodes finish their initial work, so that what is pending
    // afterwards comes from the button.
    rig.run(4);
    rig.setMuteButton(true);
    // Without pending work in the mute node, the strip's null function below would prove nothing.
    ASSERT_FALSE(strip.getMuteNode()->getProcessFunc().isNull()) << "the new value is the mute node's work";
    EXPECT_TRUE(strip.getProcessFunc().isNull());
}

TEST(TrackMixerModuleNodeTest, AtomsTheFrontEndReplacesStayAliveWhileTheNodesHoldTheirNodes)
{
    StripRig rig;
    rig.feedConstant(0.5f, 0.5f);
    core::SendModule& send = rig.send(0.5);
    // Held by their holders alone, as the front end's objects are.
    SmartPtr<ModelObject> mode = rig.makeLoose("crossfade_mode_value_atom");
    orrery::core::replaceValue<core::TrackMixerModuleClass::CrossfadeModeRelationshipDefinition>(rig.mixer(), mode.get());
    SmartPtr<ModelObject> amount = rig.makeLoose("send_value_atom");
    orrery::core::replaceValue<core::SendModuleClass::SendAmountRelationshipDefinition>(send, amount.get());
    // The strip is fetched once both replaceable atoms are in place, so the nodes read below
    // belong to those atoms.
    core::TrackMixerModuleNode& strip = rig.strip();
    rig.edit([&] { rig.mixer().insertIntoSends(&send, 0); });
    auto& sendNode = dynamic_cast<core::SendModuleNode&>(*send.getNode());
    core::EngineObjectNode* modeNode = strip.getCrossfadeNode();
    core::EngineObjectNode* amountNode = sendNode.getAmountNode();
    ASSERT_NE(modeNode, nullptr);
    ASSERT_NE(amountNode, nullptr);
    // The local references go before the edit; otherwise they would keep the old atoms alive and
    // the test would pass without the nodes holding anything.
    mode = nullptr;
    amount = nullptr;
    rig.edit([&] {
        rig.mixer().setCrossfadeMode(rig.make("crossfade_mode_value_atom").get());
        send.setSendAmount(rig.make("send_value_atom").get());
    });
    EXPECT_FALSE(modeNode->isDeletionQueued()) << "the strip still runs it";
    EXPECT_FALSE(amountNode->isDeletionQueued()) << "the send still runs it";
    EXPECT_EQ(strip.getCrossfadeNode(), modeNode);
    // The block after the replacement makes the strip process with the nodes it kept, so a
    // dangling one would show up here.
    rig.run(1);
}

} // namespace
} // namespace kst::mixer_test
