// The constant atoms' processors: the constant as the nearest float, the value processor's one block after
// creation and after each change, the boolean and integer streams' event at frame 0, carried value and sleep,
// only the last of two changes, and a constant input kept constant by add and multiply.
#include "engine/atoms/ConstantAtomProcessors.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::tests::ProcessorHarness;

// Blocks are 256 frames long, and a recording made before the first run puts frame 0 of block n at
// index n × 256, so out.at(3 * 256, 0) reads the start of the fourth block.
constexpr engine::tests::TestSetup SETUP{48000.0, 256, 0};
constexpr std::int32_t STEREO = 1;

/// An owner that counts how often a child asks it to choose again.
class CountingOwner final : public engine::Processable {
public:
    void updateProcessFunc(Processable*) override { ++updates; }
    int updates = 0;
};

// The creator hands back a new processor that the unique_ptr then owns. The downcast is unchecked
// and rests on the singleton being the one for the same P.
template <class P>
std::unique_ptr<P> make(const engine::ProcessorPortLayout& layout)
{
    return std::unique_ptr<P>(static_cast<P*>(engine::ProcessorCreatorSingleton<P>::instance().create(layout)));
}

// Sends message 0 with the argument type picked from T at compile time: bool and int32 go as
// themselves and anything else as a double. Integer values are therefore spelled std::int32_t{...}
// at the call, so that the type is plain there. The arguments live on the stack and last just for
// the call.
template <class T>
void send(engine::Processor& processor, T value)
{
    engine::Arguments arguments;
    if constexpr (std::is_same_v<T, bool>) {
        arguments.addBool(value);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        arguments.addInt32(value);
    } else {
        arguments.addDouble(value);
    }
    processor.handleMessage(0, &arguments);
}

/// Runs one block of whatever the processor chose; answers whether something ran.
bool runBlock(ProcessorHarness& harness, engine::Processor& processor)
{
    // The choice has to be read before the run, because a processor may go to sleep during the
    // block and clear its function. The harness is run either way, so the recording advances by a
    // block even when nothing was chosen.
    const bool chosen = !processor.getProcessFunc().isNull();
    harness.run(processor, SETUP.blockFrames);
    return chosen;
}

// The owner's count tells the two causes apart: it reaches 1 when the processor falls asleep
// within its first block, and 2 as soon as the message arrives, before another block has run.
TEST(ConstantAtomProcessorsTest, ValueProcessorRunsOneBlockAfterCreationAndAfterEachChange)
{
    ProcessorHarness harness(SETUP);
    auto value = make<ConstantValueProcessor>({0, {}, {STEREO}});
    // The constant is set before the owner is attached, so this change does not show in the
    // owner's count.
    value->setConstant(static_cast<float>(0.1));
    CountingOwner owner;
    value->setOwner(&owner);
    const engine::tests::Recording& out = harness.record(*value->getOutport(0), 2);
    EXPECT_TRUE(runBlock(harness, *value));
    EXPECT_EQ(out.at(0, 1), 0.1f) << "the float nearest 0.1";
    EXPECT_TRUE(out.constantBlocks[0]);
    EXPECT_EQ(owner.updates, 1) << "it told its owner it sleeps";
    EXPECT_FALSE(runBlock(harness, *value));
    EXPECT_EQ(out.at(256, 0), 0.1f) << "the buffer keeps the constant while it sleeps";

    // -2.5 is exact in a float, so the comparison below can be an exact one although the message
    // carries a double.
    send(*value, -2.5);
    EXPECT_EQ(owner.updates, 2);
    EXPECT_TRUE(runBlock(harness, *value));
    EXPECT_FALSE(runBlock(harness, *value));
    // Index 768 lies in the block where nothing ran, so this reads the value left behind by the
    // block before it.
    EXPECT_EQ(out.at(3 * 256, 0), -2.5f);
    EXPECT_EQ(harness.getProcessAllocations(), 0u);
}

// Each value takes two blocks: the first holds the new event at frame 0, the second collapses the
// buffer to one carried record and puts the processor to sleep. Here false goes through both, then
// true does the same with the old false carried in front of it.
TEST(ConstantAtomProcessorsTest, BooleanStreamCarriesAChangeAtFrameZeroThenAsTheValueBeforeThenSleeps)
{
    ProcessorHarness harness(SETUP);
    auto boolean = make<ConstantBooleanValueAtomProcessor>({0, {}, {engine::BOOL_EVENT_PORT_CODE}});
    boolean->setValue(false);
    CountingOwner owner;
    boolean->setOwner(&owner);
    // A reference to the outport's own buffer, so each call of held() sees what the latest block
    // left there.
    const auto& events = *static_cast<engine::EventOutport*>(boolean->getOutport(0))->getEvents<engine::BoolEvent>();
    // Copies the records into plain pairs of time and value, which can be compared whole with the
    // expected list.
    const auto held = [&events] {
        std::vector<std::pair<std::int32_t, int>> all;
        for (std::uint32_t k = 0; k < events.getCount(); ++k) {
            all.emplace_back(events[k].time, events[k].value);
        }
        return all;
    };
    using Held = std::vector<std::pair<std::int32_t, int>>;
    EXPECT_EQ(held(), Held{}) << "empty until the first block";
    EXPECT_TRUE(runBlock(harness, *boolean));
    EXPECT_EQ(held(), (Held{{0, 0}}));
    EXPECT_TRUE(runBlock(harness, *boolean));
    EXPECT_EQ(held(), (Held{{engine::CARRIED_VALUE_TIME, 0}})) << "collapsed, then asleep";
    EXPECT_FALSE(runBlock(harness, *boolean));

    send(*boolean, true);
    EXPECT_TRUE(runBlock(harness, *boolean));
    EXPECT_EQ(held(), (Held{{engine::CARRIED_VALUE_TIME, 0}, {0, 1}}));
    EXPECT_TRUE(runBlock(harness, *boolean));
    EXPECT_EQ(held(), (Held{{engine::CARRIED_VALUE_TIME, 1}}));
    EXPECT_FALSE(runBlock(harness, *boolean));
    EXPECT_EQ(harness.getProcessAllocations(), 0u);
}

TEST(ConstantAtomProcessorsTest, IntegerStreamEmitsOnlyTheLastOfTwoChanges)
{
    ProcessorHarness harness(SETUP);
    auto integer = make<ConstantIntegerValueAtomProcessor>({0, {}, {engine::INT_VALUE_PORT_CODE}});
    integer->setValue(7);
    CountingOwner owner;
    integer->setOwner(&owner);
    // Two blocks emit the 7 and collapse it; the third finds the processor asleep, which the
    // assertion after the loop relies on.
    for (int block = 0; block < 3; ++block) {
        runBlock(harness, *integer);
    }
    ASSERT_TRUE(integer->getProcessFunc().isNull());
    // Both messages arrive before the next block, so -3 is overwritten unseen: the block holds the
    // carried 7 and then 12 at frame 0.
    send(*integer, std::int32_t{-3});
    send(*integer, std::int32_t{12});
    EXPECT_TRUE(runBlock(harness, *integer));
    const auto& events = *static_cast<engine::EventOutport*>(integer->getOutport(0))->getEvents<engine::IntEvent>();
    ASSERT_EQ(events.getCount(), 2u);
    EXPECT_EQ(events[0].value, 7);
    EXPECT_EQ(events[1].time, 0);
    EXPECT_EQ(events[1].value, 12);
    // A message of another id changes nothing.
    engine::Arguments other;
    other.addInt32(99);
    integer->handleMessage(1, &other);
    EXPECT_EQ(integer->getValue(), 12);
}

TEST(ConstantAtomProcessorsTest, AddAndMultiplyKeepAConstantInputConstant)
{
    for (const bool multiply : {false, true}) {
        SCOPED_TRACE(multiply ? "multiply" : "add");
        ProcessorHarness harness(SETUP);
        std::unique_ptr<engine::Processor> processor;
        if (multiply) {
            auto made = make<ConstantMultiplyProcessor>({0, {STEREO}, {STEREO}});
            made->setConstant(2.0f);
            processor = std::move(made);
        } else {
            auto made = make<ConstantAddProcessor>({0, {STEREO}, {STEREO}});
            made->setConstant(2.0f);
            processor = std::move(made);
        }
        // The process function is refreshed once the input is connected and before the first run,
        // so that the choice is made with the input in place.
        processor->connectInport(0, &harness.addConstantSource({0.25f, -1.0f}));
        processor->refreshProcessFunc();
        const engine::tests::Recording& out = harness.record(*processor->getOutport(0), 2);
        harness.run(*processor, 512);
        EXPECT_TRUE(out.constantBlocks[0]);
        // Frame 300 lies past the first block, so the result has to hold there too. With the
        // constant 2, the inputs 0.25 and -1 become 0.5 and -2 when multiplied, 2.25 and 1 when
        // added.
        EXPECT_EQ(out.at(300, 0), multiply ? 0.5f : 2.25f);
        EXPECT_EQ(out.at(300, 1), multiply ? -2.0f : 1.0f);
        // Message 0 changes the constant; they never sleep.
        send(*processor, 3.0);
        harness.run(*processor, 256);
        // Frame 600 falls in the 256 frames run after the message: 0.25 × 3 = 0.75, or 0.25 + 3 =
        // 3.25.
        EXPECT_EQ(out.at(600, 0), multiply ? 0.75f : 3.25f);
        EXPECT_FALSE(processor->getProcessFunc().isNull());
    }
    // A mono input into a stereo output: the shapes differ, so the output is silent rather than read past it.
    ProcessorHarness harness(SETUP);
    auto add = make<ConstantAddProcessor>({0, {0}, {STEREO}});
    add->setConstant(1.0f);
    add->connectInport(0, &harness.addAudioSource(1, std::vector<float>(256, 0.5f)));
    add->refreshProcessFunc();
    const engine::tests::Recording& out = harness.record(*add->getOutport(0), 2);
    harness.run(*add, 256);
    // Adding would have given 0.5 + 1 = 1.5, so the 0 shows that the input was not used at all.
    EXPECT_EQ(out.at(10, 0), 0.0f);
}

} // namespace
} // namespace kst::common_atoms
