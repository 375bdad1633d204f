/*
 * Runs destination nodes into a device that records its calls, then compares what each device
 * channel received with values worked out by formula. The routing cases go through a small
 * harness: sources feed the destinations, the destinations are processed, and one write sends them
 * to the device. The cue cases instead write a single destination together with cue and preview
 * nodes and control buffers for the mix and level. Further tests cover a dead device, the mono
 * switch of the monitoring router, and heap use in a repeated block. Throughout, nodes must be
 * processed before the write, because the write works from what they hold for that block.
 */
#include "engine/routing/HardwareOutputs.h"

#include "engine/routing/RoutingNodes.h"
#include "engine/routing/tests/RoutingTestSupport.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kst::core::tests {
namespace {

/// Channel c of destination d plays 1000 × (d + 1) + 100 × (c + 1) + frame: every sum of them is exact.
float destinationSignal(std::size_t destination, std::uint32_t channel, std::uint32_t frame)
{
    // Destination 0's channel 1 at frame 5 gives 1000 + 200 + 5 = 1205, and destination 1's
    // channel 0 gives 2105. These are small whole numbers, which a float holds exactly, so a sum
    // such as 3310 does not depend on the order of adding.
    return 1000.0f * static_cast<float>(destination + 1) + 100.0f * static_cast<float>(channel + 1) +
           static_cast<float>(frame);
}

struct DestinationSpec {
    // Entry c is the device channel that destination channel c goes to. The list may be shorter
    // than channels, name a channel twice, name one the device lacks, or be empty.
    std::vector<std::uint8_t> routing;
    std::uint32_t channels = 2;
};

/// The project's hardware destinations with their sources, and the outputs that write them.
class Outputs {
public:
    Outputs(std::int32_t deviceOutputs, const std::vector<DestinationSpec>& specs)
        : mDevice(new CapturingIoDevice(2, deviceOutputs))
    {
        // Comes before the first write, with the same channel count as the device.
        mOutputs.prepare(static_cast<std::uint32_t>(deviceOutputs), 1024);
        for (std::size_t d = 0; d < specs.size(); ++d) {
            auto* node = new EngineHardwareAudioDestinationNode(nullptr, specs[d].channels);
            node->setChannelRouting(specs[d].routing.data(), specs[d].routing.size());
            // The key is the index in specs, so destination(d), the routing of specs[d] and the
            // signal numbered d all belong together.
            mDestinations.insert(node, d);
            // The lambda copies d, because it is called during later blocks, when the loop
            // variable is gone.
            mSources.push_back(testSource(signalOutport(specs[d].channels, [d](std::uint32_t c, std::uint32_t f) {
                return destinationSignal(d, c, f);
            })));
            // The destination gets a plain pointer; mSources keeps the source node. Growth of the
            // vector moves the holder, not the node it points to.
            node->insertSource(0, mSources.back().node.get());
        }
    }

    EngineHardwareAudioDestinationNode& destination(std::size_t index) const
    {
        return static_cast<EngineHardwareAudioDestinationNode&>(*mDestinations.at(index));
    }
    CapturingIoDevice& device() const { return *mDevice; }

    /// Steps 16 and 17 of a block: the destinations sum, then reach the device.
    void runBlock(const HardwareOutputs::Monitoring& monitoring = {})
    {
        // Every destination is processed before the write, since a device channel shared by two of
        // them needs both signals of the same block.
        for (std::size_t d = 0; d < mDestinations.size(); ++d) {
            destination(d).processf(&mContext);
        }
        mOutputs.write(mContext, *mDevice, mDestinations, monitoring);
    }

private:
    const engine::Context mContext = blockContext();
    const base::core::SmartPtr<CapturingIoDevice> mDevice;
    HardwareOutputs mOutputs;
    std::vector<TestSource> mSources;
    // Declared after mSources and therefore destroyed before it, so the sources are still there
    // while the destinations go.
    NodeChildContainer<EngineObjectNode> mDestinations;
};

// Where each destination channel lands on the device, and in how many calls.
struct Contribution {
    // The pair is the argument list of destinationSignal: {1, 0} stands for channel 0 of the
    // second destination, 2100 + frame.
    std::size_t destination;
    std::uint32_t channel;
};

// One routing setup seen from two sides: calls fixes how the device calls are grouped and ordered,
// heard fixes the sample values. A channel missing from heard must not be written at all, so
// leaving one out is itself an expectation.
struct RoutingCase {
    std::string name;
    std::int32_t deviceOutputs;
    std::vector<DestinationSpec> destinations;
    /// The channel lists of the device calls, in order.
    std::vector<std::vector<std::int32_t>> calls;
    /// What each written device channel carries; every other channel is never written.
    std::vector<std::pair<std::int32_t, std::vector<Contribution>>> heard;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages, so
// it has to stay in the namespace of RoutingCase.
void PrintTo(const RoutingCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class HardwareOutputsRoutingTest : public testing::TestWithParam<RoutingCase> {
};

TEST_P(HardwareOutputsRoutingTest, WritesEachDeviceChannelOnce)
{
    const RoutingCase& routingCase = GetParam();
    Outputs outputs(routingCase.deviceOutputs, routingCase.destinations);
    outputs.runBlock();
    const CapturingIoDevice& device = outputs.device();
    // An assertion that ends the test, because the loop below indexes the writes by the expected
    // call number.
    ASSERT_EQ(device.getWrites().size(), routingCase.calls.size());
    for (std::size_t i = 0; i < routingCase.calls.size(); ++i) {
        EXPECT_EQ(device.getWrites()[i].channelList(), routingCase.calls[i]) << "call " << i;
        EXPECT_EQ(device.getWrites()[i].frames, FRAMES);
        EXPECT_EQ(device.getWrites()[i].frameOffset, OFFSET);
    }
    // Starts with every device channel marked unwritten; the loop over heard flips the ones it
    // checks, and the last loop demands zero writes on the rest.
    std::vector<bool> expectedWritten(static_cast<std::size_t>(routingCase.deviceOutputs), false);
    for (const auto& [channel, contributions] : routingCase.heard) {
        expectedWritten[static_cast<std::size_t>(channel)] = true;
        // One write even where two destinations meet: the mixing has to happen before the device
        // call, as a second call on the channel would count as 2 here.
        ASSERT_EQ(device.writesOf(channel), 1) << "channel " << channel;
        for (std::uint32_t f = 0; f < FRAMES; ++f) {
            // Adds up the contributions per frame. For a device channel fed by {0, 1} and {1, 0},
            // frame 0 expects 1200 + 2100 = 3300 and frame 1 expects 3302.
            float expected = 0.0f;
            for (const Contribution& contribution : contributions) {
                expected += destinationSignal(contribution.destination, contribution.channel, f);
            }
            ASSERT_FLOAT_EQ(device.heard(static_cast<std::size_t>(channel))[f], expected)
                << "channel " << channel << " frame " << f;
        }
    }
    for (std::int32_t channel = 0; channel < routingCase.deviceOutputs; ++channel) {
        if (!expectedWritten[static_cast<std::size_t>(channel)]) {
            EXPECT_EQ(device.writesOf(channel), 0) << "channel " << channel;
        }
    }
}

// In the shared case, destination 0 goes to channels 0 and 1 and destination 1 to channels 1 and
// 2. Channels 0 and 2 have one user and are written first, each in its own call; channel 1 follows
// once both parts are summed. With the routing {2, 2}, both channels of one destination land on
// channel 2, giving 1100 + 1200 = 2300 at frame 0. The name of each case becomes part of the test
// name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareOutputsRoutingTest,
    testing::Values(
        RoutingCase{"DestinationsAloneOnTheirChannelsAreWrittenInOneCallEach", 4, {{{0, 1}}, {{2, 3}}},
                    {{0, 1}, {2, 3}}, {{0, {{0, 0}}}, {1, {{0, 1}}}, {2, {{1, 0}}}, {3, {{1, 1}}}}},
        RoutingCase{"ASharedChannelIsSummedBeforeTheDeviceGetsIt", 4, {{{0, 1}}, {{1, 2}}}, {{0}, {2}, {1}},
                    {{0, {{0, 0}}}, {1, {{0, 1}, {1, 0}}}, {2, {{1, 1}}}}},
        RoutingCase{"AChannelOutsideTheDeviceIsSkipped", 4, {{{1, 9}}}, {{1}}, {{1, {{0, 0}}}}},
        RoutingCase{"AChannelNamedTwiceCarriesBoth", 4, {{{2, 2}}}, {{2}}, {{2, {{0, 0}, {0, 1}}}}},
        RoutingCase{"AMonoDestination", 2, {{{1}, 1}}, {{1}}, {{1, {{0, 0}}}}},
        RoutingCase{"ARoutingShorterThanTheOutputWritesWhatItNames", 2, {{{1}, 2}}, {{1}}, {{1, {{0, 0}}}}},
        RoutingCase{"ADestinationWithoutRoutingWritesNothing", 2, {{{}, 2}}, {}, {}}),
    [](const testing::TestParamInfo<RoutingCase>& info) { return info.param.name; });

TEST(HardwareOutputsTest, NothingReachesADeviceWhoseAudioThreadDied)
{
    Outputs outputs(4, {{{0, 1}}, {{1, 2}}});
    // The device dies before the block runs, so both the channels with a single destination and
    // the shared channel 1 are attempted on a dead device.
    outputs.device().die();
    outputs.runBlock();
    outputs.device().stop();
    EXPECT_TRUE(outputs.device().getWrites().empty());
}

// The cue and preview signals mixed into one destination that a two-channel device plays.
struct Signal {
    std::uint32_t channels;
    std::function<float(std::uint32_t channel, std::uint32_t frame)> value;
    // Handed to signalOutport with the value function. When it is set, the function must give the
    // same result for every frame of a channel.
    bool constant = false;
};

// The optional members choose what is connected: an empty signal leaves its node without a source,
// and an empty cueMix or cueLevel becomes a null buffer in the monitoring struct.
struct CueCase {
    std::string name;
    std::uint32_t destinationChannels;
    bool usedForCueAndPreview;
    std::optional<Signal> main;
    std::optional<Signal> cue;
    std::optional<Signal> preview;
    std::optional<float> cueMix;
    std::optional<float> cueLevel;
    // Device channel c equals destination channel c here, because the test routes channel 0 to 0
    // and 1 to 1.
    std::function<float(std::uint32_t channel, std::uint32_t frame)> expected;
    // Whether the device call itself must be flagged constant, not just carry equal samples.
    bool constant = false;
};

void PrintTo(const CueCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

// Rises by 1 per frame, so a sample taken from the wrong frame changes the result: ramp(10, 3) is
// 13.
float ramp(float base, std::uint32_t frame)
{
    return base + static_cast<float>(frame);
}

const std::vector<CueCase>& cueCases()
{
    // Channel 0 starts at scale and channel 1 at twice that, so swapped or merged channels show
    // up. stereo(10) at frame 3 gives 13 and 23.
    const auto stereo = [](float scale) {
        return Signal{2, [scale](std::uint32_t c, std::uint32_t f) { return ramp(scale * static_cast<float>(c + 1), f); }};
    };
    const auto mono = [](float base) { return Signal{1, [base](std::uint32_t, std::uint32_t f) { return ramp(base, f); }}; };
    const auto constantStereo = [](float scale) {
        return Signal{2, [scale](std::uint32_t c, std::uint32_t) { return scale * static_cast<float>(c + 1); }, true};
    };
    // In the first case main and cue are both x, so half of each makes x and the crossfade factor
    // makes 1.25x. In the averaging case the channels 10 + f and 20 + f have the mean 15 + f,
    // which the level then halves. In the preview case no cue is connected, and the main signal
    // passes at full strength although the mix is 0.5. In the constant case channel 0 gives 1.25 ×
    // (0.5 + 4) + 2 = 7.625 and channel 1 gives 13.25.
    static const std::vector<CueCase> cases = {
        {"CueMixHalfWithEqualMainAndCueGivesOneAndAQuarterOfTheSignal", 2, true, stereo(10.0f), stereo(10.0f),
         std::nullopt, 0.5f, 1.0f,
         [](std::uint32_t c, std::uint32_t f) { return 1.25f * ramp(10.0f * static_cast<float>(c + 1), f); }},
        {"AStereoCueIntoAMonoOutputIsAveragedBeforeTheCueLevel", 1, true, std::nullopt, stereo(10.0f), std::nullopt,
         1.0f, 0.5f, [](std::uint32_t, std::uint32_t f) { return 0.5f * ramp(15.0f, f); }},
        {"ThePreviewIsAddedAtTheCueLevel", 2, true, stereo(10.0f), std::nullopt, mono(3.0f), 0.5f, 2.0f,
         [](std::uint32_t c, std::uint32_t f) { return ramp(10.0f * static_cast<float>(c + 1), f) + 2.0f * ramp(3.0f, f); }},
        {"AMonoCueIsWidenedIntoAStereoOutput", 2, true, std::nullopt, mono(7.0f), std::nullopt, 1.0f, 1.0f,
         [](std::uint32_t, std::uint32_t f) { return ramp(7.0f, f); }},
        {"WithoutACueMixTheOutputKeepsItsOwnSignal", 2, true, stereo(10.0f), stereo(30.0f), std::nullopt,
         std::nullopt, 1.0f, [](std::uint32_t c, std::uint32_t f) { return ramp(10.0f * static_cast<float>(c + 1), f); }},
        {"AnOutputNotUsedForCueAndPreviewKeepsItsOwnSignal", 2, false, stereo(10.0f), stereo(30.0f), mono(3.0f), 1.0f,
         1.0f, [](std::uint32_t c, std::uint32_t f) { return ramp(10.0f * static_cast<float>(c + 1), f); }},
        {"ConstantSignalsStayConstant", 2, true, constantStereo(1.0f), constantStereo(4.0f),
         Signal{1, [](std::uint32_t, std::uint32_t) { return 1.0f; }, true}, 0.5f, 2.0f,
         // cue 8 (c + 1) at the level; crossfade 1.25 × (0.5 × (c + 1) + 0.5 × 8 (c + 1)); preview 1 × 2.
         [](std::uint32_t c, std::uint32_t) { return 1.25f * 4.5f * static_cast<float>(c + 1) + 2.0f; }, true},
    };
    return cases;
}

class HardwareOutputsCueTest : public testing::TestWithParam<CueCase> {
};

TEST_P(HardwareOutputsCueTest, MixesTheCueAndPreviewIntoTheOutput)
{
    const CueCase& cueCase = GetParam();
    const base::core::SmartPtr<CapturingIoDevice> device(new CapturingIoDevice(2, 2));
    HardwareOutputs outputs;
    outputs.prepare(2, 1024);
    // Declared before the nodes that read from these sources, so it is destroyed after them.
    std::vector<TestSource> sources;
    const engine::Context context = blockContext();
    // Connects a source only if the case has a signal, but processes the node either way, so a
    // node without input also goes through this block before the write.
    const auto fed = [&](AudioDestinationNode& node, const std::optional<Signal>& signal) {
        if (signal) {
            sources.push_back(testSource(signalOutport(signal->channels, signal->value, signal->constant)));
            node.insertSource(0, sources.back().node.get());
        }
        node.processf(&context);
    };
    EngineHardwareAudioDestinationNode destination(nullptr, cueCase.destinationChannels,
                                                   cueCase.usedForCueAndPreview);
    const std::uint8_t routing[] = {0, 1};
    // The count passed is the destination's channel number, so a mono destination takes only the
    // first entry and plays on device channel 0.
    destination.setChannelRouting(routing, cueCase.destinationChannels);
    MonitoringAudioDestinationNode cue(nullptr, 2);
    MonitoringAudioDestinationNode preview(nullptr, 2);
    fed(destination, cueCase.main);
    fed(cue, cueCase.cue);
    fed(preview, cueCase.preview);
    const auto mix = constantOutport(cueCase.cueMix.value_or(0.0f));
    const auto level = constantOutport(cueCase.cueLevel.value_or(1.0f));
    // Both outports exist in every case, but a missing value passes null instead of their buffer,
    // so the fallbacks 0 and 1 are not handed to the write.
    const HardwareOutputs::Monitoring monitoring{&cue, &preview, cueCase.cueMix ? mix->getBuffer() : nullptr,
                                                 cueCase.cueLevel ? level->getBuffer() : nullptr};

    // Writes one destination directly, without the container and the summing across destinations
    // that the routing cases go through.
    outputs.writeHardwareAudioDestination(context, *device, destination, monitoring);
    ASSERT_EQ(device->getWrites().size(), 1u);
    EXPECT_EQ(device->getWrites()[0].constant, cueCase.constant);
    for (std::uint32_t c = 0; c < cueCase.destinationChannels; ++c) {
        for (std::uint32_t f = 0; f < FRAMES; ++f) {
            ASSERT_FLOAT_EQ(device->heard(c)[f], cueCase.expected(c, f)) << "channel " << c << " frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HardwareOutputsCueTest, testing::ValuesIn(cueCases()),
                         [](const testing::TestParamInfo<CueCase>& info) { return info.param.name; });

TEST(MonitoringRouterTest, MonoPreviewGivesTheMeanOnBothChannelsToTheCueSend)
{
    const TestSource source = testSource(
        signalOutport(2, [](std::uint32_t c, std::uint32_t f) { return ramp(10.0f * static_cast<float>(c + 1), f); }));
    const TestSource constant = testSource(
        signalOutport(2, [](std::uint32_t c, std::uint32_t) { return static_cast<float>(c + 1); }, true));
    const engine::Context context = blockContext();
    // Each setting gets a fresh router, so nothing carries over from one pass to the next.
    for (const bool monoPreview : {false, true}) {
        SCOPED_TRACE(monoPreview);
        MonitoringRouterNode router(nullptr, new MonitoringRouterAudioDestinationNode(nullptr, 2),
                                    new SendAudioSourceNode(nullptr, 2));
        engine::Arguments message;
        message.addBool(monoPreview);
        // The message is handled by a direct call on this thread, before the first block, so the
        // switch is already in place when the router runs.
        router.handleMessage(MonitoringRouterNode::MONO_PREVIEW_MESSAGE, &message);
        router.getDestination()->insertSource(0, source.node.get());
        router.processBlock(&context);
        const engine::AudioBuffer& out = *router.getOutputBuffer();
        // The cue send must expose the router's own output buffer, not a copy, so the same address
        // is required.
        ASSERT_EQ(router.getCueSend()->getAudioBuffer(), &out);
        for (std::uint32_t f = 0; f < FRAMES; ++f) {
            const float left = ramp(10.0f, f);
            const float right = ramp(20.0f, f);
            // The mean of 10 + f and 20 + f is 15 + f, expected on both channels; with the switch
            // off, left and right stay apart.
            ASSERT_FLOAT_EQ(frameValue(out, f, 0), monoPreview ? 0.5f * (left + right) : left) << f;
            ASSERT_FLOAT_EQ(frameValue(out, f, 1), monoPreview ? 0.5f * (left + right) : right) << f;
        }

        // Slot 0 is emptied first and then takes the constant source, so the same router goes from
        // a varying block to a constant one and has to flag its output anew.
        router.getDestination()->removeSource(0);
        router.getDestination()->insertSource(0, constant.node.get());
        router.processBlock(&context);
        EXPECT_TRUE(out.isConstant());
        // The constant channels hold 1 and 2, and their mean is 1.5.
        EXPECT_FLOAT_EQ(frameValue(out, 9, 0), monoPreview ? 1.5f : 1.0f);
        EXPECT_FLOAT_EQ(frameValue(out, 9, 1), monoPreview ? 1.5f : 2.0f);
    }
}

TEST(HardwareOutputsTest, ASteadyBlockAllocatesNothing)
{
    // Destinations 0 and 1 share device channel 1 while the mono destination 2 has channel 3 to
    // itself, so the counted block includes both summed and direct writes.
    Outputs outputs(4, {{{0, 1}}, {{1, 2}}, {{3}, 1}});
    engine::Arguments on;
    on.addBool(true);
    // Switches cue and preview on by message, where the cue cases pass a constructor argument
    // instead.
    outputs.destination(0).handleMessage(EngineHardwareAudioDestinationNode::CUE_AND_PREVIEW_MESSAGE, &on);
    const base::core::SmartPtr<CapturingIoDevice> inputs(new CapturingIoDevice(2, 2));
    EngineHardwareAudioSourceNode source(nullptr);
    const std::uint8_t pair[] = {0, 1};
    source.setChannelRouting(pair, 2);
    source.setDevice(inputs.get());
    MonitoringRouterNode router(nullptr, new MonitoringRouterAudioDestinationNode(nullptr, 2),
                                new SendAudioSourceNode(nullptr, 2));
    router.getDestination()->insertSource(0, &source);
    MonitoringAudioDestinationNode cue(nullptr, 2);
    // Completes the monitoring chain: device input source, router, cue send, cue destination, and
    // from there into destination 0 through the monitoring struct.
    cue.insertSource(0, router.getCueSend());
    const auto mix = constantOutport(0.5f);
    // The level changes on every frame (1, 0.5, 0.333 and so on), so it cannot be treated as one
    // value for the block.
    const auto level = signalOutport(1, [](std::uint32_t, std::uint32_t f) { return 1.0f / static_cast<float>(f + 1); });
    const HardwareOutputs::Monitoring monitoring{&cue, nullptr, mix->getBuffer(), level->getBuffer()};
    const engine::Context context = blockContext();
    // The order follows the signal: each step reads what the one before it produced in this block,
    // and the hardware outputs come last.
    const auto block = [&] {
        source.processf(&context);
        router.processBlock(&context);
        cue.processf(&context);
        outputs.runBlock(monitoring);
    };
    // Runs once uncounted, so that anything allocated on first use is already there when the
    // second block is measured.
    block();
    std::size_t allocations = 0;
    {
        engine::tests::AllocationCounter counter;
        block();
        // Read while the counter is still alive and compared only after its scope ends, so
        // allocations made by the expectation do not count.
        allocations = counter.getCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(outputs.device().writesOf(1), 2) << "one sum per block";
}

} // namespace
} // namespace kst::core::tests
