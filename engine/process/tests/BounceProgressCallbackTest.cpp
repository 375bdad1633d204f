// The progress callback of an offline render over a transport that plays block by block: it hands out every
// frame of the range and no more, however the blocks fall, writes the progress every 32nd block and ends at the
// front end's cancel.
#include "engine/process/BounceProgressCallback.h"

#include "engine/process/tests/ProjectModel.h"

#include "engine/model/core/RenderingTask.h"
#include "engine/transport/TransportNodes.h"

#include "engine/graph/Context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kst::process_test {
namespace {

constexpr std::int32_t MAX_BLOCKS = 100000;

class BounceProgressCallbackTest : public ::testing::Test {
protected:
    core::RenderingTask& task(double start, double end)
    {
        mTask = mModel.makeRenderingTask(start, end);
        return dynamic_cast<core::RenderingTask&>(*mTask);
    }

    /// Runs the transport block by block as the document node does and asks the callback after each block, as
    /// the engine's offline render does, until it answers 0 or -1; the answers in order. onBlock runs before each
    /// question with the block's number.
    template <typename OnBlock>
    std::vector<std::int32_t> render(core::BounceProgressCallback& callback, std::uint32_t blockFrames,
                                     OnBlock onBlock)
    {
        engine::Context context;
        context.sampleRate = ProjectModel::SAMPLE_RATE;
        context.blockFrames = blockFrames;
        std::vector<std::int32_t> answers;
        mModel.action([&] {
            callback.positionTransport();
            callback.startTransport();
            for (std::int32_t block = 0; block < MAX_BLOCKS; ++block) {
                mTransport.processBlock(&context, 0);
                mTransport.clearTicks();
                mTransport.collectTickEvents(&context, 1);
                mTransport.finishBlock(&context);
                onBlock(block);
                answers.push_back(callback.getFramesToRender());
                if (answers.back() <= 0) {
                    break;
                }
            }
            callback.stopTransport();
        });
        return answers;
    }

    ProjectModel mModel;
    core::TransportNode mTransport{nullptr};
    SmartPtr<ModelObject> mTask;
};

TEST_F(BounceProgressCallbackTest, HandsOutExactlyTheFramesOfTheRangeAndPutsTheTransportBack)
{
    struct Case {
        double start;
        double end;
        std::uint32_t blockFrames;
        /// At 120 beats per minute and 48 kHz: 24,000 frames a beat.
        std::int64_t frames;
    };
    const Case cases[] = {
        {0.0, 8.0, 512, 192000},   // whole blocks
        {0.0, 8.0, 700, 192000},   // a short last block
        {0.25, 2.5, 1024, 54000},  // a range off the grid
        {-1.0, 1.0, 256, 48000},   // before the project's start
        {3.0, 3.0, 512, 0},        // empty
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.blockFrames);
        core::BounceProgressCallback callback(task(test.start, test.end), mTransport, {}, nullptr);
        const std::vector<std::int32_t> answers = render(callback, test.blockFrames, [](std::int32_t) {});
        std::int64_t frames = 0;
        for (const std::int32_t answer : answers) {
            ASSERT_GE(answer, 0);
            ASSERT_LE(answer, static_cast<std::int32_t>(test.blockFrames));
            frames += answer;
        }
        EXPECT_EQ(frames, test.frames);
        EXPECT_EQ(answers.back(), 0) << "the render ends after the range's end";
        EXPECT_FALSE(mTransport.isPlaying());
        EXPECT_EQ(mTransport.getBeatPosition(), 0) << "back where it stood";
    }
}

TEST_F(BounceProgressCallbackTest, WritesTheProgressEvery32ndBlockAndEndsAtTheCancel)
{
    alignas(8) std::uint8_t record[core::BounceProgressCallback::PROGRESS_RECORD_SIZE] = {};
    const auto progress = [&] {
        double value = -1.0;
        std::memcpy(&value, record, sizeof value);
        return value;
    };
    core::BounceProgressCallback callback(task(0.0, 8.0), mTransport, {}, record);
    std::vector<double> seen;
    const std::vector<std::int32_t> answers = render(callback, 1000, [&](std::int32_t block) {
        seen.push_back(progress());
        if (block == 100) {
            const std::int32_t cancel = 1;
            std::memcpy(record + core::BounceProgressCallback::CANCEL_OFFSET, &cancel, sizeof cancel);
        }
    });
    ASSERT_EQ(answers.size(), 101u);
    EXPECT_EQ(answers.back(), -1) << "the cancel ends the render at the next block";
    EXPECT_EQ(seen[0], 0.0) << "nothing before the first block";
    // After block k the progress is that of the last frame of the last block whose number was a multiple of 32.
    for (const std::int32_t block : {1, 31, 32, 33, 64, 97}) {
        SCOPED_TRACE(block);
        const std::int32_t written = (block - 1) / 32 * 32;
        EXPECT_NEAR(seen[static_cast<std::size_t>(block)], (written * 1000.0 + 999.0) / 192000.0, 1.0e-9);
    }
    EXPECT_TRUE(callback.isCancelled());
}

} // namespace
} // namespace kst::process_test
