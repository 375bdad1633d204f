/*
 * Checks that the upsampler repeats each input frame to fill a block at a higher rate, without
 * interpolating. The fixture builds a processor while a test engine is current, fills its output
 * with a marker value, wires a source port to it, and then chooses and calls the process function
 * under an allocation count. The remaining tests cover the buffer layout, a chain of two doublings
 * behind an outport converter, and the process ending for an output without audio channels. An
 * engine must be alive before any port or processor is built.
 */
#include "engine/graph/UpsamplingProcessor.h"

#include "engine/graph/Context.h"
#include "engine/graph/OutportConverter.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace engine::tests {
namespace {

// No test input has this value, so finding it in the output proves that the sample was not
// written.
constexpr float UNTOUCHED = -99.0f;

std::unique_ptr<Processor> createUpsampler(std::int32_t code, std::uint8_t shift = 1)
{
    // The same code describes the single inport and the single outport, so the channel layout is
    // unchanged; a shift of 1 doubles the frames.
    return std::unique_ptr<Processor>(
        ProcessorCreatorSingleton<UpsamplingProcessor>::instance().create({shift, {code}, {code}}));
}

const AudioBuffer& outputOf(Processor& processor)
{
    // The cast is unchecked, so port 0 must be an audio outport. The reference is good only while
    // the processor lives.
    return *static_cast<AudioOutport*>(processor.getOutport(0))->getBuffer();
}

class UpsamplingProcessorTest : public ::testing::Test {
protected:
    /// Runs the upsampler of the given code over per-sample input frames (channels floats each) with a context
    /// of contextFrames; the output starts as UNTOUCHED.
    const AudioBuffer& run(std::int32_t code, std::uint32_t channels, const std::vector<float>& input,
                           std::uint32_t contextFrames)
    {
        mProcessor = createUpsampler(code);
        AudioBuffer& output = *static_cast<AudioOutport*>(mProcessor->getOutport(0))->getBuffer();
        // The whole capacity is marked, not just the frames about to be rendered, so that writes
        // past the end of the context show up.
        std::fill_n(output.getSamples(), static_cast<std::size_t>(output.getCapacity()) * channels, UNTOUCHED);
        // Nothing checks the size here: the input must fit the source buffer. The largest one used
        // is four frames of eight channels, 32 floats.
        std::memcpy(mSource.getBuffer()->getSamples(), input.data(), input.size() * sizeof(float));
        // A stride equal to the channel count makes each frame a separate one; a stride of 0 would
        // mean one constant frame.
        mSource.getBuffer()->setStride(static_cast<std::int32_t>(channels));
        return runOn(contextFrames);
    }

    const AudioBuffer& runOn(std::uint32_t contextFrames)
    {
        mProcessor->connectInport(0, &mSource);
        Context context;
        // This counts output frames: a context of 8 consumes 4 input frames.
        context.blockFrames = contextFrames;
        const ProcessableAndProcessFunc chosen = mProcessor->chooseProcessFunc(nullptr);
        // Created after the function is chosen, so that only allocations made by the render call
        // itself count.
        const AllocationCounter allocations;
        chosen(&context);
        EXPECT_EQ(allocations.getCount(), 0u);
        return outputOf(*mProcessor);
    }

    // Declared first, so the engine exists before the ports and processor are built and is
    // destroyed after them.
    TestEngine mEngine{8};
    AudioOutport mSource{8, 8};
    std::unique_ptr<Processor> mProcessor;
};

TEST_F(UpsamplingProcessorTest, repeatsEveryFrameForEachChannelCount)
{
    const struct {
        std::int32_t code;
        std::uint32_t channels;
    } cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}};
    for (const auto& c : cases) {
        std::vector<float> input;
        for (std::uint32_t k = 0; k < 4 * c.channels; ++k) {
            const float sign = k % 2 == 0 ? 1.0f : -1.0f;
            // Every sample of a case gets a different value, so a swapped frame or channel fails.
            // With 8 channels, k = 9 is frame 1, channel 1: 2 * -1 + 0.1 = -1.9.
            input.push_back(static_cast<float>(k / c.channels + 1) * sign + 0.1f * static_cast<float>(k % c.channels));
        }
        const AudioBuffer& output = run(c.code, c.channels, input, 8);
        ASSERT_EQ(output.getChannelCount(), static_cast<std::int32_t>(c.channels));
        EXPECT_EQ(output.getStride(), static_cast<std::int32_t>(c.channels));
        for (std::uint32_t frame = 0; frame < 8; ++frame) {
            for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                // Integer division maps output frames 6 and 7 both to input frame 3. Equality is
                // exact because samples are copied.
                EXPECT_EQ(output.getSamples()[frame * c.channels + channel], input[frame / 2 * c.channels + channel])
                    << c.channels << " channels, frame " << frame << ", channel " << channel;
            }
        }
    }
}

TEST_F(UpsamplingProcessorTest, monoAndStereoAsTheFramesGoIn)
{
    const AudioBuffer& mono = run(0, 1, {1, 2, 3, 4}, 8);
    EXPECT_EQ(std::vector<float>(mono.getSamples(), mono.getSamples() + 8),
              (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4}));
    // This run replaces the processor, so mono must not be read from here on.
    const AudioBuffer& stereo = run(1, 2, {1, -1, 2, -2}, 4);
    EXPECT_EQ(std::vector<float>(stereo.getSamples(), stereo.getSamples() + 8),
              (std::vector<float>{1, -1, 1, -1, 2, -2, 2, -2}));
    // Four stereo frames fill indices 0 to 7; index 8 is the first sample beyond the context.
    EXPECT_EQ(stereo.getSamples()[8], UNTOUCHED);
}

TEST_F(UpsamplingProcessorTest, anOddContextLeavesTheLastFrame)
{
    // Five output frames hold two whole pairs, so the third input frame is not used.
    const AudioBuffer& output = run(0, 1, {1, 2, 3}, 5);
    EXPECT_EQ(std::vector<float>(output.getSamples(), output.getSamples() + 5),
              (std::vector<float>{1, 1, 2, 2, UNTOUCHED}));
}

TEST_F(UpsamplingProcessorTest, aConstantInputStaysConstant)
{
    mProcessor = createUpsampler(1);
    AudioBuffer& source = *mSource.getBuffer();
    source.getSamples()[0] = 0.5f;
    source.getSamples()[1] = 0.25f;
    // Set by hand because run() would overwrite the stride with the channel count. Only the first
    // frame needs values.
    source.setStride(0);
    AudioBuffer& output = *static_cast<AudioOutport*>(mProcessor->getOutport(0))->getBuffer();
    // Starts from a non-zero stride, so the 0 expected later must come from the processor.
    output.setStride(2);
    runOn(8);
    EXPECT_EQ(output.getStride(), 0);
    EXPECT_EQ(std::vector<float>(output.getSamples(), output.getSamples() + 8),
              (std::vector<float>{0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f}));
}

TEST(UpsamplingProcessorLayoutTest, buildsItsOutputFromTheLayoutAndHasOnePortEachWay)
{
    const TestEngine engine(256);
    const auto processor = createUpsampler(5, 2);
    const AudioBuffer& output = outputOf(*processor);
    // 256 frames shifted left by 2.
    EXPECT_EQ(output.getCapacity(), 1024);
    EXPECT_EQ(output.getChannelCount(), 2);
    EXPECT_EQ(output.getSampleSize(), 4);
    EXPECT_EQ(processor->getNumInports(), 1u);
    EXPECT_EQ(processor->getNumOutports(), 1u);
    EXPECT_NE(processor->getInport(0), nullptr);
    EXPECT_EQ(processor->getInport(1), nullptr);
    EXPECT_EQ(processor->getOutport(1), nullptr);
    // This is the mangled C++ type name, with the lengths 6 and 19 in it, so renaming the class or
    // namespace changes it.
    EXPECT_STREQ(ProcessorCreatorSingleton<UpsamplingProcessor>::instance().getTypeName(),
                 "N6engine19UpsamplingProcessorE");
}

// Makes only upsamplers, the real ones.
class UpsamplerFactory final : public ConverterProcessorFactory {
public:
    // The chain under test needs only rate doublings; a converter asking for another kind of stage
    // would get null.
    std::unique_ptr<Processor> createDownsampler(const ProcessorPortLayout&, bool) const override { return nullptr; }
    std::unique_ptr<Processor> createChannelConverter(const ProcessorPortLayout&) const override { return nullptr; }
    std::unique_ptr<Processor> createUpsampler(const ProcessorPortLayout& layout, bool) const override
    {
        return std::unique_ptr<Processor>(ProcessorCreatorSingleton<UpsamplingProcessor>::instance().create(layout));
    }
    std::unique_ptr<Processor> createEventResampler(const ProcessorPortLayout&, std::int32_t) const override
    {
        return nullptr;
    }
};

TEST(UpsamplingProcessorChainTest, anOutportConverterQuadruplesFourChannelAudioInTwoDoublings)
{
    const TestEngine engine(4);
    AudioOutport source(4, 4);
    float* input = source.getBuffer()->getSamples();
    for (std::size_t k = 0; k < 16; ++k) {
        input[k] = static_cast<float>(k);
    }
    source.getBuffer()->setStride(4);
    const UpsamplerFactory factory;
    const auto converter = createOutportConverter(factory, &source, 2, 0, 2, 2, false);
    ASSERT_EQ(static_cast<AudioOutportConverter&>(*converter).getStageCount(), 2u);
    Context contexts[3];
    for (std::uint32_t shift = 0; shift < 3; ++shift) {
        contexts[shift].blockFrames = 4u << shift;
    }
    // The converter is called with the base context and its stages reach the 8-frame and 16-frame
    // contexts through these links, so both must be set before the call.
    contexts[0].oversampled[0] = &contexts[1];
    contexts[0].oversampled[1] = &contexts[2];
    converter->chooseProcessFunc(nullptr)(&contexts[0]);
    const AudioBuffer& output = *static_cast<AudioOutport*>(converter->getOutport(0))->getBuffer();
    ASSERT_EQ(output.getStride(), 4);
    for (std::size_t frame = 0; frame < 16; ++frame) {
        for (std::size_t channel = 0; channel < 4; ++channel) {
            // Each input frame appears four times: output frame 6 gives 6 / 4 * 4 = 4, the start
            // of input frame 1.
            EXPECT_EQ(output.getSamples()[frame * 4 + channel], input[frame / 4 * 4 + channel]) << frame;
        }
    }
}

TEST(UpsamplingProcessorDeathTest, anOutputOfNoAudioChannelsEndsTheProcessWhenChosen)
{
    const TestEngine engine(8);
    // Building succeeds outside the death check, which pins the failure to choosing the function.
    const auto processor = createUpsampler(9);
    EXPECT_DEATH(processor->chooseProcessFunc(nullptr), "Unreachable");
}

} // namespace
} // namespace engine::tests
