/*
 * Checks the converters built between an outport and a consumer whose code or oversampling shift
 * differs. A test factory supplies stages that process no samples but keep their layout and log
 * the frame count of the context they run with, so order, wiring and rates can be read back. Audio
 * chains change the rate by one shift per stage and convert channels at the lower rate: after
 * downsampling, before upsampling. Events go through a single resampler whatever the distance, and
 * joining audio to events aborts.
 */
#include "engine/graph/OutportConverter.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Inport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace engine::tests {

// Declared ahead because RunLog holds stage pointers while the stage itself holds a RunLog
// pointer.
class TestStage;

/// Which stage ran, with the frame count of the context it was given.
using RunLog = std::vector<std::pair<const TestStage*, std::uint32_t>>;

/// Stands in for the engine's resamplers and channel converter: one inport and one outport of the layout's codes,
/// buffers sized for the layout's shift.
class TestStage final : public FixedPortsProcessor<TestStage> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;

    // The output is sized from the layout's shift and its first outport code; at(0) throws for a
    // layout without an outport.
    TestStage(std::string kind, const ProcessorPortLayout& layout, RunLog* log)
        : mKind(std::move(kind)), mLayout(layout),
          mOutput(getBlockFrames(layout.oversamplingShift), channelCountOfCode(layout.outportCodes.at(0))), mLog(log)
    {
    }

    Inport* getInport(std::uint32_t index) override { return index == 0 ? &mInput : nullptr; }
    Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutput : nullptr; }
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions*) override
    {
        return ProcessableAndProcessFunc::of(this, &TestStage::process);
    }

    // Records the call in place of processing. The frame count shows whether the stage got the
    // context of its own rate.
    void process(const Context* context) { mLog->emplace_back(this, context->blockFrames); }

    const std::string mKind;
    // A copy, so tests can still compare it after the layout given to the factory is gone.
    const ProcessorPortLayout mLayout;
    AudioInport mInput;
    AudioOutport mOutput;
    // Not owned: the log must outlive every stage that runs.
    RunLog* mLog;
};

/// Stands in for the event resampler: ports from its layout.
class TestEventStage final : public DynamicPortsProcessor {
public:
    TestEventStage(const ProcessorPortLayout& layout, std::int32_t shiftDifference)
        : mLayout(layout), mShiftDifference(shiftDifference)
    {
        createPorts(layout);
    }

    void process(const Context*) {}
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions*) override
    {
        return ProcessableAndProcessFunc::of(this, &TestEventStage::process);
    }

    const ProcessorPortLayout mLayout;
    // Kept just for the tests to read; process() does nothing with it.
    const std::int32_t mShiftDifference;
};

// Turns the choice of create method and the polyphase flag into the stage's kind, so a chain's
// kinds show which calls built it. All audio stages share one log, which gives the order they ran
// in.
class TestStageFactory final : public ConverterProcessorFactory {
public:
    explicit TestStageFactory(RunLog* log) : mLog(log) {}

    std::unique_ptr<Processor> createDownsampler(const ProcessorPortLayout& layout, bool polyphase) const override
    {
        return std::make_unique<TestStage>(polyphase ? "polyphase down" : "down", layout, mLog);
    }
    std::unique_ptr<Processor> createChannelConverter(const ProcessorPortLayout& layout) const override
    {
        return std::make_unique<TestStage>("channels", layout, mLog);
    }
    std::unique_ptr<Processor> createUpsampler(const ProcessorPortLayout& layout, bool polyphase) const override
    {
        return std::make_unique<TestStage>(polyphase ? "polyphase up" : "up", layout, mLog);
    }
    std::unique_ptr<Processor> createEventResampler(const ProcessorPortLayout& layout,
                                                    std::int32_t shiftDifference) const override
    {
        return std::make_unique<TestEventStage>(layout, shiftDifference);
    }

private:
    RunLog* mLog;
};

namespace {

constexpr std::uint32_t BLOCK = 64;

class OutportConverterTest : public ::testing::Test {
protected:
    OutportConverterTest()
    {
        // Room for the log is set aside up front, so that logging does not allocate while a test
        // counts allocations of a converter's run.
        mLog.reserve(16);
        // Index 0 belongs to shift 1, since the base context itself serves shift 0. Shift 2 is
        // thus entry 1, with 64 << 2 = 256 frames.
        for (std::uint32_t shift = 1; shift <= Context::MAX_OVERSAMPLING_SHIFT; ++shift) {
            mOversampled[shift - 1].blockFrames = BLOCK << shift;
            mContext.oversampled[shift - 1] = &mOversampled[shift - 1];
        }
        mContext.blockFrames = BLOCK;
    }

    std::unique_ptr<OutportConverter> convert(Outport* source, std::int32_t sourceCode, std::uint32_t sourceShift,
                                              std::int32_t consumerCode, std::uint32_t consumerShift,
                                              bool polyphase = false)
    {
        return createOutportConverter(mFactory, source, sourceCode, sourceShift, consumerCode, consumerShift,
                                      polyphase);
    }

    /// kind, shift, inport code, outport code.
    using Stage = std::tuple<std::string, std::uint32_t, std::int32_t, std::int32_t>;

    /// Checks the stages' kinds, build layouts and recorded shifts, and that each reads the one before it.
    static void expectChain(const AudioOutportConverter& converter, const Outport* source,
                            const std::vector<Stage>& stages)
    {
        // Stops here on a wrong length, because the loop below would otherwise ask for stages that
        // do not exist.
        ASSERT_EQ(converter.getStageCount(), stages.size());
        const Outport* input = source;
        for (std::uint32_t i = 0; i < stages.size(); ++i) {
            const auto& [kind, shift, inCode, outCode] = stages[i];
            // The cast holds because the converters checked here get their stages from
            // TestStageFactory.
            const auto& stage = static_cast<const TestStage&>(*converter.getStage(i));
            EXPECT_EQ(stage.mKind, kind) << i;
            EXPECT_EQ(stage.mLayout.oversamplingShift, shift) << i;
            EXPECT_EQ(converter.getStageShift(i), shift) << i;
            EXPECT_EQ(stage.mLayout.inportCodes, std::vector<std::int32_t>{inCode}) << i;
            EXPECT_EQ(stage.mLayout.outportCodes, std::vector<std::int32_t>{outCode}) << i;
            // The first stage reads the source and each later one the output of the stage before
            // it; input moves along at the end of the loop.
            EXPECT_EQ(stage.mInput.getOutport(), input) << i;
            EXPECT_EQ(stage.getOwner(), &converter) << i;
            input = &stage.mOutput;
        }
    }

    TestEngine mEngine{BLOCK};
    RunLog mLog;
    TestStageFactory mFactory{&mLog};
    Context mContext;
    Context mOversampled[Context::MAX_OVERSAMPLING_SHIFT];
};

TEST_F(OutportConverterTest, FromShiftTwoToShiftZeroWithAChannelChange)
{
    AudioOutport source(BLOCK << 2, 2);
    const std::unique_ptr<OutportConverter> converter = convert(&source, 1, 2, 0, 0);
    const auto& audio = static_cast<AudioOutportConverter&>(*converter);
    // A resampling stage is listed at the higher of its two rates: the first takes shift 2 down to
    // 1, the second shift 1 down to 0. Channels are then converted at shift 0, where there are the
    // fewest frames.
    expectChain(audio, &source, {{"down", 2, 1, 1}, {"down", 1, 1, 1}, {"channels", 0, 1, 0}});
    EXPECT_FALSE(converter->isEvent());
    EXPECT_EQ(converter->getSource(), &source);
    // The converter's outport is that of its last stage, so a consumer connects to the end of the
    // chain.
    EXPECT_EQ(converter->getOutport(0), audio.getStage(2)->getOutport(0));
    EXPECT_EQ(converter->getOutport(1), nullptr);

    const ProcessableAndProcessFunc& function = converter->getProcessFunc();
    EXPECT_EQ(function.target, converter.get()) << "the converter runs its own function";
    {
        // The inner scope limits the counting to the run itself; building the expected log
        // afterwards allocates.
        const AllocationCounter counter;
        function(&mContext);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    // Each stage gets the context of its own shift: 256, 128, then 64 frames.
    const RunLog expected = {{static_cast<const TestStage*>(audio.getStage(0)), BLOCK << 2},
                             {static_cast<const TestStage*>(audio.getStage(1)), BLOCK << 1},
                             {static_cast<const TestStage*>(audio.getStage(2)), BLOCK}};
    EXPECT_EQ(mLog, expected);
}

TEST_F(OutportConverterTest, UpsamplingConvertsChannelsFirstAndDoublesPerShift)
{
    AudioOutport source(BLOCK, 1);
    const std::unique_ptr<OutportConverter> converter = convert(&source, 0, 0, 1, 2, true);
    // The channel stage comes first, at the source's rate. Each upsampler is listed at the rate it
    // produces, so the last one, at shift 2, runs with 256 frames.
    expectChain(static_cast<AudioOutportConverter&>(*converter), &source,
                {{"channels", 0, 0, 1}, {"polyphase up", 1, 1, 1}, {"polyphase up", 2, 1, 1}});
    converter->getProcessFunc()(&mContext);
    ASSERT_EQ(mLog.size(), 3u);
    EXPECT_EQ(mLog[2].second, BLOCK << 2);
}

TEST_F(OutportConverterTest, ASingleStageAtTheEngineRateCostsNoCall)
{
    AudioOutport source(BLOCK, 2);
    const std::unique_ptr<OutportConverter> converter = convert(&source, 1, 0, 0, 0);
    Processor& stage = *static_cast<AudioOutportConverter&>(*converter).getStage(0);
    // A lone stage at shift 0 can take the caller's context as it is, so the converter hands out
    // the stage's own function instead of one that wraps it.
    EXPECT_EQ(converter->getProcessFunc(), stage.getProcessFunc());

    // A change of the stage's choice reaches the converter, which hands the new choice out.
    stage.setDisabled(true);
    stage.updateProcessFunc(nullptr);
    EXPECT_TRUE(converter->getProcessFunc().isNull());

    AudioOutport oversampled(BLOCK << 1, 2);
    const std::unique_ptr<OutportConverter> halving = convert(&oversampled, 1, 1, 1, 0);
    // This chain also has one stage, but at shift 1. The converter keeps its own function so that
    // it can pass on the context with 128 frames.
    EXPECT_EQ(halving->getProcessFunc().target, halving.get()) << "a stage at another rate needs its context";
}

TEST_F(OutportConverterTest, EventConvertersRescaleThroughOneResampler)
{
    EventOutport source(createEventBuffer(12, 64));
    // From shift 1 to shift 3 there is one resampler rather than two doublings. It is laid out at
    // the source's shift, 1, and told the difference, 3 - 1 = 2.
    const std::unique_ptr<OutportConverter> converter = convert(&source, 12, 1, 12, 3);
    ASSERT_TRUE(converter->isEvent());
    auto& resampler = static_cast<TestEventStage&>(*static_cast<EventOutportConverter&>(*converter).getResampler());
    EXPECT_EQ(resampler.mLayout.oversamplingShift, 1);
    EXPECT_EQ(resampler.mLayout.inportCodes, std::vector<std::int32_t>{12});
    EXPECT_EQ(resampler.mLayout.outportCodes, std::vector<std::int32_t>{12});
    EXPECT_EQ(resampler.mShiftDifference, 2);
    EXPECT_EQ(resampler.getInport(0)->getOutport(), &source);
    EXPECT_TRUE(resampler.areInportsReady());
    // As with a lone audio stage at the engine rate, the resampler's function is handed out
    // directly, here even with oversampled ports.
    EXPECT_EQ(converter->getProcessFunc(), resampler.getProcessFunc());
    EXPECT_EQ(converter->getOutport(0), resampler.getOutport(0));
}

TEST_F(OutportConverterTest, NoConverterForAConsumerWithoutAPort)
{
    AudioOutport source(BLOCK, 1);
    // The shifts differ, which would otherwise call for a downsampler, but the consumer's code
    // alone settles that nothing is built.
    EXPECT_EQ(convert(&source, 0, 1, NO_CONSUMER_PORT_CODE, 0), nullptr);
}

TEST_F(OutportConverterTest, AnAudioConverterWithoutStagesHasNoOutport)
{
    AudioOutport source(BLOCK, 1);
    AudioOutportConverter converter(&source);
    // Index 0 means the last stage's outport, so an empty chain throws. This differs from index 1
    // on a built chain, which gives null.
    EXPECT_THROW(converter.getOutport(0), std::out_of_range);
}

TEST_F(OutportConverterTest, AudioAndEventPortsCannotBeConverted)
{
    // In this style the death test runs the test program anew for the child process instead of
    // carrying on from a fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string pattern = base::core::tests::reportPattern(
        "Abort in process ", "\nIllegal state: cant make a audio<->event connection\n\nFile: "
                             "engine/core/src/main/cpp/core/OutportConverter\nLine: 42\n\n"
                             "(stack trace not available on this platform)");
    AudioOutport audio(BLOCK, 2);
    EventOutport events(createEventBuffer(12, 64));
    // Shifts are equal in both calls, so the mismatch of audio and event codes is the sole cause
    // of the abort. Both directions must give the same report.
    EXPECT_DEATH(convert(&audio, 1, 0, 12, 0), pattern);
    EXPECT_DEATH(convert(&events, 12, 0, 1, 0), pattern);
}

} // namespace
} // namespace engine::tests
