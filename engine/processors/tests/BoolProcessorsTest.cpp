/*
 * Runs the boolean event processors one block at a time and compares what they write as pairs of
 * time and value. ExpressionRig owns the processor, its input outports and the context; its run
 * function writes the input events, calls the process function, checks that this allocated nothing
 * and reads the output back. A processor remembers its state between blocks, so the runs within a
 * test build on one another and the carried input values must match where the previous block
 * ended. The attribute processor has no inputs and is driven by messages instead.
 */
#include "engine/processors/BoolProcessors.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace engine::tests {

namespace {

// A record with this time tells the value held on entering the block; it is not a change within
// it.
constexpr std::int32_t CARRIED = CARRIED_VALUE_TIME;

using Events = std::vector<std::pair<std::int32_t, std::uint8_t>>;

/// An expression processor over input streams whose events the test writes per block.
struct ExpressionRig {
    ExpressionRig(const ProcessorCreatorSingletonBase& creator, std::uint32_t inputs)
        : processor(creator.create({0, std::vector<std::int32_t>(inputs, BOOL_STREAM), {BOOL_STREAM}}))
    {
        for (std::uint32_t i = 0; i < inputs; ++i) {
            // The rig owns the outports through pointers, so the addresses handed to the processor
            // stay valid when the vector grows.
            sources.push_back(createOutport(BOOL_STREAM, 0));
            processor->connectInport(i, sources.back().get());
        }
        context.blockFrames = 256;
    }

    /// Writes each input's events, runs one block and answers the output's events.
    Events run(const std::vector<Events>& inputs)
    {
        // An input left out of the argument would keep its events from the previous run, and there
        // must be no more lists than sources.
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            auto& events = *static_cast<EventOutport&>(*sources[i]).getEvents<BoolEvent>();
            events.clear();
            for (const auto& [time, value] : inputs[i]) {
                events.add(BoolEvent{time, value});
            }
        }
        {
            // Counts around the process function alone, because the rig's own vectors allocate.
            const AllocationCounter counter;
            processor->getProcessFunc()(&context);
            EXPECT_EQ(counter.getCount(), 0u);
        }
        return eventsOf(*processor->getOutport(0));
    }

    static Events eventsOf(Outport& outport)
    {
        const auto& events = *static_cast<EventOutport&>(outport).getEvents<BoolEvent>();
        Events result;
        for (std::uint32_t i = 0; i < events.getCount(); ++i) {
            result.emplace_back(events[i].time, events[i].value);
        }
        return result;
    }

    std::unique_ptr<Processor> processor;
    std::vector<std::unique_ptr<Outport>> sources;
    Context context;
};

template <typename P>
const ProcessorCreatorSingletonBase& creator()
{
    return ProcessorCreatorSingleton<P>::instance();
}

TEST(BoolProcessorsTest, FactoryTypeNames)
{
    // These are mangled names of the Itanium C++ ABI: N and E enclose a nested name and each part
    // follows its length, 6 for engine and 22 for BoolAttributeProcessor. Renaming a class or its
    // namespace changes the string.
    EXPECT_STREQ(creator<BoolAttributeProcessor>().getTypeName(), "N6engine22BoolAttributeProcessorE");
    EXPECT_STREQ(creator<BoolExpressionProcessor>().getTypeName(), "N6engine23BoolExpressionProcessorE");
    EXPECT_STREQ(creator<BoolAndProcessor>().getTypeName(), "N6engine16BoolAndProcessorE");
    EXPECT_STREQ(creator<BoolOrProcessor>().getTypeName(), "N6engine15BoolOrProcessorE");
}

TEST(BoolProcessorsTest, AndProcessorWritesTheChangeAtItsTime)
{
    ExpressionRig rig(creator<BoolAndProcessor>(), 2);
    // Before any block has run, the output already holds a false at time 0, so a consumer finds a
    // value there.
    EXPECT_EQ(ExpressionRig::eventsOf(*rig.processor->getOutport(0)), (Events{{0, 0}}));
    // The first input turns true at 0, but the result stays false until the second follows at 128.
    // A record is written only when the result changes, hence none at 0.
    EXPECT_EQ(rig.run({{{0, 1}}, {{CARRIED, 0}, {128, 1}}}), (Events{{CARRIED, 0}, {128, 1}}));
    // No change in either input: only the carried value.
    EXPECT_EQ(rig.run({{{CARRIED, 1}}, {{CARRIED, 1}}}), (Events{{CARRIED, 1}}));
    EXPECT_EQ(rig.run({{{CARRIED, 1}, {10, 0}, {20, 1}}, {{CARRIED, 1}}}), (Events{{CARRIED, 1}, {10, 0}, {20, 1}}));
}

TEST(BoolProcessorsTest, ChangesAtTheSameTimeAreEvaluatedOnce)
{
    // With a&!b, both inputs rising at 64 go from false to false, and nothing is written. In the
    // second run b falls at 16 and gives true, then a falls and rises at 32, which gives false and
    // true again at the same time.
    ExpressionRig rig(creator<BoolExpressionProcessor>(), 2);
    static_cast<BoolExpressionProcessor&>(*rig.processor).setExpression("a&!b");
    // The rig connected the inputs before there was an expression, so the process function is
    // refreshed once it is set.
    rig.processor->refreshProcessFunc();
    // One step at a time would pass through true between the two changes.
    EXPECT_EQ(rig.run({{{CARRIED, 0}, {64, 1}}, {{CARRIED, 0}, {64, 1}}}), (Events{{CARRIED, 0}}));
    // Two changes of one input at one time are two steps, each evaluated.
    EXPECT_EQ(rig.run({{{CARRIED, 1}, {32, 0}, {32, 1}}, {{CARRIED, 1}, {16, 0}}}),
              (Events{{CARRIED, 0}, {16, 1}, {32, 0}, {32, 1}}));
}

TEST(BoolProcessorsTest, MuteLogicOverFourInputs)
{
    ExpressionRig rig(creator<BoolExpressionProcessor>(), 4);
    static_cast<BoolExpressionProcessor&>(*rig.processor).setExpression("(!b|d)&(a|c)");
    rig.processor->refreshProcessFunc();
    // Inputs take the letters a to d in order. a makes the result true at 0, b without d makes it
    // false at 100, and d restores it at 200. The carried 0 is the result from before the first
    // block.
    EXPECT_EQ(rig.run({{{0, 1}}, {{0, 0}, {100, 1}}, {{0, 0}}, {{0, 0}, {200, 1}}}),
              (Events{{CARRIED, 0}, {0, 1}, {100, 0}, {200, 1}}));
}

TEST(BoolProcessorsTest, RunsOnlyWhileEveryInputIsConnected)
{
    ExpressionRig rig(creator<BoolOrProcessor>(), 2);
    // Connecting the last missing input is enough to get a process function, and disconnecting one
    // removes it at once, without a refresh call from the test.
    EXPECT_FALSE(rig.processor->getProcessFunc().isNull());
    rig.processor->disconnectInport(1);
    EXPECT_TRUE(rig.processor->getProcessFunc().isNull());
    rig.processor->connectInport(1, rig.sources[1].get());
    EXPECT_FALSE(rig.processor->getProcessFunc().isNull());
}

TEST(BoolProcessorsTest, AttributeWritesItsValueOnceThenCarriesItSwitchedOff)
{
    const std::unique_ptr<Processor> attribute(creator<BoolAttributeProcessor>().create({}));
    Outport& output = *attribute->getOutport(0);
    EXPECT_EQ(attribute->getNumInports(), 0u);
    EXPECT_EQ(attribute->getOutport(1), nullptr);
    EXPECT_EQ(ExpressionRig::eventsOf(output), (Events{{0, 0}}));
    attribute->refreshProcessFunc();
    Context context;
    context.blockFrames = 64;

    Arguments message;
    message.addBool(true);
    attribute->handleMessage(BoolAttributeProcessor::SET_VALUE_MESSAGE, &message);
    attribute->getProcessFunc()(&context);
    // The old value is carried in and the new one takes effect at time 0 of the first block after
    // the message.
    EXPECT_EQ(ExpressionRig::eventsOf(output), (Events{{CARRIED, 0}, {0, 1}}));
    attribute->getProcessFunc()(&context);
    EXPECT_EQ(ExpressionRig::eventsOf(output), (Events{{CARRIED, 1}}));
    // The second block left only the carried value in the output. It stays right for later blocks
    // until a message changes it, so the function goes null and the processor need not run.
    EXPECT_TRUE(attribute->getProcessFunc().isNull());

    Arguments off;
    off.addBool(false);
    attribute->handleMessage(BoolAttributeProcessor::SET_VALUE_MESSAGE, &off);
    // The message alone brings the function back. The assertion stops the test before a null
    // function would be called.
    ASSERT_FALSE(attribute->getProcessFunc().isNull());
    attribute->getProcessFunc()(&context);
    EXPECT_EQ(ExpressionRig::eventsOf(output), (Events{{CARRIED, 1}, {0, 0}}));
}

} // namespace

} // namespace engine::tests
