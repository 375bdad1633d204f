// The decimal value node's blocks against a plain double model of its laws (the slew's quadratic approach with its
// minimum rate, linear automation ramps, jumps), its clamp, conversion, parking and display, the settable kind's
// event inport, the per-voice processors under polyphonic modulation, and the atom's side.
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/tests/SourceRig.h"

#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/MidiParameterAtom.h"

#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/Outport.h"

#include "orrery/core/GeneratedAccessors.h"

#include "engine/dsp/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kst::control_test {
namespace {

using core::DecimalValueAtomNode;
using core::ValueAtomNode;
using FloatEvent = engine::InterpolatedAutomationEvent<float>;

// Renders 64-frame blocks on the test's own thread and compares the samples with numbers worked
// out beside them. The fixture hands messages straight to a node, with no queue between, and its
// run helper advances the block counter, pushes one transport flag per frame and calls the process
// function if there is one. The rig keeps atoms and nodes, while the context, flag history and
// display record are shared by all blocks of a test. What a node reports reaches its atom once the
// rig delivers it. The polyphony tests add four voices fed with constant modulation.
constexpr std::uint32_t FRAMES = 64;
constexpr double RATE = 48000.0;
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

/// The parameter's laws in double, frame by frame: the target moves along a linear ramp while frames remain; with
/// smoothing the output approaches it by k × |d| × d, at least by the minimum step and never past it; without,
/// the output is the target.
struct Law {
    // k is e^7 / rate / range: for a range of 1 at 48000 Hz it is about 0.0228, and the minimum
    // step is 0.1 / 48000, about 2.08e-6. The quadratic move falls to that step at a distance of
    // about 0.0095. A range of 0 would divide by zero, hence the fixed k.
    Law(double value, bool smoothing, double range)
        : target(value), current(value), smoothing(smoothing),
          k(range != 0.0 ? std::exp(7.0 - std::log(RATE)) / range : 1.0), minimumStep(range * 0.1 / RATE)
    {
    }
    // Only the target moves: current stays behind, so with smoothing on a jump still slews.
    // Clearing left ends a ramp in progress, which would otherwise go on adding its step to the
    // new target.
    void jump(double value) { target = value, step = 0.0, left = 0; }
    // The slope starts at the target's present value, also when an earlier ramp is unfinished.
    // frames must be at least 1, as it divides; the caller sends shorter lengths to jump.
    void ramp(double value, std::int32_t frames) { step = (value - target) / frames, left = frames; }
    double next()
    {
        // The target steps before the output is taken, so a ramp already moves on its event's own
        // frame: one of 1 frame from 0.5 to 0.2 shows 0.2 at once when smoothing is off.
        if (left > 0) {
            target += step;
            --left;
        }
        if (!smoothing) {
            return current = target;
        }
        const double distance = target - current;
        // Multiplying by the absolute distance squares the size and keeps the sign. From 0 towards
        // 1 with a range of 1 the first move is about 0.0228 and the second about 0.0218.
        const double move = k * std::abs(distance) * distance;
        if (std::abs(move) > minimumStep) {
            current += move;
        } else if (std::abs(distance) <= minimumStep) {
            // A gap no greater than the minimum step is closed by assignment; adding the fixed
            // step would overshoot and then swing around the target.
            current = target;
        } else {
            current += distance > 0.0 ? minimumStep : -minimumStep;
        }
        return current;
    }

    double target;
    double current;
    double step = 0.0;
    std::int32_t left = 0;
    bool smoothing;
    double k;
    double minimumStep;
};

class DecimalValueAtomNodeTest : public ::testing::Test {
protected:
    DecimalValueAtomNodeTest()
    {
        context.blockFrames = FRAMES;
        context.sampleRate = RATE;
        context.playing = true;
        context.mTransportFlagsHistory = &flags;
    }

    core::DecimalValueAtom& atom(double value = 0.0, const char* className = "decimal_value_atom")
    {
        auto& made = rig.make<core::DecimalValueAtom>(className);
        made.setValue(value);
        return made;
    }
    /// An atom with a shared-memory helper, whose node publishes into record once switched on.
    core::DecimalValueAtom& publishedAtom()
    {
        core::DecimalValueAtom& made = atom();
        auto& helper = rig.make<orrery::core::ModelObject>("engine_shared_memory_helper");
        orrery::core::replaceValue<core::ValueAtomClass::EngineSharedMemoryHelperRelationshipDefinition>(made,
                                                                                                        &helper);
        return made;
    }
    /// The node publishes into record, as into the front end's.
    void publish(DecimalValueAtomNode& tested)
    {
        ASSERT_NE(tested.getSharedMemoryHelper(), nullptr);
        tested.getSharedMemoryHelper()->setSlotAddress(record);
        send(*tested.getSharedMemoryHelper(), core::EngineAnalysisHelperNode::PUBLISHING_MESSAGE, boolArguments(true));
        ASSERT_TRUE(tested.isPublishing());
    }
    float shown() const
    {
        float value = 0.0f;
        std::memcpy(&value, record, sizeof value);
        return value;
    }
    template <typename Node = DecimalValueAtomNode>
    Node& node(core::DecimalValueAtom& from)
    {
        Node& made = rig.keep(std::make_unique<Node>(from));
        made.setOwner(&rig.document);
        return made;
    }
    void attachChain(DecimalValueAtomNode& target) { target.attachAutomationOutput(new CountingChain(chainDeletions)); }

    /// One block: the transport flags of its frames pushed, the node run when it has a process function; the
    /// block's samples as the node left them.
    std::vector<float> run(DecimalValueAtomNode& target, std::uint8_t firstFrameFlags = 0)
    {
        // Each run counts as the block right after the previous one. A test that wants a gap adds
        // to the counter itself, as the skipped-block scenario does.
        ++context.blockCounter;
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            flags.push(frame == 0 ? firstFrameFlags : 0);
        }
        // A parked node has a null process function and is not called; its buffer still holds the
        // resting block, which is what gets returned.
        if (!target.getProcessFunc().isNull()) {
            target.getProcessFunc()(&context);
        }
        return samplesOf(*target.getBuffer());
    }
    static std::vector<float> samplesOf(const engine::AudioBuffer& buffer)
    {
        std::vector<float> samples(FRAMES);
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            // A constant buffer has one sample standing for the whole block, so index 0 is read
            // for every frame; indexing it by frame would read values that are not part of the
            // block.
            samples[frame] = buffer.getSamples()[buffer.isConstant() ? 0 : frame];
        }
        return samples;
    }
    static void send(engine::Processable& target, std::uint32_t id, std::unique_ptr<engine::Arguments> arguments)
    {
        target.handleMessage(id, arguments.get());
    }
    static std::unique_ptr<engine::Arguments> doubleArguments(double value)
    {
        auto arguments = std::make_unique<engine::Arguments>();
        arguments->addDouble(value);
        return arguments;
    }

    int chainDeletions = 0;
    unsigned char record[8] = {};
    engine::HistoryRing<std::uint8_t> flags{4096};
    engine::Context context;
    // Declared last and so destroyed first: the nodes it keeps go while the chain counter, the
    // display record, the flag history and the context they were given still exist.
    ValueNodeRig rig;
};

// frame is the offset within the block and ramp a length in frames, where 0 means a jump. Events
// of one block must be listed by ascending frame, since the check below walks them in that order.
struct Event {
    std::uint32_t block;
    std::uint32_t frame;
    float value;
    std::int32_t ramp;
};

struct Scenario {
    const char* name;
    bool smoothing;
    /// Blocks run; the value the front end sets before block 1, if any; automation events.
    std::uint32_t blocks;
    std::optional<float> frontEndValue;
    std::vector<Event> events;
    /// Blocks not processed before this block (0: none).
    std::uint32_t skippedBefore = 0;
    /// The transport started at the first frame of block 1.
    bool startedAtBlock1 = false;
};

TEST_F(DecimalValueAtomNodeTest, BlocksFollowTheSlewAndRampLawsSampleBySample)
{
    // Forty blocks are 2560 frames, after which the slew is still about 0.017 short of 1. The
    // 512-frame ramp climbs from 0.2 to 1.0 by 0.0015625 a frame, from block 1 frame 30 to block 9
    // frame 29, so 12 blocks also cover the hold after it. In the replaced ramp 71 of 100 steps
    // are done before block 2 frame 7: the target is 0.71 there and the new slope is (0.25 - 0.71)
    // / 20 = -0.023.
    const Scenario scenarios[] = {
        {"front-end step, smoothing on", true, 40, 1.0f, {}},
        {"front-end step, smoothing off", false, 3, 1.0f, {}},
        {"ramps of 0, 1 and 512 frames, smoothing off", false, 12, {}, {{1, 10, 0.5f, 0}, {1, 20, 0.2f, 1}, {1, 30, 1.0f, 512}}},
        {"ramps of 0, 1 and 512 frames, smoothing on", true, 12, {}, {{1, 10, 0.5f, 0}, {1, 20, 0.2f, 1}, {1, 30, 1.0f, 512}}},
        {"a ramp replaced inside the next block", false, 4, {}, {{1, 0, 1.0f, 100}, {2, 7, 0.25f, 20}}},
        {"a skipped block jumps to its first event", true, 4, {}, {{1, 5, 0.9f, 0}, {2, 5, 0.3f, 0}}, 2},
        {"the transport's start makes a 0-length event jump", true, 3, {}, {{1, 0, 1.0f, 0}}, 0, true},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        DecimalValueAtomNode& tested = node(atom(0.0));
        send(tested, core::DecimalValueType::PARAMETER_SMOOTHING_MESSAGE, boolArguments(scenario.smoothing));
        tested.setValue(0.0f, ValueAtomNode::INTERNAL, 0);
        attachChain(tested);
        Law law(0.0, scenario.smoothing, 1.0);
        engine::EventBuffer<FloatEvent> events(16);
        for (std::uint32_t block = 0; block < scenario.blocks; ++block) {
            if (block == 1 && scenario.frontEndValue) {
                tested.setValue(*scenario.frontEndValue, ValueAtomNode::USER, 0);
            }
            const bool skipped = scenario.skippedBefore != 0 && block == scenario.skippedBefore;
            if (skipped) {
                // The counter moves on by 3 before run adds its own 1, so the node sees a step of
                // 4 where 1 is usual: three blocks passed without it.
                context.blockCounter += 3;
            }
            events.clear();
            for (const Event& event : scenario.events) {
                if (event.block == block) {
                    // The time has 8 fractional bits: frame 10 is stored as 2560, and the shift by
                    // 8 in the loop below gives 10 back.
                    events.add(FloatEvent{static_cast<std::int32_t>(event.frame << 8), event.value, true, event.ramp});
                }
            }
            // Once automation plays, the lanes hand over a buffer every block, empty or not.
            const bool playing = !scenario.events.empty() && block >= 1;
            tested.setBlockAutomationEvents(playing ? &events : nullptr);
            if (!playing) {
                // Without automation the target is the node's own output value, so a front-end
                // value set before block 1 reaches the model here; law.current is left alone and
                // follows by the slew.
                law.jump(tested.getOutputValue());
            }
            const std::vector<float> rendered = run(tested, block == 1 && scenario.startedAtBlock1 ? 2 : 0);
            std::uint16_t next = 0;
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                // Takes every event due on this frame before the frame is computed, so the last of
                // them wins. next only goes forward, hence the need for sorted events: one out of
                // order would hold up those after it.
                for (; next < events.getCount() && (events[next].time >> 8) == static_cast<std::int32_t>(frame); ++next) {
                    const FloatEvent& event = events[next];
                    if (next == 0 && skipped) {
                        law.jump(event.value);
                        // Frames 0 to 4 of the skipped scenario still slew towards 0.9. At frame 5
                        // target and output both land on 0.3, where jump alone would leave the
                        // output to slew there.
                        law.current = event.value;
                    } else if (event.rampSamples < 1) {
                        law.jump(event.value);
                    } else {
                        law.ramp(event.value, event.rampSamples);
                    }
                    if (event.rampSamples == 0 && block == 1 && scenario.startedAtBlock1) {
                        // The jump moved only the target, so the output is brought along here: at
                        // the transport's start the block begins at 1.0 instead of about 0.0228.
                        law.current = law.target;
                    }
                }
                const double expected = law.next();
                ASSERT_NEAR(rendered[frame], expected, 1e-6 * std::max(1.0, std::abs(expected)))
                    << "block " << block << " frame " << frame;
            }
        }
    }
}

TEST_F(DecimalValueAtomNodeTest, SmoothingNeverMovesSlowerThanATenthOfTheRangePerSecond)
{
    DecimalValueAtomNode& tested = node(atom(0.0));
    send(tested, core::DecimalValueType::MAX_MESSAGE, doubleArguments(100.0));
    tested.setValue(0.0f, ValueAtomNode::INTERNAL, 0);
    run(tested);
    tested.setValue(100.0f, ValueAtomNode::USER, 0);
    float previous = 0.0f;
    // With a range of 100 the minimum step is about 2.08e-4 a frame and the target is reached
    // after some 9100 frames, well inside these 25600. The quadratic law alone would be about 0.17
    // short after all of them, its steps long since too small for the check.
    for (int block = 0; block < 400; ++block) {
        for (const float sample : run(tested)) {
            if (sample == 100.0f) {
                return;   // the last step only closes the gap
            }
            // Float samples near 100 are 7.6e-6 apart: the step may round down by one of them.
            ASSERT_GE(sample - previous, static_cast<float>(0.1 * 100.0 / RATE) - 1e-5f);
            previous = sample;
        }
    }
    FAIL() << "never reached the target";
}

TEST_F(DecimalValueAtomNodeTest, OverridesClampConversionAndRestingBlocks)
{
    struct Row {
        const char* name;
        double minimum;
        double maximum;
        std::int32_t domain;
        float value;
        std::uint32_t overrideFlag;
        float expected;
    };
    // A level of -6.0206 dB is 10^(-6.0206 / 20), or 0.5 as a linear factor. The row with equal
    // bounds has a range of 0, which a slew must not divide by. With crossed bounds the minimum
    // wins: 0 between 5 and 1 gives 5.
    const Row rows[] = {
        {"the manual override ignores automation", 0.0, 1.0, 0, 0.25f, ValueAtomNode::MANUAL_OVERRIDE, 0.25f},
        {"the recording override ignores automation", 0.0, 1.0, 0, 0.25f, ValueAtomNode::RECORDING_OVERRIDE, 0.25f},
        {"above the maximum", 0.0, 1.0, 0, 5.0f, 0, 1.0f},
        {"below the minimum", -1.0, 1.0, 0, -3.0f, 0, -1.0f},
        {"decibel to linear", -100.0, 6.0, 1, -6.0206f, 0, 0.5f},
        {"min equal to max", 0.3, 0.3, 0, 0.9f, 0, 0.3f},
        {"max below min clamps to min", 5.0, 1.0, 0, 0.0f, 0, 5.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DecimalValueAtomNode& tested = node(atom());
        send(tested, core::DecimalValueType::MIN_MESSAGE, doubleArguments(row.minimum));
        send(tested, core::DecimalValueType::MAX_MESSAGE, doubleArguments(row.maximum));
        send(tested, core::DecimalValueType::DOMAIN_MESSAGE, int32Arguments(row.domain));
        tested.setValue(row.value, ValueAtomNode::INTERNAL, 0);
        engine::EventBuffer<FloatEvent> events(4);
        if (row.overrideFlag != 0) {
            attachChain(tested);
            tested.setFlag(static_cast<std::uint8_t>(row.overrideFlag), true);
            // The event asks for 0.75 from frame 10 on; under the override the value of 0.25 must
            // hold across all 64 frames.
            events.add(FloatEvent{10 << 8, 0.75f, true, 0});
            tested.setBlockAutomationEvents(&events);
        }
        const std::vector<float> block = run(tested);
        for (const float sample : block) {
            ASSERT_NEAR(sample, row.expected, 1e-4);
        }
        // Resting: a constant block, and the node parks until something changes its output.
        EXPECT_EQ(tested.getBuffer()->getStride(), 0);
        EXPECT_TRUE(tested.isIdle());
        EXPECT_TRUE(tested.getProcessFunc().isNull());
        // This is the same value the node was given before: setting it again is enough to wake a
        // parked node.
        tested.setValue(row.value, ValueAtomNode::INTERNAL, 0);
        EXPECT_FALSE(tested.isIdle());
    }
}

TEST_F(DecimalValueAtomNodeTest, ValuesAndBoundsThatAreNotFiniteLeaveAFiniteBlock)
{
    DecimalValueAtomNode& tested = node(atom(0.5));
    tested.setValue(0.5f, ValueAtomNode::INTERNAL, 0);
    // A NaN or an infinity must leave what was set before: bounds of 0 and 1 and the value 0.5.
    // The value goes in both by message and by direct call, as these are two separate entries to
    // the node.
    for (const double bad : {NOT_A_NUMBER, INF, -INF}) {
        send(tested, core::DecimalValueType::MIN_MESSAGE, doubleArguments(bad));
        send(tested, core::DecimalValueType::MAX_MESSAGE, doubleArguments(bad));
        send(tested, core::DecimalValueType::DEFAULT_VALUE_MESSAGE, doubleArguments(bad));
        auto value = std::make_unique<engine::Arguments>();
        value->addDouble(bad);
        value->addBool(false);
        send(tested, core::ValueAtom::VALUE_MESSAGE, std::move(value));
        tested.setValue(static_cast<float>(bad), ValueAtomNode::USER, 0);
        for (const float sample : run(tested)) {
            // Exact equality also catches NaN, which compares unequal to everything.
            ASSERT_EQ(sample, 0.5f);
        }
    }
    EXPECT_EQ(tested.getMinimum(), 0.0);
    EXPECT_EQ(tested.getMaximum(), 1.0);
    // Bounds beyond float's range: the clamp still gives finite samples.
    send(tested, core::DecimalValueType::MIN_MESSAGE, doubleArguments(-1e300));
    // As floats both bounds would be infinite, and 3.0e38 is close to float's largest value of
    // about 3.4e38, so arithmetic done in float could easily overflow here.
    send(tested, core::DecimalValueType::MAX_MESSAGE, doubleArguments(1e300));
    tested.setValue(3.0e38f, ValueAtomNode::USER, 0);
    for (int block = 0; block < 3; ++block) {
        for (const float sample : run(tested)) {
            ASSERT_TRUE(std::isfinite(sample));
        }
    }
}

TEST_F(DecimalValueAtomNodeTest, TheDisplayRecordHoldsTheClampedValueAndTheRelativeLaneFlag)
{
    DecimalValueAtomNode& tested = node(publishedAtom());
    publish(tested);
    send(tested, core::DecimalValueType::MAX_MESSAGE, doubleArguments(2.0));
    // 7 lies above the maximum of 2, so the record must show the clamped output and not the value
    // as set.
    tested.setValue(7.0f, ValueAtomNode::INTERNAL, 0);
    tested.setDisplayFlag(true);
    run(tested);
    EXPECT_EQ(shown(), 2.0f);
    EXPECT_EQ(record[DecimalValueAtomNode::DISPLAY_FLAG_BYTE], 1);
}

TEST_F(DecimalValueAtomNodeTest, TheEventInportSetsADifferentValueOnceAndReportsIt)
{
    auto& settable = atom(0.0, "settable_decimal_value_atom");
    auto& tested = node<core::SettableDecimalValueAtomNode>(settable);
    // The node gets 0.25 while the atom stays at 0.0. The difference lets the check below tell
    // silence from a report: a message sent for the equal event would make the atom read 0.25.
    tested.setValue(0.25f, ValueAtomNode::INTERNAL, 0);
    engine::EventOutport source(std::make_unique<engine::EventBuffer<FloatEvent>>(4));
    tested.connectInport(0, &source);
    auto& events = *source.getEvents<FloatEvent>();
    events.add(FloatEvent{0, 0.25f, true, 0});
    run(tested);
    rig.deliver();
    EXPECT_EQ(settable.getValue(), 0.0);   // equal: nothing sent
    events.clear();
    events.add(FloatEvent{0, 0.1f, true, 0});
    // Two events in one block: the later one, 0.75, is what node and atom must end on.
    events.add(FloatEvent{3 << 8, 0.75f, true, 0});
    run(tested);
    run(tested);   // the same event again sends nothing more
    rig.deliver();
    EXPECT_EQ(tested.getCurrentValue(), 0.75f);
    EXPECT_FLOAT_EQ(settable.getValue(), 0.75);
    EXPECT_FALSE(tested.isIdle());   // a connected inport keeps it running
}

TEST_F(DecimalValueAtomNodeTest, ANodeThatCannotParkKeepsItsRestingBlockUntilAChange)
{
    // Each change reaches a node that rested with its inport connected (and so is called every block): the next
    // block shows it, then the node rests on the new block, still converted and clamped.
    struct Row {
        const char* name;
        double minimum;
        float resting;
        void (*change)(core::SettableDecimalValueAtomNode&, engine::EventBuffer<FloatEvent>&);
        float expected;
    };
    const Row rows[] = {
        {"a value", 0.0, 0.5f, [](auto& tested, auto&) { tested.setValue(0.25f, ValueAtomNode::INTERNAL, 0); }, 0.25f},
        {"a maximum", 0.0, 0.5f,
         [](auto& tested, auto&) { send(tested, core::DecimalValueType::MAX_MESSAGE, doubleArguments(0.4)); }, 0.4f},
        {"a minimum", 0.0, 0.5f,
         [](auto& tested, auto&) { send(tested, core::DecimalValueType::MIN_MESSAGE, doubleArguments(0.6)); }, 0.6f},
        {"an inport event", 0.0, 0.5f, [](auto&, auto& events) { events.add(FloatEvent{0, 0.75f, true, 0}); }, 0.75f},
        {"a domain (decibel to linear)", -100.0, -6.0206f,
         [](auto& tested, auto&) { send(tested, core::DecimalValueType::DOMAIN_MESSAGE, int32Arguments(1)); }, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& tested = node<core::SettableDecimalValueAtomNode>(atom(0.5, "settable_decimal_value_atom"));
        send(tested, core::DecimalValueType::PARAMETER_SMOOTHING_MESSAGE, boolArguments(false));
        send(tested, core::DecimalValueType::MIN_MESSAGE, doubleArguments(row.minimum));
        engine::EventOutport source(std::make_unique<engine::EventBuffer<FloatEvent>>(4));
        tested.connectInport(0, &source);
        tested.setValue(row.resting, ValueAtomNode::INTERNAL, 0);
        run(tested);
        ASSERT_FALSE(tested.mayChange());
        EXPECT_NEAR(run(tested)[FRAMES - 1], row.resting, 1e-4);
        row.change(tested, *source.getEvents<FloatEvent>());
        // The first block must show the change; the second, run with the event cleared, must hold
        // the new value.
        for (int block = 0; block < 2; ++block) {
            for (const float sample : run(tested)) {
                ASSERT_NEAR(sample, row.expected, 1e-4);
            }
            source.getEvents<FloatEvent>()->clear();
        }
        EXPECT_EQ(tested.getBuffer()->getStride(), 0);
        EXPECT_FALSE(tested.mayChange());
        // At rest yet still callable: with the inport connected the process function stays set,
        // unlike that of a parked node.
        EXPECT_FALSE(tested.getProcessFunc().isNull());
    }
}

class DecimalPolyphonyTest : public DecimalValueAtomNodeTest {
protected:
    static constexpr std::uint32_t VOICES = 4;

    /// Gives node four voices' processors and the mapping, which the source modulates by its voice's index.
    void setUp(DecimalValueAtomNode& tested, core::DeviceModulationMappingNode& mapping)
    {
        auto* description = new core::ProcessorDescription();
        description->creator = &engine::ProcessorCreatorSingleton<core::DecimalValueProcessor>::instance();
        auto* processors = new core::ProcessorList();
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            processors->push_back(description->creator->create(description->portLayout(),
                                                                engine::VoiceDescription{VOICES, static_cast<std::int32_t>(voice)}));
        }
        core::ProcessorsArguments arguments(description, processors);
        tested.setVoiceCount(VOICES);
        tested.handleMessage(core::AbstractAtomNode::PROCESSORS_MESSAGE, &arguments);
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            // Voices 0 to 3 get constant modulation of 0.1, 0.2, 0.3 and 0.4; the expected numbers
            // in both polyphony tests rest on these.
            mFeeds[voice].buffer().setConstant(0.1f * static_cast<float>(voice + 1));
            mSource.feed(voice, mFeeds[voice].port);
        }
        mapping.setSourceNode(&mSource.node);
        tested.addChildNode(0, &mapping, 0);
    }
    // The body runs before the members are destroyed, so retired processors are deleted while the
    // feeds, the source and the mapping still exist.
    ~DecimalPolyphonyTest() override { core::RetiredProcessors::instance().deleteRetired(); }

    static core::DeviceModulationMappingNode::Settings polyphonicAtFullAmount()
    {
        core::DeviceModulationMappingNode::Settings settings;
        settings.amount = 1.0f;
        settings.polyphonic = true;
        return settings;
    }

    /// Linear, amount 1, polyphonic; listed by the node under test, whose list is emptied before it goes.
    core::DeviceModulationMappingNode mapping{nullptr, polyphonicAtFullAmount()};
    modulation_test::SourceRig mSource{VOICES};
    modulation_test::Target mFeeds[VOICES];
};

TEST_F(DecimalPolyphonyTest, EachVoiceGetsTheNodesBlockPlusItsContributionClamped)
{
    DecimalValueAtomNode& tested = node(atom());
    setUp(tested, mapping);
    ASSERT_TRUE(tested.hasFlag(ValueAtomNode::POLYPHONIC_MODULATION));
    tested.setValue(0.8f, ValueAtomNode::INTERNAL, 0);
    run(tested);
    // 0.8 + 0.1 is 0.9 and 0.8 + 0.2 just meets the maximum; voices 2 and 3 would give 1.1 and 1.2
    // and are clamped to 1.
    const float expected[VOICES] = {0.9f, 1.0f, 1.0f, 1.0f};
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        const auto* buffer = static_cast<const engine::AudioBuffer*>(tested.getVoiceOutport(0, voice)->findBuffer());
        ASSERT_NE(buffer, nullptr);
        EXPECT_NEAR(samplesOf(*buffer)[FRAMES - 1], expected[voice], 1e-6) << "voice " << voice;
    }
    // Without a polyphonic mapping each voice forwards the node's block.
    tested.removeChildNode(0, &mapping, 0);
    tested.setValue(0.4f, ValueAtomNode::INTERNAL, 0);
    run(tested);
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        // The pointers are compared, so forwarding means handing out the same buffer and not a
        // copy with equal samples.
        EXPECT_EQ(tested.getVoiceOutport(0, voice)->findBuffer(), tested.getBuffer());
    }
    tested.setVoiceCount(1);
}

TEST_F(DecimalPolyphonyTest, TheDisplayShowsTheStartedVoicesAverage)
{
    DecimalValueAtomNode& tested = node(publishedAtom());
    setUp(tested, mapping);
    publish(tested);
    // A maximum of 10 keeps the clamp out of the average: the highest voice reaches 1.4.
    send(tested, core::DecimalValueType::MAX_MESSAGE, doubleArguments(10.0));
    tested.setValue(1.0f, ValueAtomNode::INTERNAL, 0);
    run(tested);
    EXPECT_NEAR(shown(), 1.0f + 0.25f, 1e-6);   // 1 + the mean of 0.1 .. 0.4
    // A disabled mapping leaves every voice forwarding the node's block, clamped, and showing the node's value.
    send(mapping, core::DeviceModulationMappingNode::ENABLED_MESSAGE, boolArguments(false));
    send(tested, core::DecimalValueType::MAX_MESSAGE, doubleArguments(0.5));
    // The value of 1 now exceeds the maximum of 0.5, so this exact match over all frames also
    // needs the new clamp to act from the block's first sample.
    EXPECT_EQ(run(tested), std::vector<float>(FRAMES, 0.5f));
    EXPECT_EQ(tested.getVoiceOutport(0, 2)->findBuffer(), tested.getBuffer());
    EXPECT_EQ(shown(), 0.5f);
    tested.removeChildNode(0, &mapping, 0);
    tested.setVoiceCount(1);
}

TEST_F(DecimalValueAtomNodeTest, TheAtomMakesItsNodeTakesItsReportsAndNamesItsProcessor)
{
    core::installDecimalValueNodeFactories();
    core::DecimalValueAtom& decimal = atom(0.5);
    std::unique_ptr<core::EngineObjectNode> made(decimal.instantiateNode());
    ASSERT_NE(dynamic_cast<DecimalValueAtomNode*>(made.get()), nullptr);
    // Its one outport is there whatever ports the document lists (here none): a relink may read its kind.
    const auto& node = static_cast<const DecimalValueAtomNode&>(*made);
    EXPECT_EQ(node.getNumOutports(), 1u);
    EXPECT_EQ(node.getOutportKind(0), 0u);
    // The C++ atom class is the same as above and only the class name differs, so the name decides
    // which kind of node is made.
    auto& settable = rig.make<core::DecimalValueAtom>("settable_decimal_value_atom");
    std::unique_ptr<core::EngineObjectNode> settableNode(settable.instantiateNode());
    EXPECT_NE(dynamic_cast<core::SettableDecimalValueAtomNode*>(settableNode.get()), nullptr);
    // The names are in the mangled form of the Itanium C++ ABI, each part led by its length: 3 for
    // kst, 4 for core, 21 for DecimalValueProcessor. Renaming the class or moving it to another
    // namespace changes the string.
    EXPECT_STREQ(decimal.getProcessorCreator()->getTypeName(), "N3kst4core21DecimalValueProcessorE");
    auto& midi = rig.make<core::MidiParameterAtom>("midi_parameter_atom");
    EXPECT_STREQ(midi.getProcessorCreator()->getTypeName(), "N3kst4core26MidiParameterAtomProcessorE");

    auto engineValue = std::make_unique<engine::Arguments>();
    engineValue->addDouble(0.75);
    engineValue->addEngineObject(nullptr);
    decimal.handleNodeMessage(ValueAtomNode::ENGINE_VALUE_MESSAGE, engineValue.get());
    EXPECT_EQ(decimal.getValue(), 0.75);
}

} // namespace
} // namespace kst::control_test
