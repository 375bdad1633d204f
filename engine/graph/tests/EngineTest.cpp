/*
 * Drives the engine through a scripted device, with the test thread standing in for the audio
 * thread. The root node notes every chunk's context up to a limit and writes sample positions as
 * audio, so frames that reach a rendering task tell where they came from. The engine subclass and
 * the tasks write their calls to logs whose order is compared. Fixtures call init on the engine,
 * and each test then chooses a mode or starts it. Where a call of the document thread waits for
 * the audio thread, a helper runs it on a second thread while the test keeps calling back.
 */
#include "engine/graph/Engine.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/dsp/FloatControlWord.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/AudioBlockSignals.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/SignalCount.h"
#include "engine/media/MediaQueue.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace engine::tests {
namespace {

/// One run of the root's process function.
struct Chunk {
    std::uint32_t frames;
    std::uint32_t offset;
    std::int64_t samplePosition;
    // Read inside the process function, because the engine's floating-point settings hold only
    // while a chunk runs.
    std::uint32_t controlWord;
};

/// The root of the graph: records its chunks in a fixed table (the audio path must not allocate) and writes
/// each frame's sample position into its stereo outport, so a render shows which frames it wrote.
class RecordingRoot final : public EngineNode {
public:
    // Chunks beyond this limit still run but are not recorded. An offline render exceeds it, since
    // 65,536 settling frames at 512 a chunk already make 128 chunks, so the render tests look at
    // mProcessedFrames instead.
    static constexpr std::size_t MAX_CHUNKS = 64;

    // The call stands in the body, where the outport is already built and virtual calls reach this
    // class's overrides.
    RecordingRoot() : mOutport(Engine::MAX_BLOCK_FRAMES, 2) { refreshProcessFunc(); }

    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions*) override
    {
        return ProcessableAndProcessFunc::of(this, &RecordingRoot::process);
    }
    void prepareBlock() override { ++mPrepareCount; }

    const Outport* getRootOutport() const { return &mOutport; }
    std::vector<Chunk> chunks() const { return {mChunks.begin(), mChunks.begin() + mChunkCount}; }
    // Tells callbacks, which prepare every chunk, from processBlock, which does not.
    int mPrepareCount = 0;
    std::int64_t mProcessedFrames = 0;

private:
    void process(const Context* context)
    {
        if (mChunkCount < MAX_CHUNKS) {
            mChunks[mChunkCount++] = {context->blockFrames, context->blockOffset, context->samplePosition,
                                      FloatControlWord::get()};
        }
        // Counted outside the table's limit, so the total stays right for long renders.
        mProcessedFrames += context->blockFrames;
        AudioBuffer& buffer = *mOutport.getBuffer();
        buffer.setStride(2);
        for (std::uint32_t frame = 0; frame < context->blockFrames; ++frame) {
            // A float holds whole numbers exactly up to 2^24, far above the positions of about
            // 66,000 that the tests compare. The right channel carries the negative, so swapped or
            // repeated channels would show.
            const auto position = static_cast<float>(context->samplePosition + frame);
            buffer.getSamples()[2 * frame] = position;
            buffer.getSamples()[2 * frame + 1] = -position;
        }
    }

    AudioOutport mOutport;
    std::array<Chunk, MAX_CHUNKS> mChunks{};
    std::size_t mChunkCount = 0;
};

/// Completes the bounce after a number of chunks.
class CountingBounce final : public RealtimeRenderTask {
public:
    explicit CountingBounce(int chunks) : mRemaining(chunks) {}
    // With 3 chunks the calls answer true, true and false, so the third chunk is still taken and
    // ends the bounce.
    bool processChunk(const Context&) override { return --mRemaining > 0; }

private:
    int mRemaining;
};

/// An engine over a scripted device that records what it asks of the transport.
class RecordingEngine final : public Engine {
public:
    explicit RecordingEngine(const base::core::SmartPtr<ScriptedIoDevice>& device) : Engine(device)
    {
        // The members are initialized before this body runs, so the root exists when it is handed
        // over.
        setRoot(mRoot.get());
    }

    RecordingRoot& root() const { return *mRoot; }
    std::vector<std::string> mTransport;
    int mBounceChunks = 3;

protected:
    std::unique_ptr<RealtimeRenderTask> createRealtimeRenderTask() override
    {
        return std::make_unique<CountingBounce>(mBounceChunks);
    }
    // The three hooks share one log because their order matters: an offline render must position,
    // start and restore, while a realtime bounce only starts.
    void positionTransportForRender() override { mTransport.push_back("position"); }
    void startTransportForRender() override { mTransport.push_back("start"); }
    void restoreTransportAfterRender() override { mTransport.push_back("restore"); }

private:
    const std::unique_ptr<RecordingRoot> mRoot = std::make_unique<RecordingRoot>();
};

class EngineTest : public testing::Test {
protected:
    // The first device argument says whether the device is a realtime one. With false, init leaves
    // the media queue thread off, so no such thread disturbs the tests.
    explicit EngineTest(std::int32_t bufferSize = 256) : mDevice(new ScriptedIoDevice(false, 48000.0, bufferSize))
    {
        mEngine.init();
    }

    // Must stay declared before the engine, whose initializer reads it.
    base::core::SmartPtr<ScriptedIoDevice> mDevice;
    RecordingEngine mEngine{mDevice};
};

TEST_F(EngineTest, ACallbackRunsInChunksOfTheInternalBlockSize)
{
    EXPECT_EQ(Engine::getCurrent(), &mEngine);
    EXPECT_EQ(mEngine.getInternalBlockSize(), 256);
    mEngine.start();
    // Signals left over from earlier work are taken first, so that the counts below belong to this
    // callback alone.
    takeSignals(AudioBlockSignals::midiSenderWake());
    takeSignals(AudioBlockSignals::midiProviderWake());
    // 1000 frames split into three chunks of 256 and a rest of 232. The offsets restart with each
    // callback, while the sample position goes on counting; in this first callback the two are
    // equal.
    mEngine.processRealtime(1000, 5, 6, true);
    EXPECT_EQ(takeSignals(AudioBlockSignals::midiSenderWake()), 4) << "one signal after each chunk";
    EXPECT_EQ(takeSignals(AudioBlockSignals::midiProviderWake()), 4);
    const std::vector<Chunk> chunks = mEngine.root().chunks();
    ASSERT_EQ(chunks.size(), 4u);
    const std::uint32_t expected[4][2] = {{256, 0}, {256, 256}, {256, 512}, {232, 768}};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].frames, expected[i][0]) << i;
        EXPECT_EQ(chunks[i].offset, expected[i][1]) << i;
        EXPECT_EQ(chunks[i].samplePosition, expected[i][1]) << i;
    }
    EXPECT_EQ(mEngine.root().mPrepareCount, 4);
    EXPECT_EQ(mEngine.getContext().callbackFrames, 1000u);
    // After the callback the position stands behind the last chunk, where the next callback will
    // begin.
    EXPECT_EQ(mEngine.getContext().samplePosition, 1000);
    EXPECT_EQ(mEngine.getContext().outputTimeNs, 6);

    mEngine.processRealtime(0, 7, 8, false);
    EXPECT_EQ(mEngine.root().chunks().size(), 4u) << "0 frames run no chunk";
    mEngine.stop();
}

TEST_F(EngineTest, ChunksRunWithDenormalsFlushedAndTheCallersControlWordComesBack)
{
    const std::uint32_t caller = FloatControlWord::get();
    // Round toward zero, denormals kept: the chunk must not see it, and must give it back.
    const std::uint32_t unusual =
        (caller | FloatControlWord::ROUNDING_CONTROL) & ~(FloatControlWord::FLUSH_TO_ZERO | FloatControlWord::DENORMALS_ARE_ZERO);
    FloatControlWord::set(unusual);
    mEngine.start();
    mEngine.processRealtime(256, 0, 0, false);
    // Both ways into the graph are covered, so each has to set its own control word and give the
    // caller's back.
    mEngine.processBlock(128);
    const std::uint32_t after = FloatControlWord::get();
    // The normal word returns before any expectation runs, so that the test framework does not
    // compute with the unusual rounding.
    FloatControlWord::set(caller);

    EXPECT_EQ(after, unusual);
    for (const Chunk& chunk : mEngine.root().chunks()) {
        // Rounding bits of zero mean round to nearest. The masked exceptions checked next keep an
        // invalid or overflowing operation from trapping on the audio thread.
        EXPECT_EQ(chunk.controlWord & FloatControlWord::ROUNDING_CONTROL, 0u);
        EXPECT_EQ(chunk.controlWord & FloatControlWord::ALL_EXCEPTIONS_MASKED, FloatControlWord::ALL_EXCEPTIONS_MASKED);
        EXPECT_NE(chunk.controlWord & FloatControlWord::FLUSH_TO_ZERO, 0u);
        EXPECT_NE(chunk.controlWord & FloatControlWord::DENORMALS_ARE_ZERO, 0u);
    }
    mEngine.stop();
}

TEST_F(EngineTest, ARealtimeCallbackAllocatesNothing)
{
    mEngine.start();
    mEngine.processRealtime(1000, 0, 0, false); // first use of the process-wide media queue
    // Counting starts here, so whatever the first callback allocated is left out.
    AllocationCounter counter;
    mEngine.processRealtime(1000, 0, 0, false);
    EXPECT_EQ(counter.getCount(), 0u);
    mEngine.stop();
}

TEST_F(EngineTest, CallbacksOutsideTheRunningModeRunNoChunk)
{
    mEngine.processRealtime(512, 0, 0, false);
    EXPECT_TRUE(mEngine.root().chunks().empty()) << "detached";

    mEngine.exchangeMode(Engine::MODE_STOP_REQUESTED);
    // The request is answered by changing the mode alone: none of the 1000 frames are processed,
    // and the next callback finds the engine stopped.
    mEngine.processRealtime(1000, 0, 0, false);
    EXPECT_EQ(mEngine.getMode(), Engine::MODE_STOPPED);
    mEngine.processRealtime(512, 0, 0, false);
    EXPECT_EQ(mEngine.getMode(), Engine::MODE_STOPPED);
    EXPECT_TRUE(mEngine.root().chunks().empty());
    // A stopped engine writes nothing to the device, unlike one rendering offline, which writes
    // silence.
    EXPECT_TRUE(mDevice->getOutputWrites().empty());
}

TEST_F(EngineTest, ProcessBlockRunsTheGraphWithoutApplyingEdits)
{
    // Each call is a block of its own, so the second has offset 0 although its sample position
    // continues at 100. No block is prepared, which is what keeps edits out.
    mEngine.processBlock(100);
    mEngine.processBlock(28);
    const std::vector<Chunk> chunks = mEngine.root().chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].frames, 28u);
    EXPECT_EQ(chunks[1].samplePosition, 100);
    EXPECT_EQ(chunks[1].offset, 0u);
    EXPECT_EQ(mEngine.root().mPrepareCount, 0);
}

TEST(EngineStandaloneTest, WhileRenderingOfflineTheDeviceGetsSilenceInChannelPairs)
{
    const base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(false, 48000.0, 256));
    // An odd count shows that outputs are served in whole pairs: three channels are written as 0
    // and 1, then 2 and 3.
    device->setOutputChannelCount(3);
    RecordingEngine engine(device);
    engine.init();
    engine.exchangeMode(Engine::MODE_OFFLINE);
    engine.processRealtime(300, 0, 0, false);

    const std::vector<ScriptedIoDevice::OutputWrite>& writes = device->getOutputWrites();
    ASSERT_EQ(writes.size(), 4u);
    // Each row gives the first channel, second channel, frames and frame offset. The 300 frames
    // split into 256 and 44, and every pair is written before the next chunk begins.
    const std::uint32_t expected[4][4] = {{0, 1, 256, 0}, {2, 3, 256, 0}, {0, 1, 44, 256}, {2, 3, 44, 256}};
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].firstChannel, static_cast<std::int32_t>(expected[i][0])) << i;
        EXPECT_EQ(writes[i].secondChannel, static_cast<std::int32_t>(expected[i][1])) << i;
        EXPECT_EQ(writes[i].frames, expected[i][2]) << i;
        EXPECT_EQ(writes[i].frameOffset, expected[i][3]) << i;
        EXPECT_EQ(writes[i].channelCount, 2u);
        EXPECT_TRUE(writes[i].silent);
    }
    // The callback leaves the graph alone in this mode, since the offline render is what drives
    // it.
    EXPECT_TRUE(engine.root().chunks().empty());
}

TEST(EngineStandaloneTest, InitRejectsABufferSizeWithoutInternalBlocks)
{
    const base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(false, 48000.0, 16384));
    RecordingEngine engine(device);
    // The exception is caught by hand because its message is compared as well as its type.
    try {
        engine.init();
        FAIL() << "no exception";
    } catch (const base::core::IOException& exception) {
        EXPECT_EQ(exception.getMessage(),
                  base::core::String("Could not find a suitable internal buffer size for buffer size: 16384"));
    }
}

TEST(EngineStandaloneTest, TheUnderrunSimulationDoublesTheCallbackTime)
{
    // The sleep is twice the block's duration less the time already spent. 512 frames at 48 kHz
    // last 10,666.7 microseconds, so 21,333.3 less 2000 gives 19,333. The formula alone would
    // still give 10,000 in the last case, but once the time spent reaches the block's duration the
    // answer is 0.
    EXPECT_EQ(Engine::getSimulatedUnderrunSleepUs(512, 48000.0, 2000000), 19333);
    EXPECT_EQ(Engine::getSimulatedUnderrunSleepUs(480, 48000.0, 0), 20000);
    EXPECT_EQ(Engine::getSimulatedUnderrunSleepUs(480, 48000.0, 9999999), 10000);
    EXPECT_EQ(Engine::getSimulatedUnderrunSleepUs(480, 48000.0, 10000000), 0) << "no time left in the budget";
}

/// Records everything the render does to one output.
class RecordingTask final : public OfflineRenderingTask {
public:
    RecordingTask(const Outport* outport, std::int32_t latency, std::vector<std::string>& log, const char* name)
        : mOutport(outport), mLatency(latency), mLog(log), mName(name)
    {
    }

    const Outport* getOutport() const override { return mOutport; }
    std::int32_t getOutputLatency() const override { return mLatency; }
    void openOutput(const OfflineOutputFormat& format) override
    {
        mFormat = format;
        mLog.push_back(mName + " open");
    }
    void writeOutput(const float* frames, std::uint32_t frameCount) override
    {
        // Throws before storing anything, so a failing task keeps no frames from that write.
        if (mFailure) {
            throw base::core::IOException("Disk full");
        }
        // Frames are interleaved stereo, hence two floats for each.
        mFrames.insert(mFrames.end(), frames, frames + 2 * frameCount);
    }
    void closeOutput(bool isLast) override { mLog.push_back(mName + (isLast ? " close last" : " close")); }

    OfflineOutputFormat mFormat;
    std::vector<float> mFrames;
    bool mFailure = false;

private:
    const Outport* mOutport;
    std::int32_t mLatency;
    // A reference, so that several tasks can write to one log and the order between them becomes
    // visible.
    std::vector<std::string>& mLog;
    std::string mName;
};

/// Answers from a script, then 0; or throws.
class ScriptedCallback final : public Engine::RenderFinishedCallback {
public:
    explicit ScriptedCallback(std::vector<std::int32_t> answers) : mAnswers(std::move(answers)) {}
    std::int32_t getFramesToRender() override
    {
        if (mThrows) {
            throw std::runtime_error("graph failed");
        }
        return mNext < mAnswers.size() ? mAnswers[mNext++] : 0;
    }

    bool mThrows = false;

private:
    std::vector<std::int32_t> mAnswers;
    std::size_t mNext = 0;
};

class EngineRenderTest : public EngineTest {
protected:
    EngineRenderTest() : EngineTest(512) {}

    std::vector<std::string> mLog;
    // Both tasks read the same outport and differ only in latency, so any difference between their
    // frames comes from the latency handling.
    RecordingTask mLate{mEngine.root().getRootOutport(), 100, mLog, "late"};
    RecordingTask mPrompt{mEngine.root().getRootOutport(), 0, mLog, "prompt"};
};

TEST_F(EngineRenderTest, EachTaskGetsItsLatencyWindowAndTail)
{
    ScriptedCallback callback({512});
    mEngine.renderOffline({&mLate, &mPrompt}, callback, Engine::SAMPLE_FORMAT_FLOAT32, false);

    // The render starts after 65,536 settling frames; the late task skips its first 100 frames and writes them
    // back as a tail after the callback's end.
    ASSERT_EQ(mLate.mFrames.size(), 2u * 512);
    ASSERT_EQ(mPrompt.mFrames.size(), 2u * 512);
    for (std::size_t frame = 0; frame < 512; ++frame) {
        // The late task's window covers positions 65,636 to 66,147 and the prompt one's 65,536 to
        // 66,047. Both are 512 frames long, so the latency shifts the output without shortening
        // it.
        ASSERT_EQ(mLate.mFrames[2 * frame], 65536.0f + 100 + frame) << frame;
        ASSERT_EQ(mLate.mFrames[2 * frame + 1], -(65536.0f + 100 + frame)) << frame;
        ASSERT_EQ(mPrompt.mFrames[2 * frame], 65536.0f + frame) << frame;
    }
    EXPECT_EQ(mLate.mFormat.sampleFormat, Engine::SAMPLE_FORMAT_FLOAT32);
    EXPECT_EQ(mLate.mFormat.channelCount, 2);
    EXPECT_EQ(mLate.mFormat.sampleRate, 48000);
    // Outputs open and close in the order of the task list, and only the final close is marked as
    // the last.
    EXPECT_EQ(mLog, (std::vector<std::string>{"late open", "prompt open", "late close", "prompt close last"}));
    EXPECT_EQ(mEngine.mTransport, (std::vector<std::string>{"position", "start", "restore"}));
    EXPECT_EQ(mEngine.root().mProcessedFrames, 65536 + 3 * 512 + 65536) << "settling, three blocks, settling";
    EXPECT_EQ(mEngine.getMode(), Engine::MODE_STOPPED);
}

TEST_F(EngineRenderTest, IntegerFormatsAreClipped)
{
    ScriptedCallback callback({512});
    mEngine.renderOffline({&mPrompt}, callback, 1, false);
    // Stops the test here if nothing was written, because the lines below index into the frames.
    ASSERT_FALSE(mPrompt.mFrames.empty());
    // The first sample is position 65,536, far above full scale, and its negative on the right
    // tests the lower limit too. In the float format the same values pass unclipped.
    EXPECT_EQ(mPrompt.mFrames[0], 1.0f);
    EXPECT_EQ(mPrompt.mFrames[1], -1.0f);
}

TEST_F(EngineRenderTest, ARenderEndedAtOnceWritesNothingAndClosesEveryOutput)
{
    // The first answer is already negative, so the render ends before any frame is due, yet each
    // opened output must still be closed.
    ScriptedCallback callback({-1});
    mEngine.renderOffline({&mLate, &mPrompt}, callback, Engine::SAMPLE_FORMAT_FLOAT32, false);
    EXPECT_TRUE(mLate.mFrames.empty());
    EXPECT_TRUE(mPrompt.mFrames.empty());
    EXPECT_EQ(mLog, (std::vector<std::string>{"late open", "prompt open", "late close", "prompt close last"}));
    EXPECT_EQ(mEngine.getMode(), Engine::MODE_STOPPED);
}

TEST_F(EngineRenderTest, AFailedWriteSettlesClosesAndRethrowsItsMessage)
{
    mPrompt.mFailure = true;
    // The script offers a second block, but the failure in the first must keep it from being
    // rendered. The total below therefore holds a single block of 512 between the two settling
    // runs.
    ScriptedCallback callback({512, 512});
    try {
        mEngine.renderOffline({&mLate, &mPrompt}, callback, Engine::SAMPLE_FORMAT_FLOAT32, false);
        FAIL() << "no exception";
    } catch (const base::core::IOException& exception) {
        EXPECT_EQ(exception.getMessage(), base::core::String("Disk full"));
    }
    // The task whose write succeeded is closed like the failed one, and the transport is restored
    // before the exception reaches the caller.
    EXPECT_EQ(mLog, (std::vector<std::string>{"late open", "prompt open", "late close", "prompt close last"}));
    EXPECT_EQ(mEngine.mTransport, (std::vector<std::string>{"position", "start", "restore"}));
    EXPECT_EQ(mEngine.root().mProcessedFrames, 65536 + 512 + 65536);
    EXPECT_EQ(mEngine.getMode(), Engine::MODE_STOPPED);
}

TEST_F(EngineRenderTest, AnyOtherFailureStillRestoresTheEngine)
{
    ScriptedCallback callback({512});
    // The failure now comes from the callback and has a type other than IOException. It must leave
    // with its own type, after the same closing and restoring as an ordinary render.
    callback.mThrows = true;
    EXPECT_THROW(mEngine.renderOffline({&mLate, &mPrompt}, callback, Engine::SAMPLE_FORMAT_FLOAT32, false),
                 std::runtime_error);
    EXPECT_EQ(mLog, (std::vector<std::string>{"late open", "prompt open", "late close", "prompt close last"}));
    EXPECT_EQ(mEngine.mTransport, (std::vector<std::string>{"position", "start", "restore"}));
    EXPECT_EQ(mEngine.getMode(), Engine::MODE_STOPPED);
}

/// Records the thread it ran on.
class ThreadRecordingTask final : public AudioTask {
public:
    ThreadRecordingTask() : AudioTask(0, nullptr) {}
    std::thread::id mRanOn;
    // Lets a test wait for a task that runs on another thread. The id is stored before the count
    // goes down, so a waiter that has been released may read it without a lock.
    std::latch mDone{1};

protected:
    void run() override
    {
        mRanOn = std::this_thread::get_id();
        mDone.count_down();
    }
};

TEST_F(EngineTest, WhileRenderingOfflineTasksRunOnTheCallingThread)
{
    mEngine.exchangeMode(Engine::MODE_OFFLINE);
    const base::core::SmartPtr<ThreadRecordingTask> task(new ThreadRecordingTask());
    mEngine.scheduleTask(task);
    // No wait is needed here: in offline mode the task has already run when scheduleTask returns.
    EXPECT_EQ(task->mRanOn, std::this_thread::get_id());
}

/// The document thread's handshakes, with the test as the audio thread.
class EngineConcurrencyTest : public EngineTest {
protected:
    /// Calls back until the document thread's call returns.
    template <typename Call>
    void callBackUntilDone(Call call)
    {
        std::atomic<bool> done{false};
        std::thread document([&] {
            call();
            done.store(true);
        });
        // Callbacks have to go on while the call runs, because the engine answers the document
        // thread's requests from inside them. The flag is atomic since two threads use it.
        while (!done.load()) {
            mEngine.processRealtime(512, 0, 0, false);
        }
        // The thread has to be joined even though its call has returned, because destroying a
        // joinable thread ends the process.
        document.join();
    }
};

TEST_F(EngineConcurrencyTest, AStopRequestIsAnsweredByTheNextChunk)
{
    mEngine.start();
    callBackUntilDone([this] { mEngine.stopProcessing(); });
    EXPECT_EQ(mEngine.getMode(), Engine::MODE_STOPPED);
    // How many chunks ran before the stop depends on thread timing, so the count is compared only
    // with itself after one more callback.
    const std::size_t chunks = mEngine.root().chunks().size();
    mEngine.processRealtime(512, 0, 0, false);
    EXPECT_EQ(mEngine.root().chunks().size(), chunks);
    mEngine.stop();
}

TEST_F(EngineConcurrencyTest, ARealtimeBounceRunsUntilItsTaskIsComplete)
{
    mEngine.start();
    mEngine.mBounceChunks = 3;
    // The call returns once the bounce task has reported its end, and by then the engine is back
    // in the running mode instead of stopped.
    callBackUntilDone([this] { mEngine.bounceRealtime(); });
    EXPECT_EQ(mEngine.getMode(), Engine::MODE_RUNNING);
    EXPECT_EQ(mEngine.mTransport, std::vector<std::string>{"start"}) << "started once, by the first chunk";
    mEngine.stop();
}

TEST_F(EngineConcurrencyTest, OtherwiseTasksRunOnTheAudioTaskPool)
{
    // Setting the mode directly is enough to send tasks to the pool, so the test does not start
    // the engine.
    mEngine.exchangeMode(Engine::MODE_RUNNING);
    const base::core::SmartPtr<ThreadRecordingTask> task(new ThreadRecordingTask());
    mEngine.scheduleTask(task);
    // The pool runs the task at a time of its own, so the thread id may be read only after this
    // wait.
    task->mDone.wait();
    EXPECT_NE(task->mRanOn, std::this_thread::get_id());
}

TEST(EngineMediaQueueConcurrencyTest, OnlyARealtimeDeviceRunsTheMediaQueueThread)
{
    {
        // Gone before the next init: starting pool threads read the block period that init writes.
        const base::core::SmartPtr<ScriptedIoDevice> realtime(new ScriptedIoDevice(true, 48000.0, 256));
        RecordingEngine first(realtime);
        first.init();
        EXPECT_TRUE(MediaQueue::getInstance().isRunning());
    }

    // The queue is one instance for the whole process. Running the offline engine second also
    // shows that the thread started for the first engine does not stay on.
    const base::core::SmartPtr<ScriptedIoDevice> offline(new ScriptedIoDevice(false, 48000.0, 256));
    RecordingEngine second(offline);
    second.init();
    EXPECT_FALSE(MediaQueue::getInstance().isRunning());
}

} // namespace
} // namespace engine::tests
