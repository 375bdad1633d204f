/*
 * Checks how an audio destination sums its sources into an output block, and how the hardware
 * nodes map device channels to theirs. The table tests wrap each signal in an outport and a node,
 * insert the nodes or attach a capturing device, run processf with a block context and compare the
 * output buffer frame by frame, together with its constant flag. Other tests send message records
 * that edit the source list, the meter or a switch, then look at the state left behind.
 * Destinations and sources are handed plain pointers, so each test keeps the owners alive while it
 * processes blocks.
 */
#include "engine/routing/AudioDestinationNode.h"

#include "engine/routing/RoutingNodes.h"
#include "engine/routing/tests/RoutingTestSupport.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/model/core/BusMeter.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/graph/Arguments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kst::core::tests {
namespace {

/// A source of the given channel count whose channel c plays scale × (c + 1) + frame, or scale × (c + 1) when
/// constant; 0 channels: an outport that resolves to no buffer. A stopped source, or an entry without a node,
/// never contributes, nor does a source of a bus type the engine does not play.
enum class Entry { PLAYING, STOPPED, NO_NODE, UNSUPPORTED };

struct SourceSpec {
    // Zero makes sourceOutport return the proxy outport, whatever scale and constant say.
    std::uint32_t channels;
    float scale;
    bool constant;
    // Rows that leave this out get a playing source.
    Entry entry = Entry::PLAYING;
};

// One row of the sum table. Its name becomes part of the test's name; the rest sets up the
// destination and tells what a block must hold.
struct SumCase {
    std::string name;
    std::uint32_t destinationChannels;
    std::vector<SourceSpec> sources;
    // Asked once per channel and frame of the output, so a row states its sum as a formula instead
    // of a list of samples.
    std::function<float(std::uint32_t channel, std::uint32_t frame)> expected;
    // Whether the output must carry the constant flag, which is checked apart from the samples: a
    // buffer of equal values without the flag fails a row that sets it.
    bool constant;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SumCase; without it a failing case would be shown as raw bytes.
void PrintTo(const SumCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

std::unique_ptr<engine::AudioOutport> sourceOutport(const SourceSpec& spec)
{
    // The proxy gets no next outport, so the destination meets a source that is there but has
    // nothing to read.
    if (spec.channels == 0) {
        return std::make_unique<engine::ProxyAudioOutport>();
    }
    // The signal function copies the spec, so it doesn't depend on the caller's, which is a
    // temporary in several tests.
    return signalOutport(
        spec.channels,
        [spec](std::uint32_t c, std::uint32_t f) {
            // With scale 10, channel 1 at frame 3 gives 10 × 2 + 3 = 23, or 20 when constant.
            // Channels and frames differ, so a swapped channel or a shifted frame shows up in the
            // sum.
            return spec.scale * static_cast<float>(c + 1) + (spec.constant ? 0.0f : static_cast<float>(f));
        },
        spec.constant);
}

float frameF(std::uint32_t frame)
{
    return static_cast<float>(frame);
}

const std::vector<SumCase>& sumCases()
{
    // The formulas follow from the signal of sourceOutport. A stereo source of scale 1 plays 1 + f
    // and 2 + f, so a mono destination averages it to 1.5 + f. Two stereo sources of scale 1 and
    // 10 add up to 11 × (c + 1) + 2f, the frame number counting once per source. A mono source of
    // scale 8 is added unscaled to both sides. One source that varies by frame is enough to clear
    // the output's constant flag, while a source that is left out has no say in it.
    static const std::vector<SumCase> cases = {
        {"NoSourceIsConstantSilence", 1, {}, [](auto, auto) { return 0.0f; }, true},
        {"MonoAveragesAStereoSource", 1, {{2, 1.0f, false}}, [](auto, auto f) { return 1.5f + frameF(f); }, false},
        {"MonoAddsMonoAndAveragedStereo", 1, {{1, 10.0f, false}, {2, 1.0f, false}},
         [](auto, auto f) { return 10.0f + frameF(f) + 1.5f + frameF(f); }, false},
        {"StereoSumsStereoSources", 2, {{2, 1.0f, false}, {2, 10.0f, false}},
         [](auto c, auto f) { return 11.0f * static_cast<float>(c + 1) + 2.0f * frameF(f); }, false},
        {"StereoTakesAMonoSourceOnBothSides", 2, {{1, 5.0f, false}}, [](auto, auto f) { return 5.0f + frameF(f); },
         false},
        {"ConstantSourcesStayConstant", 2, {{2, 3.0f, true}, {2, 1.0f, true}},
         [](auto c, auto) { return 4.0f * static_cast<float>(c + 1); }, true},
        {"AConstantAndAPerSampleSourceGivePerSample", 2, {{2, 3.0f, true}, {2, 1.0f, false}},
         [](auto c, auto f) { return 4.0f * static_cast<float>(c + 1) + frameF(f); }, false},
        {"ASourceWithoutBufferIsSkipped", 1, {{0, 0.0f, false}, {1, 2.0f, false}},
         [](auto, auto f) { return 2.0f + frameF(f); }, false},
        {"StoppedSourcesAndEntriesWithoutANodeGiveConstantSilence", 2,
         {{2, 1.0f, false, Entry::STOPPED}, {2, 3.0f, false, Entry::NO_NODE}}, [](auto, auto) { return 0.0f; }, true},
        {"StoppedAndUnsupportedSourcesAreLeftOutOfTheSum", 1,
         {{2, 1.0f, false, Entry::STOPPED}, {2, 2.0f, false, Entry::UNSUPPORTED}, {1, 4.0f, true}},
         [](auto, auto) { return 4.0f; }, true},
        {"AMonoSourceOfAStereoBusIsHeardOnBothSides", 2, {{2, 1.0f, false}, {1, 8.0f, false}},
         [](auto c, auto f) { return static_cast<float>(c + 1) + 8.0f + 2.0f * frameF(f); }, false},
    };
    return cases;
}

class AudioDestinationSumTest : public testing::TestWithParam<SumCase> {
};

TEST_P(AudioDestinationSumTest, SumsItsSourcesInto)
{
    const SumCase& sumCase = GetParam();
    AudioDestinationNode destination(nullptr, sumCase.destinationChannels);
    // The destination is given the addresses of the heap nodes, not of the vector's elements, so
    // the vector may grow while sources are being inserted.
    std::vector<TestSource> sources;
    for (const SourceSpec& spec : sumCase.sources) {
        sources.push_back(testSource(sourceOutport(spec)));
        if (spec.entry == Entry::STOPPED) {
            // Stopped before it is inserted, so the destination never sees it playing.
            sources.back().node->stop();
        } else if (spec.entry == Entry::UNSUPPORTED) {
            // A bus of 0 channels stands for the unsupported type. The new node replaces the one
            // testSource made and so has to be given the outport again; its signal would add 3 + f
            // to the mono sum if it were taken, where the row expects a constant 4.
            sources.back().node = std::make_unique<SelectableAudioSourceNode>(nullptr, 0, 0);
            sources.back().node->setAudioOutport(sources.back().outport.get());
        }
        // The index equal to the count appends, which keeps the sources in the row's order. A null
        // node is accepted as an entry too, and the sum has to step over it.
        ASSERT_TRUE(destination.insertSource(destination.getSourceCount(),
                                             spec.entry == Entry::NO_NODE ? nullptr : sources.back().node.get()));
    }
    const engine::Context context = blockContext();
    // The second pass starts from the first one's sum, which must not leak into it.
    for (int pass = 0; pass < 2; ++pass) {
        destination.processf(&context);
        const engine::AudioBuffer& out = *destination.getOutputBuffer();
        // Checked before the samples, as the loops below read that many channels.
        ASSERT_EQ(out.getChannelCount(), static_cast<std::int32_t>(sumCase.destinationChannels));
        // The flag has to be right in both passes: a stale one from the first block would make
        // readers take a varying block for a single value, or the reverse.
        EXPECT_EQ(out.isConstant(), sumCase.constant);
        for (std::uint32_t f = 0; f < FRAMES; ++f) {
            for (std::uint32_t c = 0; c < sumCase.destinationChannels; ++c) {
                // An assertion rather than an expectation, so a wrong sum stops at its first frame
                // and doesn't report the rest of the block.
                ASSERT_FLOAT_EQ(frameValue(out, f, c), sumCase.expected(c, f)) << "frame " << f << " channel " << c;
            }
        }
    }
}

// The row's name is used as it stands, so it must be unique in the table and hold nothing but
// letters, digits and underscores, as GoogleTest demands of parameter names.
INSTANTIATE_TEST_SUITE_P(Cases, AudioDestinationSumTest, testing::ValuesIn(sumCases()),
                         [](const testing::TestParamInfo<SumCase>& info) { return info.param.name; });

/// Message 0 of a source at index.
engine::Arguments* insertion(std::int32_t index, EngineObjectNode* source)
{
    // The caller owns the record: the tests either delete it after the message or hold it in a
    // unique_ptr.
    auto* arguments = new engine::Arguments;
    // The order is the message's layout: index at 0, source at 1. A record that also brings room
    // for a larger list goes on with the capacity at 2 and the block at 3.
    arguments->addInt32(index);
    arguments->addEngineObject(source);
    return arguments;
}

TEST(AudioDestinationNodeTest, TheSourceMessagesEditTheListAndRemovingOrStoppingGivesConstantSilence)
{
    AudioDestinationNode destination(nullptr, 2);
    const TestSource first = testSource(sourceOutport({2, 1.0f, false}));
    const TestSource second = testSource(sourceOutport({2, 7.0f, false}));
    const engine::Context context = blockContext();
    // The record is deleted here, after the handler has returned. The clearing message has no
    // record, and deleting null does nothing.
    const auto send = [&](std::uint32_t id, engine::Arguments* arguments) {
        destination.handleMessage(id, arguments);
        delete arguments;
    };
    send(DestinationIoBusNode::SOURCE_INSERTED_MESSAGE, insertion(0, first.node.get()));
    // Also inserted at 0, which moves the first source to index 1.
    send(DestinationIoBusNode::SOURCE_INSERTED_MESSAGE, insertion(0, second.node.get()));
    // The removal names both the index and the node, and they have to agree: the second source is
    // at 0 by now.
    send(DestinationIoBusNode::SOURCE_REMOVED_MESSAGE, insertion(0, second.node.get()));
    ASSERT_EQ(destination.getSourceCount(), 1u);
    destination.processf(&context);
    // The first source alone gives 1 × 2 + 3 = 5 at channel 1, frame 3. Had the wrong one been
    // removed, it would be 7 × 2 + 3 = 17.
    EXPECT_FLOAT_EQ(frameValue(*destination.getOutputBuffer(), 3, 1), 2.0f + 3.0f) << "the second inserted went";

    // No block is run between the stop and the checks: stopping by itself has to replace the last
    // sum, or readers would go on hearing it.
    destination.stop();
    EXPECT_TRUE(destination.getOutputBuffer()->isConstant());
    EXPECT_FLOAT_EQ(frameValue(*destination.getOutputBuffer(), 0, 1), 0.0f);

    // The second round clears a list that is empty already, which must be as harmless as the
    // first.
    for (int round = 0; round < 2; ++round) {
        send(DestinationIoBusNode::SOURCES_CLEARED_MESSAGE, nullptr);
        destination.processf(&context);
        EXPECT_EQ(destination.getSourceCount(), 0u);
        EXPECT_TRUE(destination.getOutputBuffer()->isConstant());
        EXPECT_FLOAT_EQ(frameValue(*destination.getOutputBuffer(), 0, 0), 0.0f);
    }
}

TEST(AudioDestinationNodeTest, AListPastItsRoomTakesTheRoomItsMessageBringsAndElseRefuses)
{
    AudioDestinationNode destination(nullptr, 1);
    const TestSource source = testSource(constantOutport(1.0f));
    // The room is asked for, not assumed, so the test holds for whatever capacity a new
    // destination starts with.
    const std::size_t room = destination.getSourceCapacity();
    for (std::size_t i = 0; i < room; ++i) {
        // The same node goes in again and again. Duplicates are entries of their own, each taking
        // a place and adding to the sum.
        ASSERT_TRUE(destination.insertSource(i, source.node.get()));
    }
    // This record brings no larger list. It is built before the counter starts, so its own
    // allocations don't count.
    std::unique_ptr<engine::Arguments> crowded(insertion(0, source.node.get()));
    std::size_t allocations = 0;
    {
        // The scope holds just the message, and the count is read before the counter goes, so what
        // GoogleTest allocates in the checks below stays out of it.
        engine::tests::AllocationCounter counter;
        destination.handleMessage(DestinationIoBusNode::SOURCE_INSERTED_MESSAGE, crowded.get());
        allocations = counter.getCount();
    }
    // A full list must not grow by itself, since the audio thread handles the message; the insert
    // is dropped and counted instead.
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(destination.getSourceCount(), room);
    EXPECT_EQ(destination.getRefusedInsertCount(), 1u);

    // As the model sends it: the larger list, which the node fills and swaps for its own.
    std::unique_ptr<engine::Arguments> roomy(insertion(static_cast<std::int32_t>(room), source.node.get()));
    // The new capacity, in entries; the block after it has to hold that many pointers.
    roomy->addInt32(static_cast<std::int32_t>(2 * room));
    roomy->addOwnedBlock(std::malloc(2 * room * sizeof(void*)));
    // Kept to tell after the message whether the record still holds the block it brought or the
    // one it was swapped for.
    void* brought = roomy->getOwnedBlock(3);
    destination.handleMessage(DestinationIoBusNode::SOURCE_INSERTED_MESSAGE, roomy.get());
    EXPECT_EQ(destination.getSourceCount(), room + 1);
    EXPECT_EQ(destination.getSourceCapacity(), 2 * room);
    EXPECT_NE(roomy->getOwnedBlock(3), brought) << "the old list is left to the record";
    const engine::Context context = blockContext();
    destination.processf(&context);
    // Each entry plays a constant 1, so the sum equals the number of entries and shows that the
    // old ones were carried over into the new list.
    EXPECT_FLOAT_EQ(frameValue(*destination.getOutputBuffer(), 0, 0), static_cast<float>(room + 1));
}

TEST(AudioDestinationNodeTest, AnIndexTheListLacksIsAnAssertionAndChangesNothing)
{
    AudioDestinationNode destination(nullptr, 2);
    const TestSource source = testSource(constantOutport(1.0f));
    destination.insertSource(0, source.node.get());
    // Must exist before the messages are sent, as it collects what they report.
    engine::tests::AssertionRecorder assertions;
    // Index 5 in a list of one entry. Insertion and removal read the same index and node, so one
    // record serves both.
    std::unique_ptr<engine::Arguments> past(insertion(5, source.node.get()));
    destination.handleMessage(DestinationIoBusNode::SOURCE_INSERTED_MESSAGE, past.get());
    destination.handleMessage(DestinationIoBusNode::SOURCE_REMOVED_MESSAGE, past.get());
    // Neither message took effect: an insert would have made it 2, a removal 0.
    EXPECT_EQ(destination.getSourceCount(), 1u);
    EXPECT_NE(assertions.lines().find("past the end"), std::string::npos);
}

TEST(AudioDestinationNodeTest, ABusTypeThatIsNeitherMonoNorStereoStaysAConstantZero)
{
    // A bus type of 0 channels. The source and the routing below are valid, which leaves the bus
    // type as the reason for the silence.
    EngineHardwareAudioDestinationNode destination(nullptr, 0);
    const TestSource source = testSource(sourceOutport({2, 1.0f, false}));
    destination.insertSource(0, source.node.get());
    const std::uint8_t routing[] = {0, 1};
    destination.setChannelRouting(routing, 2);
    const engine::Context context = blockContext();
    destination.processf(&context);
    EXPECT_FALSE(destination.isActive()) << "neither summed nor written";
    EXPECT_EQ(destination.getOutputChannelCount(), 0u);
    EXPECT_TRUE(destination.getOutputBuffer()->isConstant());
    // Channel 0 can be read although the node reports no output channels: the buffer stays a valid
    // constant zero for whoever reads it.
    EXPECT_FLOAT_EQ(frameValue(*destination.getOutputBuffer(), 0, 0), 0.0f);
}

TEST(AudioDestinationNodeTest, OnlyTheFirstBusOfEachKindThatIsNeitherMonoNorStereoIsReported)
{
    // A process of its own, whose first such buses these are: the report is once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, and its exit code carries the result back, as
    // nothing else it computes reaches this one. Of the five nodes built there, two destinations
    // and two hardware sources have a bus type that is neither mono nor stereo, yet two lines are
    // expected: one per kind.
    EXPECT_EXIT(
        {
            ::testing::internal::CaptureStderr();
            {
                const EngineHardwareAudioDestinationNode first(nullptr, 0);
                const AudioDestinationNode second(nullptr, 5);
                const AudioDestinationNode played(nullptr, 2);
                const EngineHardwareAudioSourceNode source(nullptr, 0);
                const EngineHardwareAudioSourceNode another(nullptr, 4);
            }
            const std::string lines = ::testing::internal::GetCapturedStderr();
            const auto count = [&lines](const std::string& text) {
                std::size_t found = 0;
                // Each search starts one character after the last hit, so the loop moves on and
                // ends at npos. Counting the line breaks as well catches a third report with any
                // other wording.
                for (std::size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) {
                    ++found;
                }
                return found;
            };
            const bool once = count("Error: the bus type of an audio destination") == 1 &&
                              count("Error: the bus type of an audio hardware source") == 1 &&
                              count("\n") == 2;
            std::fputs(lines.c_str(), stderr);
            std::exit(once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AudioDestinationNodeTest, AMeterFromTheFrontEndTakesTheOldOnesPlaceAndItsInput)
{
    AudioDestinationNode destination(nullptr, 2);
    // The old meter stays its object's: the destination never deletes it.
    const std::unique_ptr<VuMeterNode> old(new VuMeterNode(nullptr, nullptr, 2));
    auto* replacement = new VuMeterNode(nullptr, nullptr, 2);
    // The old meter is set first, so the second message meets a destination that already has one.
    for (VuMeterNode* meter : {old.get(), replacement}) {
        engine::Arguments arguments;
        arguments.addEngineObject(meter);
        destination.handleMessage(METER_NODE_MESSAGE, &arguments);
        EXPECT_EQ(destination.getMeter(), meter);
        // The link goes both ways: the meter has to know the destination whose signal it shows.
        EXPECT_EQ(meter->getOwner(), &destination);
    }
}

// The hardware source: which device input channels reach its stereo output.
struct InputCase {
    std::string name;
    // With 1, the first routing entry alone is read and feeds both sides; with 2, the entries are
    // left and right.
    std::uint32_t busChannels;
    // Device input channels, in bus order. An entry the device doesn't have is passed over.
    std::vector<std::uint8_t> routing;
    std::int32_t left;   // -1: silence
    std::int32_t right;
};

void PrintTo(const InputCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class HardwareSourceTest : public testing::TestWithParam<InputCase> {
};

TEST_P(HardwareSourceTest, CopiesItsDeviceInputs)
{
    const InputCase& inputCase = GetParam();
    // Four inputs, so 0 to 3 are valid and the 4 in the table is the first one outside. Declared
    // before the source, the device outlives it.
    const base::core::SmartPtr<CapturingIoDevice> device(new CapturingIoDevice(4, 2));
    EngineHardwareAudioSourceNode source(nullptr, inputCase.busChannels);
    source.setDevice(device.get());
    // An empty routing has to be accepted as well: it is a valid state that gives silence, not an
    // error.
    ASSERT_TRUE(source.setChannelRouting(inputCase.routing.data(), inputCase.routing.size()));
    const engine::Context context = blockContext();
    source.processf(&context);
    const engine::AudioBuffer& out = *source.getOutputBuffer();
    // Two channels even for a mono bus, as the source plays its one input on both sides.
    ASSERT_EQ(out.getChannelCount(), 2);
    // Looking at the left side is enough, since the table has both sides silent or neither.
    EXPECT_EQ(out.isConstant(), inputCase.left < 0);
    for (std::uint32_t f = 0; f < FRAMES; ++f) {
        const auto expected = [f](std::int32_t channel) { return channel < 0 ? 0.0f : inputSignal(channel, f); };
        ASSERT_FLOAT_EQ(frameValue(out, f, 0), expected(inputCase.left)) << f;
        ASSERT_FLOAT_EQ(frameValue(out, f, 1), expected(inputCase.right)) << f;
    }
    if (inputCase.left >= 0) {
        // The device has to be read at the block's own offset, or the source would play another
        // part of the device's buffer. A silent case is left out, as it has no input to read.
        EXPECT_EQ(device->getLastReadOffset(), OFFSET);
    }
}

// The first row, {2, 1}, crosses the inputs, so left and right can't be mixed up unnoticed. In {3,
// 99} the device lacks 99 and both sides play input 3; in {99, 0} the second entry steps in for
// the first.
INSTANTIATE_TEST_SUITE_P(Cases, HardwareSourceTest,
                         testing::Values(InputCase{"StereoPair", 2, {2, 1}, 2, 1},
                                         InputCase{"StereoWithOneChannelOutsideReadsTheOtherOnBoth", 2, {3, 99}, 3, 3},
                                         InputCase{"StereoWithTheFirstOutsideReadsTheSecondOnBoth", 2, {99, 0}, 0, 0},
                                         InputCase{"MonoReadsItsChannelOnBothSides", 1, {0, 3}, 0, 0},
                                         InputCase{"NoValidChannelIsSilent", 2, {4, 200}, -1, -1},
                                         InputCase{"AnEmptyRoutingIsSilent", 2, {}, -1, -1}),
                         [](const testing::TestParamInfo<InputCase>& info) { return info.param.name; });

TEST(HardwareSourceTest, IsSilentWithoutADeviceOrOnceItsAudioThreadDied)
{
    EngineHardwareAudioSourceNode source(nullptr, 2);
    const std::uint8_t routing[] = {0, 1};
    source.setChannelRouting(routing, 2);
    const engine::Context context = blockContext();
    source.processf(&context);
    EXPECT_TRUE(source.getOutputBuffer()->isConstant());

    const base::core::SmartPtr<CapturingIoDevice> device(new CapturingIoDevice(2, 2));
    // The device comes after the routing here, the reverse of the test above; the routing set
    // earlier has to hold for it.
    source.setDevice(device.get());
    source.processf(&context);
    // Proves that the source was playing, so the silence checked below comes from the device's
    // death.
    ASSERT_FALSE(source.getOutputBuffer()->isConstant());
    device->die();
    source.processf(&context);
    device->stop();
    EXPECT_TRUE(source.getOutputBuffer()->isConstant());
    EXPECT_FLOAT_EQ(frameValue(*source.getOutputBuffer(), 5, 1), 0.0f);
}

TEST(HardwareRoutingTest, ARoutingOfMoreThanEightChannelsIsRefusedAndTheOldOneKept)
{
    EngineHardwareAudioDestinationNode destination(nullptr);
    // Nine entries, one more than a routing can hold.
    const std::uint8_t routing[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(destination.setChannelRouting(routing, 2));
    EXPECT_FALSE(destination.setChannelRouting(routing, 9));
    EXPECT_EQ(destination.getChannelCount(), 2u);
    // The refusal is complete: entry 1 is still the 2 of the first routing, and the count isn't
    // cut to eight.
    EXPECT_EQ(destination.getDeviceChannels()[1], 2);
    // Eight is the largest routing that is accepted.
    EXPECT_TRUE(destination.setChannelRouting(routing, 8));
    EXPECT_EQ(destination.getChannelCount(), 8u);
}

TEST(HardwareRoutingTest, MessagesSetTheSwitches)
{
    EngineHardwareAudioDestinationNode destination(nullptr);
    MonitoringRouterNode router(nullptr, nullptr, nullptr);
    // One record serves all three messages, as each reads a single boolean and leaves the record
    // as it was.
    engine::Arguments on;
    on.addBool(true);
    destination.handleMessage(EngineHardwareAudioDestinationNode::CUE_AND_PREVIEW_MESSAGE, &on);
    router.handleMessage(MonitoringRouterNode::MONO_PREVIEW_MESSAGE, &on);
    EXPECT_TRUE(destination.isUsedForCueAndPreview());
    EXPECT_TRUE(router.isMonoPreview());
    // Checked before its own message is sent, to show that the two switches of the router are
    // independent.
    EXPECT_FALSE(router.isSoloAsCue());
    router.handleMessage(MonitoringRouterNode::SOLO_AS_CUE_MESSAGE, &on);
    EXPECT_TRUE(router.isSoloAsCue());
}

} // namespace
} // namespace kst::core::tests
