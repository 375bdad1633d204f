// The realtime bounce's task driven as the engine's bouncing mode drives it, over a transport that plays block by
// block and an outport whose samples count the processed frames: each file holds exactly the range's frames,
// taken from its start offset on, whatever the blocks; the audio thread's part allocates nothing; and a
// simulated failure of the writer thread reaches the output with its text.
#include "engine/process/RealtimeBounceRenderTask.h"

#include "engine/process/BounceProgressCallback.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/model/core/RenderingTask.h"
#include "engine/recording/AudioRenderingOutput.h"
#include "engine/transport/TransportNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/graph/Outport.h"
#include "engine/media/WaveSampleFile.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kst::process_test {
namespace {

constexpr std::int32_t MAX_BLOCKS = 10000;
/// One beat at 120 beats per minute and 48 kHz.
constexpr std::int64_t BEAT_FRAMES = 24000;

/// What one output's file is bounced with.
struct OutputSpec {
    std::string file;
    std::int32_t startOffset = 0;
    std::int32_t errorSimulationMode = 0;
    std::int32_t sampleFormat = engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32;
};

/// A bounce of the task's range from the outport into one file, with the callback and the output it reports to.
class OneFileBounce {
public:
    OneFileBounce(core::RenderingTask& task, core::TransportNode& transport, const engine::Outport& outport,
                  const OutputSpec& spec)
        : mCallback(task, transport, {}, nullptr), mRender(task.getEndBeatTime() - task.getStartBeatTime()),
          mOutput(mRender, {}, &outport), mTask(settings(outport, spec), ProjectModel::SAMPLE_RATE)
    {
    }

    core::RealtimeBounceRenderTask& task() noexcept { return mTask; }
    const core::AudioRender& render() const noexcept { return mRender; }
    const core::AudioRenderingOutput& output() const noexcept { return mOutput; }

private:
    core::RealtimeBounceSettings settings(const engine::Outport& outport, const OutputSpec& spec)
    {
        core::RealtimeBounceSettings settings;
        settings.callback = &mCallback;
        settings.sampleFormat = spec.sampleFormat;
        settings.outputs.push_back({base::core::String(spec.file.c_str()), &outport, spec.startOffset,
                                    spec.errorSimulationMode, &mOutput});
        return settings;
    }

    core::BounceProgressCallback mCallback;
    core::AudioRender mRender;
    core::AudioRenderingOutput mOutput;
    core::RealtimeBounceRenderTask mTask;
};

class RealtimeBounceRenderTaskTest : public ::testing::Test {
protected:
    RealtimeBounceRenderTaskTest()
    {
        // The engine makes the pools that the writer's tasks come from at its start; a block freed after them is
        // still told apart from a heap block, so making them once for the whole binary is safe.
        static const bool poolsMade = (base::core::createFixedBlockPools(), true);
        static_cast<void>(poolsMade);
        std::filesystem::create_directories(mDirectory);
    }
    ~RealtimeBounceRenderTaskTest() override { std::filesystem::remove_all(mDirectory); }

    core::RenderingTask& task(double start, double end)
    {
        mTask = mModel.makeRenderingTask(start, end);
        return dynamic_cast<core::RenderingTask&>(*mTask);
    }

    std::string path(const std::string& file) const { return (mDirectory / file).string(); }

    /// Runs the bounce as the engine's bouncing mode does, until the task reports the end, then waits for its
    /// file: the start before the first block, then per block the transport, the outport (left: the processed
    /// frame's number, right: its negative) and the task. Answers the heap allocations of the task's blocks.
    std::size_t bounce(core::RealtimeBounceRenderTask& task, std::uint32_t blockFrames)
    {
        engine::Context context;
        context.sampleRate = ProjectModel::SAMPLE_RATE;
        context.blockFrames = blockFrames;
        std::size_t allocations = 0;
        std::int64_t processed = 0;
        task.start();
        for (std::int32_t block = 0; block < MAX_BLOCKS; ++block) {
            mTransport.processBlock(&context, 0);
            mTransport.clearTicks();
            mTransport.collectTickEvents(&context, 1);
            mTransport.finishBlock(&context);
            float* samples = mOutport.getBuffer()->getSamples();
            for (std::uint32_t frame = 0; frame < blockFrames; ++frame) {
                samples[2 * frame] = static_cast<float>(processed + frame);
                samples[2 * frame + 1] = -static_cast<float>(processed + frame);
            }
            mOutport.getBuffer()->setStride(2);
            processed += blockFrames;
            const engine::tests::AllocationCounter counter;
            const bool more = task.processChunk(context);
            allocations += counter.getCount();
            if (!more) {
                break;
            }
        }
        task.waitForWriters();
        return allocations;
    }

    ProjectModel mModel;
    core::TransportNode mTransport{nullptr};
    engine::AudioOutport mOutport{engine::Engine::MAX_BLOCK_FRAMES, 2};
    SmartPtr<ModelObject> mTask;
    const std::filesystem::path mDirectory =
        std::filesystem::temp_directory_path() / ("realtime-bounce-" + std::to_string(::getpid()));
};

/// The left channel of a stereo float file, after checking that the right one is its negative.
std::vector<float> leftChannel(const std::string& file)
{
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(sound, nullptr) << file << ": " << sf_strerror(nullptr);
    if (sound == nullptr) {
        return {};
    }
    EXPECT_EQ(info.channels, 2);
    std::vector<float> frames(static_cast<std::size_t>(info.frames * 2));
    EXPECT_EQ(sf_readf_float(sound, frames.data(), info.frames), info.frames);
    sf_close(sound);
    std::vector<float> left;
    for (std::size_t frame = 0; frame < frames.size(); frame += 2) {
        left.push_back(frames[frame]);
        EXPECT_EQ(frames[frame + 1], -frames[frame]);
    }
    return left;
}

TEST_F(RealtimeBounceRenderTaskTest, EachFileHoldsTheRangesFramesFromItsStartOffsetOn)
{
    struct Case {
        std::uint32_t blockFrames;
        std::int32_t startOffset;
    };
    // Offsets within the first block, across blocks, and beyond a writer's 4096-frame stage.
    const Case cases[] = {{512, 0}, {700, 100}, {256, 1500}, {1024, 5000}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.startOffset);
        const std::string file = path("offset-" + std::to_string(test.startOffset) + ".wav");
        OneFileBounce bounced(task(0.0, 1.0), mTransport, mOutport, {file, test.startOffset});
        EXPECT_EQ(bounce(bounced.task(), test.blockFrames), 0u) << "the audio thread's part allocates nothing";
        EXPECT_FALSE(bounced.output().hasFailed()) << bounced.output().getErrorMessage().toUtf8();
        EXPECT_FALSE(mTransport.isPlaying()) << "stopped at the end";

        const std::vector<float> left = leftChannel(file);
        ASSERT_EQ(static_cast<std::int64_t>(left.size()), BEAT_FRAMES);
        for (std::size_t frame = 0; frame < left.size(); frame += 997) {
            ASSERT_EQ(left[frame], static_cast<float>(test.startOffset + static_cast<std::int64_t>(frame)))
                << "frame " << frame;
        }
        EXPECT_EQ(left.back(), static_cast<float>(test.startOffset + BEAT_FRAMES - 1));
    }
}

TEST_F(RealtimeBounceRenderTaskTest, AWriterFailureReachesItsOutputWithItsText)
{
    const struct {
        std::int32_t mode;
        const char* text;
    } cases[] = {
        {core::RealtimeBounceSampleBackgroundWriter::OPENING, "Simulated error opening file for bouncing"},
        {core::RealtimeBounceSampleBackgroundWriter::WRITING, "Simulated error writing bounced audio data"},
        {core::RealtimeBounceSampleBackgroundWriter::CLOSING, "Simulated error closing bounced audio file"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mode);
        OneFileBounce bounced(task(0.0, 0.5), mTransport, mOutport,
                              {path("failing.wav"), 0, test.mode, engine::WaveSampleFile::SAMPLE_FORMAT_INT16});
        bounce(bounced.task(), 512);
        EXPECT_TRUE(bounced.output().hasFailed());
        EXPECT_EQ(bounced.output().getErrorMessage().toUtf8(), test.text);
        EXPECT_EQ(bounced.render().getFailedCount(), 1);
    }
}

} // namespace
} // namespace kst::process_test
