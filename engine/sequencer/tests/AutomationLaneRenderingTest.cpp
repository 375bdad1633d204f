// The rendering of automation lanes into real value nodes: a decimal node with its float chain, boolean and integer
// nodes with theirs; the sequencers' events are handed in as the sequencers would write them.
#include "engine/sequencer/AutomationLaneRendering.h"
#include "engine/sequencer/AutomationLaneSequencerChains.h"
#include "engine/sequencer/tests/AutomationLanesRig.h"
#include "engine/sequencer/tests/CoreModel.h"

#include "engine/control/BooleanValueAtomNode.h"
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/control/IntegerValueAtomNodes.h"
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/node/NodeManager.h"

#include "engine/model/core/DecimalValueType.h"

#include "engine/node/AutomationLaneTarget.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kst::sequencer_test {
namespace {

using FloatEvent = engine::InterpolatedAutomationEvent<float>;
using FloatEvents = engine::EventBuffer<FloatEvent>;
// Block length in samples behind the sample arithmetic below. The ring test relies on it too: one
// event every 4 samples makes 256 / 4 = 64 events, the size given to each lane buffer.
constexpr std::int32_t RENDER_FRAMES = 256;
// The lowest length an int32 can hold, so negating it would overflow. An event carrying it must
// leave the lane's value alone, even when its value is an ordinary number.
constexpr std::int32_t NO_RAMP_VALUE = std::numeric_limits<std::int32_t>::min();

/// A decimal value node on a range, with its float chain attached and three lanes of hand-given events.
class FloatLaneFixture {
public:
    // origin picks the fixed point of the multiplicative lane: the rows of the first test use 0
    // for the minimum, 1 for the maximum and 2 for the centre. Range and origin reach the node as
    // messages before its chain is attached.
    FloatLaneFixture(double minimum, double maximum, std::int32_t origin = 0)
    {
        core::installDecimalValueNodeFactories();
        mAtom = mModel.make("decimal_value_atom");
        mNode = std::make_unique<core::DecimalValueAtomNode>(dynamic_cast<core::ValueAtom&>(*mAtom));
        send(core::DecimalValueType::MIN_MESSAGE, minimum);
        send(core::DecimalValueType::MAX_MESSAGE, maximum);
        engine::Arguments reference;
        reference.addInt32(origin);
        mNode->handleMessage(core::DecimalValueType::VALUE_ORIGIN_MESSAGE, &reference);
        // The node makes the chain and gets it straight back as its output. The fixture keeps only
        // a plain pointer to it, typed for the float renderer, and never deletes it.
        mNode->attachAutomationOutput(mNode->createAutomationLaneSequencerChain());
        mChain = dynamic_cast<core::FloatAutomationLaneSequencerChain*>(mNode->getAutomationChain());
        mContext.blockFrames = RENDER_FRAMES;
        mContext.playing = true;
    }

    void delay(std::int32_t samples) { mChain->setTimeAlignmentDelay(samples); }
    // Lane 0 carries absolute values, lane 1 additive and lane 2 multiplicative ones. Event times
    // count from the start of the next block rendered.
    FloatEvents& lane(std::uint32_t k) { return *mLanes[k]; }
    /// One block of the lanes' events (emptied afterwards); the lane's output.
    const FloatEvents& block(bool busy = true)
    {
        const FloatEvents* const events[3] = {mLanes[0].get(), mLanes[1].get(), mLanes[2].get()};
        // The renderer's result, whether it rendered at all, is dropped here; the quiet-lane test
        // needs it and calls the renderer itself.
        core::renderFloatLaneEvents(*mChain, mContext, *mNode->getFloatLaneTarget(), events, busy);
        // Without this the same events would be played again in the next block, since their times
        // are relative to the block.
        for (auto& lane : mLanes) {
            lane->clear();
        }
        ++mContext.blockCounter;
        // This is the chain's own buffer, which the next block changes; use output() for a copy
        // that has to outlast it.
        return mChain->getOutput();
    }
    std::vector<FloatEvent> output() const
    {
        std::vector<FloatEvent> events;
        for (std::uint16_t index = 0; index < mChain->getOutput().getCount(); ++index) {
            events.push_back(mChain->getOutput()[index]);
        }
        return events;
    }

    core::DecimalValueAtomNode& node() { return *mNode; }
    core::FloatAutomationLaneSequencerChain& chain() { return *mChain; }
    engine::Context& context() { return mContext; }

private:
    void send(std::uint32_t id, double value)
    {
        engine::Arguments arguments;
        arguments.addDouble(value);
        mNode->handleMessage(id, &arguments);
    }

    // Members are destroyed in reverse order, so the node goes before the atom it was built on,
    // and the atom before the model. Keep the three in this order.
    const CoreModel mModel;
    base::core::SmartPtr<orrery::core::ModelObject> mAtom;
    std::unique_ptr<core::DecimalValueAtomNode> mNode;
    core::FloatAutomationLaneSequencerChain* mChain = nullptr;
    std::unique_ptr<FloatEvents> mLanes[3] = {std::make_unique<FloatEvents>(64), std::make_unique<FloatEvents>(64),
                                              std::make_unique<FloatEvents>(64)};
    engine::Context mContext;
};

FloatEvent at(std::int32_t sample, float value, std::int32_t ramp = 0, bool active = true)
{
    // Times carry 8 fractional bits, so sample 10 becomes 2560. A ramp of 0 is a jump; otherwise
    // value is what the ramp reaches at its end.
    return {sample << 8, value, active, ramp};
}

TEST(AutomationLaneRenderingTest, LanesCombineIntoTheValueAndOnlyModulationIsClamped)
{
    // On 0 to 100, additive 0.5 adds 50: 20 gives 70, while 80 gives 130 and is cut to 100.
    // Multiplication scales the distance from the origin: 50 + (90 - 50) * 0.5 = 70 from the
    // centre, 100 - (100 - 20) * 0.5 = 60 from the maximum. The first row has no relative lane, so
    // its 150 passes the maximum untouched.
    const struct {
        const char* name;
        double minimum, maximum;
        std::int32_t origin;
        float absolute;
        std::vector<std::pair<std::uint32_t, float>> relative;   // lane, value
        float expected;
    } rows[] = {
        {"a lone absolute value is not clamped", 0.0, 100.0, 0, 150.0f, {}, 150.0f},
        {"+0.5 additive adds half the range", 0.0, 100.0, 0, 20.0f, {{1, 0.5f}}, 70.0f},
        {"additive is clamped", 0.0, 100.0, 0, 80.0f, {{1, 0.5f}}, 100.0f},
        {"x0.5 around the centre halves the distance", 0.0, 100.0, 2, 90.0f, {{2, 0.5f}}, 70.0f},
        {"x0.5 towards the minimum", 0.0, 100.0, 0, 90.0f, {{2, 0.5f}}, 45.0f},
        {"x0.5 towards the maximum", 0.0, 100.0, 1, 20.0f, {{2, 0.5f}}, 60.0f},
        {"x3 is clamped", 0.0, 100.0, 0, 90.0f, {{2, 3.0f}}, 100.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FloatLaneFixture lanes(row.minimum, row.maximum, row.origin);
        lanes.lane(0).add(at(0, row.absolute));
        for (const auto& [lane, value] : row.relative) {
            lanes.lane(lane).add(at(0, value));
        }
        lanes.block();
        const auto output = lanes.output();
        ASSERT_FALSE(output.empty());
        // The last segment is the one that holds once the events at sample 0 have been taken in.
        EXPECT_FLOAT_EQ(output.back().value, row.expected);
        EXPECT_FLOAT_EQ(lanes.node().getOutputValue(), row.expected);
        // The node keeps two results apart: the last value is the absolute lane alone, the output
        // value includes the modulation. In the second row they are 20 and 70.
        EXPECT_FLOAT_EQ(lanes.node().getLastValue(), row.absolute);
    }
}

TEST(AutomationLaneRenderingTest, AJumpAndARampAtOneSampleGiveAnEmptySegmentFirst)
{
    FloatLaneFixture lanes(0.0, 1.0);
    // Both events share sample 10, so the order of adding decides: the jump to 0.2 sets the value
    // from which the ramp to 0.6 starts.
    lanes.lane(0).add(at(10, 0.2f));
    lanes.lane(0).add(at(10, 0.6f, 100));
    lanes.block();
    const auto output = lanes.output();
    // Guards the fixed indices up to 3 below.
    ASSERT_GE(output.size(), 4u);
    // The block's first segment up to the jump, the jump's empty one, the ramp, then the rest of the block.
    EXPECT_EQ(output[1].time, 10 << 8);
    EXPECT_EQ(output[1].rampSamples, 0);
    EXPECT_FLOAT_EQ(output[1].value, 0.2f);
    EXPECT_EQ(output[2].time, 10 << 8);
    EXPECT_EQ(output[2].rampSamples, 100);
    EXPECT_NEAR(output[2].value, 0.6f, 1e-6);
    EXPECT_EQ(output[3].time, 110 << 8);
}

TEST(AutomationLaneRenderingTest, EventsAndBlockEndValuesComeOutExactlyTheDelayLater)
{
    // No delay, one shorter than a block, and one of more than 11 blocks (3000 / 256 = 11.7), so
    // that events also have to wait across many blocks.
    for (const std::int32_t delay : {0, 100, 3000}) {
        SCOPED_TRACE(delay);
        FloatLaneFixture lanes(0.0, 1.0);
        lanes.delay(delay);
        std::vector<std::int64_t> jumps;   // absolute samples of the output's jumps to 0.75
        std::int64_t valueSample = -1;
        for (std::int32_t block = 0; block < 20; ++block) {
            // The event enters in block 1 at a sample inside the block, at 256 + 37 = 293 overall.
            // With a delay of 3000 it comes out at 3293, sample 221 of block 12, well within the
            // 20 blocks.
            if (block == 1) {
                lanes.lane(0).add(at(37, 0.75f));
            }
            lanes.block();
            for (const FloatEvent& event : lanes.output()) {
                EXPECT_EQ(event.time & 0xff, 0);   // whole samples
                // Counts segments that jump to exactly 0.75. The check for a single one below also
                // means that later blocks must not repeat the jump while the value is held.
                if (event.rampSamples == 0 && event.value == 0.75f) {
                    jumps.push_back(std::int64_t{block} * RENDER_FRAMES + (event.time >> 8));
                }
            }
            // Latches the start of the first block after which the node shows the value; -1 means
            // not seen yet.
            if (valueSample < 0 && lanes.node().getLastValue() == 0.75f) {
                valueSample = std::int64_t{block} * RENDER_FRAMES;
            }
        }
        ASSERT_EQ(jumps.size(), 1u);
        EXPECT_EQ(jumps[0], RENDER_FRAMES + 37 + delay);
        // Block 1's block-end value, held at its first sample, comes out with the block that passes it plus the delay.
        EXPECT_EQ(valueSample, (delay / RENDER_FRAMES + 1) * RENDER_FRAMES);
    }
}

TEST(AutomationLaneRenderingTest, AFullDelayRingDropsTheNewestAndNeverOverwrites)
{
    FloatLaneFixture lanes(0.0, 1000.0);
    // 100000 samples are about 390 blocks, so nothing may come out during the 40 filling blocks,
    // which cover 10240 samples.
    lanes.delay(100000);
    float value = 0.0f;
    for (std::int32_t block = 0; block < 40; ++block) {
        for (std::int32_t sample = 0; sample < RENDER_FRAMES; sample += 4) {
            // Values count up from 1 to 40 * 64 = 2560, so each one tells when it was added. They
            // may pass the range's maximum of 1000 because a lone absolute lane is not clamped.
            lanes.lane(0).add(at(sample, value += 1.0f));
        }
        lanes.block();
        EXPECT_EQ(lanes.chain().getOutput().getCount(), 0u);
    }
    const auto refused = lanes.chain().getRenderState().delayedEvents.getRefusedCount();
    // Proves that the ring did fill up; without a refusal the checks of order below would show
    // nothing.
    EXPECT_GT(refused, 0u);
    // What comes out first is the oldest segment, not one written over it.
    for (std::int32_t block = 40; lanes.chain().getOutput().getCount() == 0 && block < 500; ++block) {
        // Empty blocks only move time on. The first event is due at sample 100000, in block 390,
        // and the loop stops there because another block would replace the output.
        lanes.block();
    }
    ASSERT_GT(lanes.chain().getOutput().getCount(), 0u);
    const auto& first = lanes.chain().getOutput();
    EXPECT_FLOAT_EQ(first[0].value, 1.0f);
    // A newer segment written over an older one would show as a larger value followed by a smaller
    // one.
    for (std::uint16_t index = 1; index < first.getCount(); ++index) {
        EXPECT_GE(first[index].value, first[index - 1u].value);
    }
}

TEST(AutomationLaneRenderingTest, ManualOverrideKeepsTheValuesWhileTheOutputGoesOn)
{
    FloatLaneFixture lanes(0.0, 1.0);
    lanes.lane(0).add(at(0, 0.25f));
    lanes.block();
    // Set after a first block has given the node 0.25, so a value that is kept can be told from
    // one that was never written.
    lanes.node().setFlag(core::ValueAtomNode::MANUAL_OVERRIDE, true);
    lanes.lane(0).add(at(5, 0.9f));
    const auto& output = lanes.block();
    EXPECT_GT(output.getCount(), 0u);
    EXPECT_FLOAT_EQ(lanes.output().back().value, 0.9f);
    // The override holds back both of the node's values, while the chain's output above has
    // already moved on to 0.9.
    EXPECT_FLOAT_EQ(lanes.node().getLastValue(), 0.25f);
    EXPECT_FLOAT_EQ(lanes.node().getOutputValue(), 0.25f);
}

TEST(AutomationLaneRenderingTest, AQuietLaneStopsTouchingOutputAndNodeAfterDelayAndABlock)
{
    FloatLaneFixture lanes(0.0, 1.0);
    lanes.delay(300);
    // With the transport stopped and busy passed only for block 0, what is left to render is what
    // the delay still holds.
    lanes.context().playing = false;
    lanes.lane(0).add(at(0, 0.5f));
    std::int32_t rendered = 0;
    for (std::int32_t block = 0; block < 10; ++block) {
        // Called directly, since block() drops the result counted here. The last sample of block
        // 0, 255, is due at 255 + 300 = 555, which lies in block 2 (512 to 767); from block 3 on
        // the call must return false.
        rendered += core::renderFloatLaneEvents(
                        lanes.chain(), lanes.context(), *lanes.node().getFloatLaneTarget(),
                        {&lanes.lane(0), &lanes.lane(1), &lanes.lane(2)}, block == 0)
                        ? 1
                        : 0;
        lanes.lane(0).clear();
    }
    // Busy in block 0, then 300 + 256 − 1 samples more: blocks 1 and 2.
    EXPECT_EQ(rendered, 3);
    EXPECT_EQ(lanes.chain().getRenderState().flushRemaining, 0);
}

TEST(AutomationLaneRenderingTest, NoNumberFromASequencerKeepsTheLaneWhereItIs)
{
    FloatLaneFixture lanes(0.0, 100.0);
    // A good value comes first, so that keeping it (40) differs from falling back to 0.
    lanes.lane(0).add(at(0, 40.0f));
    lanes.lane(0).add(at(8, std::numeric_limits<float>::quiet_NaN()));
    lanes.lane(0).add(at(9, std::numeric_limits<float>::infinity(), 10));
    lanes.lane(1).add(at(0, std::numeric_limits<float>::quiet_NaN()));
    // Here the value 0 is a legal number, so it is the ramp length alone that must keep the event
    // from taking effect.
    lanes.lane(0).add(at(12, 0.0f, NO_RAMP_VALUE));
    lanes.block();
    // Looks at the segments one by one, because a bad number in the middle of the block would not
    // show in the final values.
    for (const FloatEvent& event : lanes.output()) {
        EXPECT_TRUE(std::isfinite(event.value));
    }
    EXPECT_FLOAT_EQ(lanes.node().getLastValue(), 40.0f);
    EXPECT_FLOAT_EQ(lanes.node().getOutputValue(), 40.0f);
}

TEST(AutomationLaneRenderingTest, ANegativeDelayCountsAsNone)
{
    FloatLaneFixture lanes(0.0, 1.0);
    lanes.delay(-500);
    lanes.lane(0).add(at(3, 0.5f));
    lanes.block();
    EXPECT_FLOAT_EQ(lanes.node().getLastValue(), 0.5f);
    ASSERT_GE(lanes.output().size(), 2u);
    // The jump stays at its own sample, as it would with a delay of 0; element 0 is the segment
    // leading up to it.
    EXPECT_EQ(lanes.output()[1].time, 3 << 8);
}


TEST(AutomationLaneRenderingTest, WriteModeRecordsTheNormalisedValueWithTheActiveFlagWhilePlaying)
{
    FloatLaneFixture lanes(0.0, 100.0);
    control_test::RecordingTrackNode track;
    engine::Arguments link;
    link.addEngineObject(&track);
    lanes.node().handleMessage(core::ValueAtomNode::TRACK_NODE_MESSAGE, &link);
    lanes.context().mAutomationWriteMode = 2;
    lanes.context().mWriteArrangerAutomation = true;
    lanes.lane(0).add(at(0, 25.0f));
    lanes.block();   // recorded before the block's events: the lane was not active yet
    lanes.block();
    using Event = control_test::RecordingTrackNode::Event;
    // Divided by 100 because the range is 0 to 100. It is read after both blocks yet has to match
    // both records, so the lane's 25 is not expected to change getCurrentValue between them.
    const double current = lanes.node().getCurrentValue() / 100.0;
    EXPECT_EQ(track.events, (std::vector<Event>{{0, core::AutomationRecorder::VALUE_CHANGED, current, current},
                                                {0, core::AutomationRecorder::VALUE_CHANGED_UNDER_LANE, current,
                                                 current}}));
    // While the recorder writes the value itself nothing is recorded; once nothing is written its override ends.
    lanes.node().setFlag(core::ValueAtomNode::RECORDING_OVERRIDE, true);
    lanes.block();
    EXPECT_EQ(track.events.size(), 2u);
    // With arrangement writing off, the next block itself clears the override, and it must do so
    // without recording an event.
    lanes.context().mWriteArrangerAutomation = false;
    lanes.block();
    EXPECT_FALSE(lanes.node().hasFlag(core::ValueAtomNode::RECORDING_OVERRIDE));
    EXPECT_EQ(track.events.size(), 2u);
}

TEST(AutomationLaneRenderingTest, TheValueIsReportedOnlyWhenItChanges)
{
    FloatLaneFixture lanes(0.0, 1.0);
    // No manager runs here: every message posted is counted as dropped.
    const auto posted = [] { return core::NodeManager::getDroppedMessageCount(); };
    // The counter is static and shared by the tests, so only differences from this point count;
    // posts made while the fixture was set up are left out.
    const auto before = posted();
    lanes.lane(0).add(at(0, 0.5f));
    lanes.block();
    EXPECT_EQ(posted() - before, 1u);
    EXPECT_FLOAT_EQ(lanes.node().getLastAutomationValue(), 0.5f);
    lanes.block();
    // A new event with the value already reported: it is the value that is compared, not the
    // arrival of an event.
    lanes.lane(0).add(at(4, 0.5f));
    lanes.block();
    EXPECT_EQ(posted() - before, 1u);
    // The marker of resetLastValue makes the same value a change.
    lanes.node().resetLastValue();
    // No event is handed in, so the second report comes from the held 0.5 being compared with the
    // marker.
    lanes.block();
    EXPECT_EQ(posted() - before, 2u);
}

TEST(AutomationLaneRenderingTest, ALaunchedClipsAbsoluteAutomationSwitchesClipAutomationOnAndOff)
{
    LanesRig rig;
    orrery::core::ModelObject* volume = rig.atom();
    core::AutomationLaneNode& lane = rig.lane(volume);
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    core::ClipEventNode& clip = rig.clip({volume}, {}, {});
    auto& node = dynamic_cast<core::DecimalValueAtomNode&>(*rig.valueNode(volume));
    rig.block(launch(clip, 0, 0.0));
    EXPECT_TRUE(node.hasFlag(core::ValueAtomNode::PLAYING_CLIP_AUTOMATION));
    // The stop lies at sample 10 of this block, and the flag must be down by the time the block
    // ends.
    rig.block({stopOf(clip, 10)});
    EXPECT_FALSE(node.hasFlag(core::ValueAtomNode::PLAYING_CLIP_AUTOMATION));
}

TEST(AutomationLaneRenderingTest, ALaneWithoutTheArrangementsPointsNeverRenders)
{
    LanesRig rig;
    orrery::core::ModelObject* volume = rig.atom();
    // The false is the only difference from the lane of the test above. The clip is launched in
    // the same way, yet the chain must stay idle.
    core::AutomationLaneNode& lane = rig.lane(volume, false);
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    core::ClipEventNode& clip = rig.clip({volume}, {}, {});
    rig.block(launch(clip, 0, 0.0));
    rig.block({});
    auto& chain = dynamic_cast<core::FloatAutomationLaneSequencerChain&>(*lane.getChain());
    // A clock still at 0 after two blocks shows that the renderer never advanced this chain, which
    // an empty output alone would not prove.
    EXPECT_EQ(chain.getRenderState().clock, 0);
    EXPECT_EQ(chain.getOutput().getCount(), 0u);
    EXPECT_FALSE(chain.isRestartPending());
}

/// A discrete value node on its chain, events handed in.
template <typename Chain, typename Value>
void expectDiscretePassThrough(const char* className, Value played)
{
    const CoreModel model;
    core::installDiscreteValueNodeFactories();
    const auto atom = model.make(className);
    // nodeOf makes the node and the pointer here owns it. Declared after the atom, it is destroyed
    // first.
    std::unique_ptr<core::ValueAtomNode> node(dynamic_cast<core::ValueAtomNode*>(core::EngineObject::nodeOf(atom.get())));
    ASSERT_NE(node, nullptr);
    node->attachAutomationOutput(node->createAutomationLaneSequencerChain());
    node->start();
    auto& chain = dynamic_cast<Chain&>(*node->getAutomationChain());
    chain.setTimeAlignmentDelay(100);
    engine::Context context;
    context.blockFrames = RENDER_FRAMES;
    context.playing = true;
    core::DiscreteLaneTarget<Value>* target = nullptr;
    // The choice has to be made at compile time: the two accessors return targets of different
    // types, and the branch not taken would not compile for this Value.
    if constexpr (std::is_same_v<Value, bool>) {
        target = node->getBoolLaneTarget();
    } else {
        target = node->getIntLaneTarget();
    }
    ASSERT_NE(target, nullptr);
    engine::EventBuffer<engine::AutomationEvent<Value>> events(8);
    // Sample 200 plus the delay of 100 is 300, past the end of block 0, so the event has to come
    // out at sample 44 of block 1.
    events.add({200 << 8, played, true});
    std::vector<std::int32_t> times;
    const auto before = core::NodeManager::getDroppedMessageCount();
    for (int block = 0; block < 3; ++block) {
        core::renderDiscreteLaneEvents(chain, context, *target, events, true);
        // Left in the buffer, the event would enter again with each block and come out more than
        // once.
        events.clear();
        for (std::uint16_t index = 0; index < chain.getOutput().getCount(); ++index) {
            EXPECT_EQ(chain.getOutput()[index].value, played);
            times.push_back(block * RENDER_FRAMES + (chain.getOutput()[index].time >> 8));
        }
    }
    // Compares the whole list, so an early, late or repeated event fails as well as a missing one.
    EXPECT_EQ(times, std::vector<std::int32_t>{300});
    EXPECT_EQ(chain.getTypedInterpolator(0).value, played);
    EXPECT_EQ(core::NodeManager::getDroppedMessageCount() - before, 1u);   // its message 0, once
}

TEST(AutomationLaneRenderingTest, SwitchesAndSelectorsPassThroughDelayedWithTheirReport)
{
    // Both runs share one path; the value type picks the target, and the class name picks the atom
    // whose node must supply it.
    expectDiscretePassThrough<core::BoolAutomationLaneSequencerChain, bool>("boolean_value_atom", true);
    expectDiscretePassThrough<core::EnumAutomationLaneSequencerChain, int>("integer_value_atom", 3);
}

} // namespace
} // namespace kst::sequencer_test
