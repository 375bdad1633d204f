#include "engine/routing/AudioDestinationNode.h"

#include "engine/routing/RoutingNodes.h"
#include "engine/routing/tests/RoutingTestSupport.h"

#include "engine/graph/Arguments.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kst::core::tests {
namespace {

/// A source of the given channel count whose channel c plays scale × (c + 1) + frame, or scale × (c + 1) when
/// constant; 0 channels: an outport that resolves to no buffer.
struct SourceSpec {
    std::uint32_t channels;
    float scale;
    bool constant;
};

struct SumCase {
    std::string name;
    std::uint32_t destinationChannels;
    std::vector<SourceSpec> sources;
    std::function<float(std::uint32_t channel, std::uint32_t frame)> expected;
    bool constant;
};

void PrintTo(const SumCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

std::unique_ptr<engine::AudioOutport> sourceOutport(const SourceSpec& spec)
{
    if (spec.channels == 0) {
        return std::make_unique<engine::ProxyAudioOutport>();
    }
    return signalOutport(
        spec.channels,
        [spec](std::uint32_t c, std::uint32_t f) {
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
    };
    return cases;
}

class AudioDestinationSumTest : public testing::TestWithParam<SumCase> {
};

TEST_P(AudioDestinationSumTest, SumsItsSourcesInto)
{
    const SumCase& sumCase = GetParam();
    AudioDestinationNode destination(nullptr, sumCase.destinationChannels);
    std::vector<std::unique_ptr<engine::AudioOutport>> sources;
    for (const SourceSpec& spec : sumCase.sources) {
        sources.push_back(sourceOutport(spec));
        ASSERT_TRUE(destination.insertSource(destination.getSourceCount(), sources.back().get()));
    }
    const engine::Context context = blockContext();
    // The second pass starts from the first one's sum, which must not leak into it.
    for (int pass = 0; pass < 2; ++pass) {
        destination.processf(&context);
        const engine::AudioBuffer& out = *destination.getOutputBuffer();
        ASSERT_EQ(out.getChannelCount(), static_cast<std::int32_t>(sumCase.destinationChannels));
        EXPECT_EQ(out.isConstant(), sumCase.constant);
        for (std::uint32_t f = 0; f < FRAMES; ++f) {
            for (std::uint32_t c = 0; c < sumCase.destinationChannels; ++c) {
                ASSERT_FLOAT_EQ(frameValue(out, f, c), sumCase.expected(c, f)) << "frame " << f << " channel " << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioDestinationSumTest, testing::ValuesIn(sumCases()),
                         [](const testing::TestParamInfo<SumCase>& info) { return info.param.name; });

TEST(AudioDestinationNodeTest, RemovingTheLastSourceOrStoppingGivesConstantSilence)
{
    AudioDestinationNode destination(nullptr, 2);
    const auto first = sourceOutport({2, 1.0f, false});
    const auto second = sourceOutport({2, 7.0f, false});
    destination.insertSource(0, first.get());
    destination.insertSource(0, second.get());
    const engine::Context context = blockContext();
    ASSERT_TRUE(destination.removeSource(0));
    destination.processf(&context);
    EXPECT_FLOAT_EQ(frameValue(*destination.getOutputBuffer(), 3, 1), 2.0f + 3.0f) << "the second inserted went";

    destination.stop();
    EXPECT_TRUE(destination.getOutputBuffer()->isConstant());
    EXPECT_FLOAT_EQ(frameValue(*destination.getOutputBuffer(), 0, 1), 0.0f);

    destination.clearSources();
    destination.processf(&context);
    EXPECT_FALSE(destination.hasSource());
    EXPECT_TRUE(destination.getOutputBuffer()->isConstant());
    EXPECT_FLOAT_EQ(frameValue(*destination.getOutputBuffer(), 0, 0), 0.0f);
}

// The hardware source: which device input channels reach its stereo output.
struct InputCase {
    std::string name;
    std::uint32_t busChannels;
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
    const base::core::SmartPtr<CapturingIoDevice> device(new CapturingIoDevice(4, 2));
    EngineHardwareAudioSourceNode source(nullptr, inputCase.busChannels);
    source.setDevice(device.get());
    ASSERT_TRUE(source.setChannelRouting(inputCase.routing.data(), inputCase.routing.size()));
    const engine::Context context = blockContext();
    source.processf(&context);
    const engine::AudioBuffer& out = *source.getOutputBuffer();
    ASSERT_EQ(out.getChannelCount(), 2);
    EXPECT_EQ(out.isConstant(), inputCase.left < 0);
    for (std::uint32_t f = 0; f < FRAMES; ++f) {
        const auto expected = [f](std::int32_t channel) { return channel < 0 ? 0.0f : inputSignal(channel, f); };
        ASSERT_FLOAT_EQ(frameValue(out, f, 0), expected(inputCase.left)) << f;
        ASSERT_FLOAT_EQ(frameValue(out, f, 1), expected(inputCase.right)) << f;
    }
    if (inputCase.left >= 0) {
        EXPECT_EQ(device->getLastReadOffset(), OFFSET);
    }
}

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
    source.setDevice(device.get());
    source.processf(&context);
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
    const std::uint8_t routing[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(destination.setChannelRouting(routing, 2));
    EXPECT_FALSE(destination.setChannelRouting(routing, 9));
    EXPECT_EQ(destination.getChannelCount(), 2u);
    EXPECT_EQ(destination.getDeviceChannels()[1], 2);
    EXPECT_TRUE(destination.setChannelRouting(routing, 8));
    EXPECT_EQ(destination.getChannelCount(), 8u);
}

TEST(HardwareRoutingTest, MessagesSetTheSwitches)
{
    EngineHardwareAudioDestinationNode destination(nullptr);
    MonitoringRouterNode router(nullptr);
    engine::Arguments on;
    on.addBool(true);
    destination.handleMessage(EngineHardwareAudioDestinationNode::CUE_AND_PREVIEW_MESSAGE, &on);
    router.handleMessage(MonitoringRouterNode::MONO_PREVIEW_MESSAGE, &on);
    EXPECT_TRUE(destination.isUsedForCueAndPreview());
    EXPECT_TRUE(router.isMonoPreview());
    EXPECT_FALSE(router.isSoloAsCue());
    router.handleMessage(MonitoringRouterNode::SOLO_AS_CUE_MESSAGE, &on);
    EXPECT_TRUE(router.isSoloAsCue());
}

} // namespace
} // namespace kst::core::tests
