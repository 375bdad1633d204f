/*
 * Tests the processors that fit an output to a consumer with another channel count or oversampling
 * shift, and the one that rescales event times. AudioSource supplies a block either per sample or
 * as a constant, Contexts supplies one context per shift, and outputOf and frameOf read the
 * result. The earlier tests call a single processor with the context it needs, while ConverterRun
 * lets the factory build a whole chain and starts it from the context of shift 0. Each test that
 * builds a processor first makes a TestEngine, which outlives the processors because it is
 * declared before them.
 */
#include "engine/processors/ConverterProcessors.h"

#include "engine/processors/HalfratePolyphaseBaseProcessor.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/UpsamplingProcessor.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <typeinfo>
#include <vector>

namespace engine::tests {

namespace {

// Frames per block at shift 0; a buffer or context at shift s holds BLOCK << s, so 256 at shift 2.
constexpr std::uint32_t BLOCK = 64;

constexpr std::int32_t audioCode(std::uint32_t channels)
{
    // The code is the base-2 logarithm of the channel count: 1, 2, 4 and 8 channels give 0, 1, 2
    // and 3. Only powers of two may be passed, since 6 would give 1, the code of stereo.
    return static_cast<std::int32_t>(std::countr_zero(channels));
}

/// Contexts of shifts 0 to 4, linked from the first, for blocks of BLOCK frames at the engine's rate.
struct Contexts {
    Contexts()
    {
        for (std::uint32_t shift = 0; shift <= Context::MAX_OVERSAMPLING_SHIFT; ++shift) {
            at[shift].blockFrames = BLOCK << shift;
            if (shift > 0) {
                // Only the first context links to the others, with shift 1 at index 0. The links
                // point into this object, so a copy would still refer to the contexts of the
                // original.
                at[0].oversampled[shift - 1] = &at[shift];
            }
        }
    }
    Context at[Context::MAX_OVERSAMPLING_SHIFT + 1];
};

/// A source outport at a shift filled per sample or as a constant.
struct AudioSource {
    AudioSource(std::uint32_t channels, std::uint32_t shift) : outport(BLOCK << shift, channels), channels(channels) {}

    void fill(const std::vector<float>& interleaved)
    {
        // The vector may hold at most the buffer's frames times its channels, as the copy does not
        // check the size.
        std::copy(interleaved.begin(), interleaved.end(), outport.getBuffer()->getSamples());
        // A stride equal to the channel count marks a buffer with its own values for each frame; a
        // stride of 0, as set below, marks a constant.
        outport.getBuffer()->setStride(static_cast<std::int32_t>(channels));
    }
    void fillConstant(const std::vector<float>& frame)
    {
        float* samples = outport.getBuffer()->getSamples();
        // Repeats the frame over a whole vector, so stereo {1, 2} becomes 1, 2, 1, 2 and so on,
        // and code that loads a full vector finds every channel in place. Samples after that keep
        // their old contents, which a reader of a constant buffer must not use.
        for (std::uint32_t k = 0; k < AudioBuffer::VECTOR_FLOATS; ++k) {
            samples[k] = frame[k % channels];
        }
        outport.getBuffer()->setStride(0);
    }

    AudioOutport outport;
    std::uint32_t channels;
};

const AudioBuffer& outputOf(Processable& processable)
{
    return *static_cast<AudioOutport*>(processable.getOutport(0))->getBuffer();
}

std::vector<float> frameOf(const AudioBuffer& buffer, std::uint32_t frame)
{
    const auto channels = static_cast<std::uint32_t>(buffer.getChannelCount());
    // A constant buffer holds just one valid frame, so any frame number reads the first. Otherwise
    // stereo frame 63 starts at sample 126.
    const std::uint32_t at = buffer.isConstant() ? 0 : frame * channels;
    return {buffer.getSamples() + at, buffer.getSamples() + at + channels};
}

std::unique_ptr<Processor> channelConverter(std::uint32_t in, std::uint32_t out)
{
    return EngineConverterProcessorFactory::instance().createChannelConverter({0, {audioCode(in)}, {audioCode(out)}});
}

TEST(ConverterProcessorsTest, FactoryTypeNames)
{
    // The lengths within these mangled names count the letters of each part, such as 25 for
    // ChannelConverterProcessor.
    EXPECT_STREQ(ProcessorCreatorSingleton<ChannelConverterProcessor>::instance().getTypeName(),
                 "N6engine25ChannelConverterProcessorE");
    EXPECT_STREQ(ProcessorCreatorSingleton<DownsamplingProcessor>::instance().getTypeName(),
                 "N6engine21DownsamplingProcessorE");
    EXPECT_STREQ(ProcessorCreatorSingleton<EventResamplerProcessor>::instance().getTypeName(),
                 "N6engine23EventResamplerProcessorE");
}

struct FoldCase {
    std::uint32_t in;
    std::uint32_t out;
    /// One input frame (channel c holds c + 1) and the output frame it gives.
    std::vector<float> expected;
};

TEST(ChannelConverterTest, FoldsEveryLayoutConstantOrPerSample)
{
    const TestEngine engine(BLOCK, 48000.0);
    const Contexts contexts;
    // Widening repeats the input channels in turn. Narrowing takes the mean of the input channels
    // that fall on the same output channel: from 8 to 2, the left is (1 + 3 + 5 + 7) / 4 = 4 and
    // the right (2 + 4 + 6 + 8) / 4 = 5. All these results are exact in single precision, so they
    // can be compared for equality.
    for (const FoldCase& test : std::vector<FoldCase>{{1, 2, {1, 1}},
                                                      {2, 1, {1.5f}},
                                                      {1, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
                                                      {2, 8, {1, 2, 1, 2, 1, 2, 1, 2}},
                                                      {8, 2, {4, 5}},
                                                      {8, 1, {4.5f}},
                                                      {4, 2, {2, 3}},
                                                      {2, 4, {1, 2, 1, 2}}}) {
        SCOPED_TRACE(std::to_string(test.in) + " -> " + std::to_string(test.out));
        AudioSource source(test.in, 0);
        const std::unique_ptr<Processor> converter = channelConverter(test.in, test.out);
        converter->connectInport(0, &source.outport);
        converter->refreshProcessFunc();
        std::vector<float> frame(test.in);
        for (std::uint32_t c = 0; c < test.in; ++c) {
            frame[c] = static_cast<float>(c + 1);
        }
        // The same converter gets a constant block first and a per-sample block next, so the
        // output's constant state has to follow each block and not stick from the last one.
        source.fillConstant(frame);
        converter->getProcessFunc()(&contexts.at[0]);
        EXPECT_TRUE(outputOf(*converter).isConstant());
        EXPECT_EQ(frameOf(outputOf(*converter), 0), test.expected);
        std::vector<float> samples;
        for (std::uint32_t f = 0; f < BLOCK; ++f) {
            samples.insert(samples.end(), frame.begin(), frame.end());
        }
        source.fill(samples);
        converter->getProcessFunc()(&contexts.at[0]);
        EXPECT_FALSE(outputOf(*converter).isConstant());
        // The last frame shows that the conversion reached the end of the block.
        EXPECT_EQ(frameOf(outputOf(*converter), BLOCK - 1), test.expected);
    }
}

TEST(ChannelConverterTest, PartCases)
{
    const TestEngine engine(BLOCK, 48000.0);
    const Contexts contexts;
    AudioSource mono(1, 0);
    AudioSource stereo(2, 0);
    const std::unique_ptr<Processor> widen = channelConverter(1, 2);
    const std::unique_ptr<Processor> narrow = channelConverter(2, 1);
    widen->connectInport(0, &mono.outport);
    narrow->connectInport(0, &stereo.outport);
    widen->refreshProcessFunc();
    narrow->refreshProcessFunc();
    mono.fillConstant({0.25f});
    // Unequal channels tell a mean from a copy: the mean is 0.5, while taking one side would give
    // 1 or 0. Widening, by contrast, keeps the full level of 0.25 on both sides.
    stereo.fillConstant({1.0f, 0.0f});
    widen->getProcessFunc()(&contexts.at[0]);
    narrow->getProcessFunc()(&contexts.at[0]);
    EXPECT_EQ(frameOf(outputOf(*widen), 0), (std::vector<float>{0.25f, 0.25f}));
    EXPECT_EQ(frameOf(outputOf(*narrow), 0), (std::vector<float>{0.5f}));
    EXPECT_TRUE(outputOf(*narrow).isConstant());
}

TEST(ChannelConverterTest, SixtyFourBitInputIsNotConverted)
{
    const TestEngine engine(BLOCK, 48000.0);
    const std::unique_ptr<Processor> converter =
        EngineConverterProcessorFactory::instance().createChannelConverter({0, {5}, {0}});
    EXPECT_DEATH(converter->refreshProcessFunc(), "TODO");
}

TEST(DownsamplingProcessorTest, MeansOfFramePairsUndoTheUpsampler)
{
    const TestEngine engine(BLOCK, 48000.0);
    const Contexts contexts;
    // Code 1 is stereo, and the leading 1 goes with the context of shift 1 that runs this
    // processor below.
    DownsamplingProcessor down({1, {1}, {1}});
    // An odd count rounds up, so the last frame without a partner still gets an output frame.
    EXPECT_EQ(down.getOutputFrameCount(5), 3u);
    EXPECT_EQ(down.getOutputFrameCount(4), 2u);
    // The source holds 64 frames at shift 0. The upsampler makes 128 of them and the downsampler
    // brings them back to 64, so both work in the context of shift 1, the higher of their two
    // rates.
    AudioSource source(2, 0);
    UpsamplingProcessor up({1, {1}, {1}});
    up.connectInport(0, &source.outport);
    up.refreshProcessFunc();
    down.connectInport(0, up.getOutport(0));
    down.refreshProcessFunc();
    std::vector<float> samples(2 * BLOCK);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        samples[k] = std::sin(0.1f * static_cast<float>(k));
    }
    source.fill(samples);
    // The upsampler has to run first, because the downsampler reads its output buffer.
    up.getProcessFunc()(&contexts.at[1]);
    down.getProcessFunc()(&contexts.at[1]);
    const AudioBuffer& output = outputOf(down);
    // Asks for exact equality, which a mean can meet: two equal frames give (x + x) / 2 = x
    // without rounding.
    EXPECT_EQ(std::vector<float>(output.getSamples(), output.getSamples() + samples.size()), samples);
}

TEST(DownsamplingProcessorTest, FourAndEightChannelsRunAndConstantsStayConstant)
{
    const TestEngine engine(BLOCK, 48000.0);
    const Contexts contexts;
    for (const std::uint32_t channels : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(channels);
        // The source sits at the higher rate, so its buffer has room for 128 frames, twice what
        // the downsampler puts out.
        AudioSource source(channels, 1);
        DownsamplingProcessor down({1, {audioCode(channels)}, {audioCode(channels)}});
        down.connectInport(0, &source.outport);
        down.refreshProcessFunc();
        std::vector<float> frame(channels, 0.5f);
        source.fillConstant(frame);
        down.getProcessFunc()(&contexts.at[1]);
        EXPECT_TRUE(outputOf(down).isConstant());
        EXPECT_EQ(frameOf(outputOf(down), 0), frame);
    }
}

TEST(EventResamplerTest, ScalesTimesByThePowerOfTwoButKeepsMarkers)
{
    const TestEngine engine(BLOCK, 48000.0);
    // The room for 128 records exceeds the 102 added below.
    EventOutport source(createEventBuffer(26, 128));
    // The shift is a power of two applied to the time: 1 turns 100 into 200, and -1 turns it into
    // 50.
    for (const auto& [shift, expected] : std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 200}, {-1, 50}}) {
        SCOPED_TRACE(shift);
        const std::unique_ptr<Processor> resampler =
            EngineConverterProcessorFactory::instance().createEventResampler({0, {26}, {26}}, shift);
        resampler->connectInport(0, &source);
        resampler->refreshProcessFunc();
        auto& in = *source.getEvents<BoolEvent>();
        in.clear();
        // The carried time and the largest 32-bit integer are markers, not positions in the block.
        // Scaling them would destroy their meaning, and doubling the largest integer would
        // overflow.
        in.add(BoolEvent{CARRIED_VALUE_TIME, 1});
        in.add(BoolEvent{100, 0});
        // Every record of a well-filled input reaches the output.
        for (std::int32_t i = 0; i < 100; ++i) {
            in.add(BoolEvent{std::numeric_limits<std::int32_t>::max(), 1});
        }
        Context context;
        resampler->getProcessFunc()(&context);
        const auto& out = *static_cast<EventOutport*>(resampler->getOutport(0))->getEvents<BoolEvent>();
        // One carried record, one at time 100 and a hundred at the end marker make 102. Stopping
        // here on a wrong count protects the indexed reads that follow.
        ASSERT_EQ(out.getCount(), 102u);
        EXPECT_EQ(out[0].time, CARRIED_VALUE_TIME);
        EXPECT_EQ(out[1].time, expected);
        EXPECT_EQ(out[1].value, 0);
        EXPECT_EQ(out[101].time, std::numeric_limits<std::int32_t>::max());
    }
}

/// Runs a converter built by the engine's factory over a source and answers its output.
struct ConverterRun {
    ConverterRun(std::uint32_t sourceChannels, std::uint32_t sourceShift, std::uint32_t consumerChannels,
                 std::uint32_t consumerShift, bool polyphase)
        : source(sourceChannels, sourceShift),
          converter(createOutportConverter(EngineConverterProcessorFactory::instance(), &source.outport,
                                           audioCode(sourceChannels), sourceShift, audioCode(consumerChannels),
                                           consumerShift, polyphase))
    {
    }

    const AudioBuffer& run()
    {
        const AllocationCounter counter;
        // A converter may have no process function; then nothing is called and its output is read
        // as it stands.
        const ProcessableAndProcessFunc& function = converter->getProcessFunc();
        if (!function.isNull()) {
            // Only the context of shift 0 is passed, and stages at higher shifts reach theirs
            // through its links.
            function(&contexts.at[0]);
        }
        // Adds up over all runs, so a test can check the total once after its last block. The
        // source is filled outside the counted part.
        allocations += counter.getCount();
        return outputOf(*converter);
    }

    Contexts contexts;
    // Must stay declared before the converter, which receives the address of its outport on
    // construction. Members are built in order of declaration and destroyed in reverse, so the
    // source also outlives the converter.
    AudioSource source;
    std::unique_ptr<OutportConverter> converter;
    std::size_t allocations = 0;
};

TEST(ConverterFactoryTest, StereoAtShiftTwoToMonoBuildsDownDownChannel)
{
    const TestEngine engine(BLOCK, 48000.0);
    for (const bool polyphase : {false, true}) {
        SCOPED_TRACE(polyphase);
        // Going from shift 2 to shift 0 takes two halvings, and the fold to mono comes last, where
        // there are the fewest frames to convert.
        ConverterRun run(2, 2, 1, 0, polyphase);
        auto& converter = static_cast<AudioOutportConverter&>(*run.converter);
        ASSERT_EQ(converter.getStageCount(), 3u);
        const std::type_info& down = polyphase ? typeid(PolyphaseDownsamplingProcessor) : typeid(DownsamplingProcessor);
        // Bound to references of the base class so that typeid gives the actual class of each
        // stage.
        const Processor& first = *converter.getStage(0);
        const Processor& second = *converter.getStage(1);
        const Processor& last = *converter.getStage(2);
        EXPECT_EQ(typeid(first), down);
        EXPECT_EQ(typeid(second), down);
        EXPECT_EQ(typeid(last), typeid(ChannelConverterProcessor));
        // A stage's shift is that of its input: the first halves from 2 to 1, the second from 1 to
        // 0, and the channel converter works at 0.
        EXPECT_EQ(converter.getStageShift(0), 2u);
        EXPECT_EQ(converter.getStageShift(1), 1u);
        EXPECT_EQ(converter.getStageShift(2), 0u);

        // Left a ramp by frame, right its negative plus 1: the mono mean of every 4 frames is 0.5.
        std::vector<float> samples;
        // One block at shift 2 has 4 * 64 = 256 frames. In each of them left and right add up to
        // 1, for instance 6 and -5, so the mono mean is 0.5 wherever the averaging starts.
        for (std::uint32_t frame = 0; frame < 4 * BLOCK; ++frame) {
            samples.push_back(static_cast<float>(frame % 7));
            samples.push_back(1.0f - static_cast<float>(frame % 7));
        }
        // The polyphase filters keep state from block to block, so four blocks are run and only
        // the last is compared. The plain means need no settling and are checked in every block;
        // the small whole numbers keep them exact.
        for (int block = 0; block < 4; ++block) {
            run.source.fill(samples);
            const AudioBuffer& output = run.run();
            ASSERT_EQ(output.getChannelCount(), 1);
            const float* mono = output.getSamples();
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
                if (!polyphase) {
                    ASSERT_EQ(mono[frame], 0.5f) << frame;
                } else if (block == 3) {
                    // The filters' transients have passed: the constant sum comes through (each channel
                    // swings by 6, rounded in single precision).
                    ASSERT_NEAR(mono[frame], 0.5f, 5e-4f) << frame;
                }
            }
        }
        // Covers all four blocks, the first included, so no stage may put off an allocation until
        // it first runs.
        EXPECT_EQ(run.allocations, 0u);
    }
}

TEST(ConverterFactoryTest, ConstantsStayConstantThroughEveryChain)
{
    const TestEngine engine(BLOCK, 48000.0);
    for (const bool polyphase : {false, true}) {
        for (const std::uint32_t from : {1u, 2u, 4u, 8u}) {
            for (const std::uint32_t to : {1u, 2u, 4u, 8u}) {
                for (std::uint32_t sourceShift = 0; sourceShift <= 2; ++sourceShift) {
                    for (std::uint32_t consumerShift = 0; consumerShift <= 2; ++consumerShift) {
                        // With equal channels and equal shifts there is nothing to convert. This
                        // leaves out 12 of the 144 combinations, so 132 chains are tested for each
                        // kind of downsampler.
                        if (from == to && sourceShift == consumerShift) {
                            continue;
                        }
                        SCOPED_TRACE(testing::Message() << from << "@" << sourceShift << " -> " << to << "@"
                                                        << consumerShift << (polyphase ? " polyphase" : ""));
                        ConverterRun run(from, sourceShift, to, consumerShift, polyphase);
                        // 0.75 is exact in binary and a mean of equal values does not change it,
                        // so the comparison can be exact for folds and halvings alike.
                        run.source.fillConstant(std::vector<float>(from, 0.75f));
                        const AudioBuffer& output = run.run();
                        // Checked after a single block, so even a polyphase chain has to pass a
                        // constant through as one at once, without the settling that the ramp test
                        // waits for.
                        ASSERT_TRUE(output.isConstant());
                        EXPECT_EQ(frameOf(output, 0), std::vector<float>(to, 0.75f));
                    }
                }
            }
        }
    }
}

} // namespace

} // namespace engine::tests
