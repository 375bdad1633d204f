/*
 * Drives the background writer through real files: a test stages frames and posts opens, markers
 * and closes, the shared writer thread carries them out in order, and the file is read back and
 * compared with a ramp computed from frame and channel. TestWriter replaces the hooks to inject
 * failures and to collect reports, and a test drains the queue before it trusts either the file or
 * the reports. The block pool, the task records, the drop counter and the thread itself belong to
 * the whole process. Tests that exhaust a pool therefore give back what they took, compare
 * counters as differences, and leave the final shutdown to a separate process.
 */
#include "engine/recording/SampleBackgroundWriter.h"

#include "base/core/Exception.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/Semaphore.h"
#include "base/core/SpinWait.h"
#include "base/core/SystemError.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/media/ZelkovaWarpMarkerChunk.h"
#include "engine/node/DocumentSettings.h"
#include "engine/node/MemoryPool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <immintrin.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using base::core::String;
using engine::WaveSampleFile;
using kst::core::SampleBackgroundWriter;
using kst::core::SampleWriterTask;
using kst::core::WriteBufferStatistics;
using kst::core::WriterThread;

constexpr std::uint32_t RATE = 48000;

/// Exact in 16-bit, 24-bit and float samples, and different in every frame and channel of a block.
float ramp(std::int64_t frame, std::uint32_t channel)
{
    // The remainder runs from 0 to 4095, so the value is a whole number from -2048 to 2047 over
    // 32768, which is one 16-bit step per unit. Frame 0 gives -2048/32768 in channel 0 and
    // -2047/32768 in channel 1; the pattern starts again after 2048 frames.
    return static_cast<float>((frame * 2 + channel) % 4096 - 2048) / 32768.0f;
}

// The memory goes back through std::free, so a plain delete by the default deleter of unique_ptr
// must not take its place.
struct BufferFree {
    void operator()(engine::AudioBuffer* buffer) const noexcept { std::free(buffer); }
};
using BufferPtr = std::unique_ptr<engine::AudioBuffer, BufferFree>;

/// frames frames of the ramp from firstFrame on, interleaved by channels.
BufferPtr rampBuffer(std::int64_t firstFrame, std::uint32_t frames, std::uint32_t channels)
{
    BufferPtr buffer(engine::AudioBuffer::allocate(frames, channels));
    // The stride is the distance between two frames in samples; it has to equal the channel count
    // for the index used below to address the same samples the writer reads.
    buffer->setStride(static_cast<std::int32_t>(channels));
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            buffer->getSamples()[frame * channels + channel] = ramp(firstFrame + frame, channel);
        }
    }
    return buffer;
}

// One entry for each finished file. An empty message means that the file ended without an error.
struct Report {
    std::int32_t fileId;
    std::int64_t frames;
    std::string message;
};

/// Fails the file operations as a test asks and keeps what the hooks report.
class TestWriter final : public SampleBackgroundWriter {
public:
    enum Failure { NONE, OPEN, WRITE, CLOSE, WRITE_ERRNO };

    // One kind of failure at a time, in force until the test changes it. NONE lets every operation
    // through to the real writer.
    Failure failure = NONE;
    // Read only with WRITE_ERRNO, where its system text becomes the message of the exception.
    int errorNumber = 0;
    std::vector<Report> reports;
    int writeErrors = 0;
    /// When set, the writer thread signals openEntered in the open and waits for the gate: every task behind
    /// stays queued meanwhile.
    base::core::Semaphore* openGate = nullptr;
    base::core::Semaphore openEntered;

    /// Waits until the writer thread has run every task posted so far.
    void drain()
    {
        // The barrier queues behind the tasks already posted and signals when its turn comes. The
        // semaphore lives on this stack, so the method must not return before that signal.
        base::core::Semaphore done;
        postBarrier(done);
        done.wait();
    }

    // Stages the ramp from frame 0 anew on each call, in blocks of blockFrames with a shorter last
    // one: 5000 frames by 512 are nine full blocks and one of 392. The final flush posts what is
    // still staged. Each block's buffer is freed at the end of its pass, so write() has to be done
    // with the samples when it returns.
    void writeRamp(std::uint32_t frames, std::uint32_t blockFrames)
    {
        for (std::uint32_t done = 0; done < frames; done += blockFrames) {
            const std::uint32_t count = std::min(blockFrames, frames - done);
            const BufferPtr buffer = rampBuffer(done, count, mChannels);
            write(*buffer, 0, count);
        }
        flushBuffer();
    }

    // Keeps the channel count for writeRamp() as well as passing it on. A bare setFormat() would
    // leave the ramp blocks at the old width.
    void setChannels(std::uint32_t channels, std::int32_t sampleFormat)
    {
        mChannels = channels;
        setFormat(channels, sampleFormat, RATE);
    }

protected:
    // Counts the calls so that tests can tell one report per failed file from one per failed
    // write.
    void onWriteError(const String&, const base::core::IOException&) override { ++writeErrors; }
    void onFinishedWriting(std::int32_t fileId, std::int64_t frames, const String& message) override
    {
        reports.push_back({fileId, frames, message.toUtf8()});
    }
    // The injected failure is thrown before the real open, so no file appears on disk, and before
    // the gate, so a failing open does not wait.
    void openFile(WaveSampleFile& file, const String& path) override
    {
        failIf(OPEN, "Simulated error opening file");
        if (openGate != nullptr) {
            openEntered.signal();
            openGate->wait();
        }
        SampleBackgroundWriter::openFile(file, path);
    }
    // Both failures replace the real write, so none of the block's frames reach the file.
    // WRITE_ERRNO stands for a system error such as a full disk without needing one.
    void writeData(const float* channel0, const float* channel1, std::uint32_t frames) override
    {
        failIf(WRITE, "Simulated error writing data");
        if (failure == WRITE_ERRNO) {
            throw base::core::IOException(base::core::systemErrorText(errorNumber));
        }
        SampleBackgroundWriter::writeData(channel0, channel1, frames);
    }
    // Throws in place of the real close. The frames written earlier must still be readable
    // afterwards, which the "close" case checks with its 5000 frames.
    void closeFile(WaveSampleFile& file) override
    {
        failIf(CLOSE, "Simulated error closing file");
        SampleBackgroundWriter::closeFile(file);
    }

private:
    void failIf(Failure when, const char* text) const
    {
        if (failure == when) {
            throw base::core::IOException(text);
        }
    }

    std::uint32_t mChannels = 2;
};

// frames stays at -1 when the file cannot be opened, which tells a missing file from a valid one
// with 0 frames.
struct ReadBack {
    std::int64_t frames = -1;
    int channels = 0;
    int format = 0;
    std::vector<float> samples;
};

// Reads through libsndfile rather than through WaveSampleFile, so that a mistake shared by the
// engine's own writing and reading code would still show.
ReadBack readWithSndfile(const std::string& path)
{
    ReadBack result;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return result;
    }
    result.frames = info.frames;
    result.channels = info.channels;
    // Only the subtype bits are kept, so a test can compare with SF_FORMAT_PCM_16 and the like
    // without the container bits.
    result.format = info.format & SF_FORMAT_SUBMASK;
    result.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, result.samples.data(), info.frames);
    sf_close(file);
    return result;
}

// Joins the markers of every warp marker chunk in file order and passes over other chunks, so the
// result does not depend on how many chunks the writer spread them over.
engine::WarpMarkerList readMarkers(const std::string& path)
{
    WaveSampleFile file;
    file.open(path.c_str(), 0, WaveSampleFile::MODE_READ);
    engine::WarpMarkerList markers;
    for (const auto& chunk : file.getTrailingChunks()) {
        if (chunk->getId() == engine::ZelkovaWarpMarkerChunk::ID) {
            const engine::WarpMarkerList more = engine::ZelkovaWarpMarkerChunk::decode(*chunk);
            markers.insert(markers.end(), more.begin(), more.end());
        }
    }
    return markers;
}

/// Holds every task record of the writer thread's pool but leave, so that writers run short of them; gives them
/// back when it goes.
class TaskRecordHold {
public:
    // Drains the pool until tryNewTask() gives null, then hands back leave records. With leave at
    // 0 the pool stays empty; with leave at TASK_COUNT everything goes back and the hold has no
    // effect.
    explicit TaskRecordHold(std::size_t leave)
    {
        while (SampleWriterTask* task = SampleWriterTask::tryNewTask(SampleWriterTask::WRITE, nullptr)) {
            mHeld.push_back(task);
        }
        // The second condition ends the loop when leave exceeds what was taken, for example when
        // other records were still in use.
        for (; leave > 0 && !mHeld.empty(); --leave) {
            SampleWriterTask::deleteTask(mHeld.back());
            mHeld.pop_back();
        }
    }
    ~TaskRecordHold()
    {
        for (SampleWriterTask* task : mHeld) {
            SampleWriterTask::deleteTask(task);
        }
    }
    // A copy would hold the same pointers and give each record back a second time.
    TaskRecordHold(const TaskRecordHold&) = delete;
    TaskRecordHold& operator=(const TaskRecordHold&) = delete;

    // After a hold with leave 0 this equals TASK_COUNT only if no record was in use elsewhere,
    // which makes it a check for lost records too.
    std::size_t getHeldCount() const noexcept { return mHeld.size(); }

private:
    std::vector<SampleWriterTask*> mHeld;
};

// GoogleTest makes a new fixture object for each test, so each starts with a directory of its own.
class SampleBackgroundWriterTest : public ::testing::Test {
protected:
    base::core::tests::TemporaryDirectory mDirectory;
};

TEST_F(SampleBackgroundWriterTest, FilesOfEveryFormatHoldTheRampExactlyWithTheirMarkersInOrder)
{
    struct Case {
        std::int32_t sampleFormat;
        int sndfileFormat;
        std::uint32_t channels;
        std::uint32_t frames;
        std::uint32_t blockFrames;
    };
    // 10000 frames by 256 end in a short block of 16. In the third case 8200 frames fill the
    // 4096-frame stage twice and leave 8 for the next call.
    const Case cases[] = {
        {WaveSampleFile::SAMPLE_FORMAT_INT16, SF_FORMAT_PCM_16, 2, 10000, 256},
        {WaveSampleFile::SAMPLE_FORMAT_INT24, SF_FORMAT_PCM_24, 2, 4096, 4096},  // one flush exactly
        {WaveSampleFile::SAMPLE_FORMAT_FLOAT32, SF_FORMAT_FLOAT, 2, 9000, 8200}, // two flushes in one call
        {WaveSampleFile::SAMPLE_FORMAT_INT24, SF_FORMAT_PCM_24, 1, 5000, 333},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.sampleFormat << "/" << test.channels << "/" << test.blockFrames);
        TestWriter writer;
        writer.setChannels(test.channels, test.sampleFormat);
        // The name holds only the sample format, so the two 24-bit cases share a path. The later
        // open must replace the earlier file: 5000 mono frames have to come back, not the 4096
        // stereo ones.
        const std::string path = mDirectory.native("out/" + std::to_string(test.sampleFormat) + ".wav");
        writer.postOpenPath(path.c_str());
        // One marker goes in before the first write and one after the last, so the order read back
        // shows that markers keep their place in the queue.
        writer.postWarpMarker(1.0, 0.5);
        writer.writeRamp(test.frames, test.blockFrames);
        writer.postWarpMarker(2.0, 1.0);
        writer.postClose();
        writer.drain();

        ASSERT_EQ(writer.reports.size(), 1u);
        EXPECT_EQ(writer.reports[0].fileId, 0);
        EXPECT_EQ(writer.reports[0].frames, test.frames);
        EXPECT_EQ(writer.reports[0].message, "");
        EXPECT_EQ(writer.getFramesReceived(), test.frames);
        const ReadBack file = readWithSndfile(path);
        ASSERT_EQ(file.frames, test.frames);
        EXPECT_EQ(file.channels, static_cast<int>(test.channels));
        EXPECT_EQ(file.format, test.sndfileFormat);
        std::size_t mismatches = 0;
        for (std::uint32_t frame = 0; frame < test.frames; ++frame) {
            for (std::uint32_t channel = 0; channel < test.channels; ++channel) {
                // Samples are compared exactly because the ramp loses nothing in any of the
                // formats. Counting the differences gives one failure per file instead of one per
                // sample.
                mismatches += file.samples[frame * test.channels + channel] != ramp(frame, channel);
            }
        }
        EXPECT_EQ(mismatches, 0u);
        const engine::WarpMarkerList markers = readMarkers(path);
        ASSERT_EQ(markers.size(), 2u);
        EXPECT_EQ(markers[0].beats, 1.0);
        EXPECT_EQ(markers[1].beats, 2.0);
        EXPECT_EQ(markers[1].seconds, 1.0);
    }
}

TEST_F(SampleBackgroundWriterTest, SkippedFramesCarryOverCallsAndStillCountAsReceived)
{
    TestWriter writer;
    writer.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    // The first call brings 256 frames, fewer than the 300 to skip, so it is swallowed whole and
    // 44 remain for the second call, which keeps 240 - 44 = 196.
    writer.setFramesToSkip(300);
    const std::string path = mDirectory.native("skip.wav");
    writer.postOpenPath(path.c_str());
    const BufferPtr first = rampBuffer(0, 256, 2);
    writer.write(*first, 0, 256);
    const BufferPtr second = rampBuffer(256, 256, 2);
    writer.write(*second, 16, 240); // from frame 16 of the block: the ramp's frames 272 to 511
    writer.flushBuffer();
    writer.flushBuffer(); // nothing staged: posts nothing
    writer.postClose();
    writer.drain();

    // Skipped frames count as received: 256 + 240 = 496, although the file holds 196.
    EXPECT_EQ(writer.getFramesReceived(), 496);
    EXPECT_EQ(writer.getFramesToSkip(), 0);
    const ReadBack file = readWithSndfile(path);
    // 44 frames still to skip in the second call: the ramp's frames 316 to 511.
    ASSERT_EQ(file.frames, 196);
    EXPECT_EQ(file.samples[0], ramp(316, 0));
    // Channel 1 of the last frame: file frame 195 is ramp frame 316 + 195 = 511.
    EXPECT_EQ(file.samples[2 * 195 + 1], ramp(511, 1));
}

TEST_F(SampleBackgroundWriterTest, AFailureEndsItsFileOnceAndTheCloseStillReportsWithTheMessage)
{
    struct Case {
        const char* name;
        TestWriter::Failure failure;
        int errorNumber;
        std::int64_t reportedFrames;
        std::int64_t framesInFile; // -1: no file
        std::string message;
    };
    // A failed write leaves an opened file with a header and 0 frames. A failed close comes after
    // the data, so all 5000 frames are both reported and in the file.
    const Case cases[] = {
        {"open", TestWriter::OPEN, 0, 0, -1, "Simulated error opening file"},
        {"write", TestWriter::WRITE, 0, 0, 0, "Simulated error writing data"},
        {"close", TestWriter::CLOSE, 0, 5000, 5000, "Simulated error closing file"},
        {"disk full", TestWriter::WRITE_ERRNO, ENOSPC, 0, 0, base::core::systemErrorText(ENOSPC).toUtf8()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestWriter writer;
        writer.failure = test.failure;
        writer.errorNumber = test.errorNumber;
        writer.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_INT16);
        const std::string path = mDirectory.native(std::string(test.name) + ".wav");
        // The error line is printed while the tasks run, so the capture has to open before the
        // first post and end after the drain.
        testing::internal::CaptureStderr();
        writer.postOpenPath(path.c_str());
        writer.writeRamp(5000, 512);
        writer.postWarpMarker(1.0, 1.0);
        writer.postClose();
        writer.drain();
        const std::string printed = testing::internal::GetCapturedStderr();

        const std::string message = "Error writing data to file \"" + path + "\": " + test.message;
        // 5000 frames make two writes, followed by a marker and a close. Comparing the whole
        // output shows that the tasks behind the first failure print nothing more.
        EXPECT_EQ(printed, message + "\n");
        EXPECT_EQ(writer.writeErrors, 1);
        ASSERT_EQ(writer.reports.size(), 1u);
        EXPECT_EQ(writer.reports[0].frames, test.reportedFrames);
        EXPECT_EQ(writer.reports[0].message, message);
        // What was written before the failure keeps a valid final header.
        EXPECT_EQ(readWithSndfile(path).frames, test.framesInFile);
    }
}

TEST_F(SampleBackgroundWriterTest, OnlyRegularFilesAreWrittenAndRealSystemFailuresGiveTheSystemsText)
{
    // No device and no FIFO is a file to write: refused before anything is written, and a FIFO without a reader
    // is refused rather than waited on for ever.
    const std::string fifo = mDirectory.native("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/full exists on Linux as a device that accepts an open and fails writes with ENOSPC; the
    // expected text shows that the refusal comes earlier, from the check of the file type.
    for (const std::string& device : {std::string("/dev/full"), fifo}) {
        SCOPED_TRACE(device);
        TestWriter refused;
        refused.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_INT16);
        testing::internal::CaptureStderr();
        refused.postOpenPath(device.c_str());
        refused.postClose();
        refused.drain();
        // The text is thrown away: the capture only keeps the expected error out of the test
        // output.
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(refused.reports.size(), 1u);
        EXPECT_EQ(refused.reports[0].message, "Error writing data to file \"" + device +
                                                  "\": Could not open File: " + device + ": not a regular file");
    }

    // Past the file-size limit every write fails with EFBIG, also from the writer thread.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit returns
    // EFBIG instead, which is the error under test.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit goes down, so it can be raised again without privileges. 20000 stereo
    // float frames need 160000 bytes, well over the 65536 allowed.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    TestWriter large;
    large.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    const std::string path = mDirectory.native("large.wav");
    testing::internal::CaptureStderr();
    large.postOpenPath(path.c_str());
    large.writeRamp(20000, 4096);
    large.postClose();
    // The limit applies to the whole process, so it must stay until the writer thread has run the
    // last task of this file.
    large.drain();
    testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The old handler returns after the limit is lifted. In the other order a write in between
    // could meet the limit with the default action in place.
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_EQ(large.reports.size(), 1u);
    EXPECT_EQ(large.reports[0].message,
              "Error writing data to file \"" + path + "\": " + base::core::systemErrorText(EFBIG).toUtf8());
    EXPECT_EQ(large.writeErrors, 1);
}

TEST_F(SampleBackgroundWriterTest, AWriteOfAChannelCountNoFileHasIsDroppedWithoutTheHeapAndReportedByTheNextOpen)
{
    TestWriter writer;
    writer.setChannels(3, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    const BufferPtr block = rampBuffer(0, 64, 3);
    // Starts at 1 so that the check for 0 also fails if the thread did not get as far as storing
    // its count.
    std::size_t allocations = 1;
    std::thread audio([&] {
        // Made inside the thread, so that the cost of starting the thread is not part of the
        // count.
        const engine::tests::AllocationCounter counter;
        writer.write(*block, 0, 64);
        writer.write(*block, 0, 64);
        allocations = counter.getCount();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(writer.getDroppedWriteCount(), 2u);
    // A dropped write adds nothing to the frames received, unlike a skipped one.
    EXPECT_EQ(writer.getFramesReceived(), 0);

    // The document thread's next open tells of them once.
    writer.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    ::testing::internal::CaptureStderr();
    writer.postOpenPath(mDirectory.native("first.wav").c_str());
    writer.postClose();
    // The second open is there to show that the first one cleared the count.
    writer.postOpenPath(mDirectory.native("second.wav").c_str());
    writer.postClose();
    writer.drain();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("Recording writes dropped for an invalid channel count: 2"), 0u) << logged;
    // The search starts at the end of the first line, so it finds only a repeated report.
    EXPECT_EQ(logged.find("dropped", logged.find('\n')), std::string::npos) << "once";
}

TEST_F(SampleBackgroundWriterTest, AnExhaustedPoolGivesSilenceOfTheSameLengthAndRaisesTheUnderrun)
{
    kst::core::MemoryPool& pool = WriterThread::getBlockPool();
    std::vector<void*> taken;
    // Leave one block: a stereo flush then gets channel 0 but not channel 1, and must give channel 0 back.
    while (pool.getUsedCount() + 1 < pool.getBlockCount()) {
        taken.push_back(pool.tryAllocate());
    }
    TestWriter writer;
    writer.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    const std::string path = mDirectory.native("underrun.wav");
    writer.postOpenPath(path.c_str());
    // 1000 frames are less than a full stage, so the flush at the end is the one that asks for
    // blocks.
    writer.writeRamp(1000, 256);
    const std::int32_t countdown =
        engine::MediaQueue::getInstance().getStatistics().getWriteOverrunCountdown();
    // The count is back where it was before the flush: the block taken for channel 0 did not stay
    // with the writer when channel 1 got none.
    EXPECT_EQ(pool.getUsedCount(), pool.getBlockCount() - 1);
    // The blocks return before the second ramp, so that its flush finds both channels' blocks and
    // writes real samples.
    for (void* block : taken) {
        pool.release(block);
    }
    writer.writeRamp(1000, 256);
    writer.postClose();
    writer.drain();

    EXPECT_EQ(countdown, 5);
    EXPECT_EQ(pool.getUsedCount(), 0u);
    EXPECT_DOUBLE_EQ(kst::core::WriteBufferStatistics::getFill(), 0.0);
    EXPECT_TRUE(kst::core::WriteBufferStatistics::isPoolUsed());
    const ReadBack file = readWithSndfile(path);
    ASSERT_EQ(file.frames, 2000);
    // The last frame of the first ramp. ramp(999, 1) would be -49/32768, so a zero here can only
    // come from the silence.
    EXPECT_EQ(file.samples[2 * 999 + 1], 0.0f);
    // The second ramp begins right behind the 1000 silent frames, which shows that the silence has
    // the full length of the lost write.
    EXPECT_EQ(file.samples[2 * 1000 + 1], ramp(0, 1));
}

TEST_F(SampleBackgroundWriterTest, BlocksAWriterKeepsAtHandGoBackAtTheCloseOrAtItsEnd)
{
    kst::core::MemoryPool& pool = WriterThread::getBlockPool();
    // The three ways a writer can let go of its spare blocks: by a close, by destruction with the
    // file still open, and by destruction with unflushed frames as well.
    enum Ending { CLOSED, DESTROYED_OPEN, DESTROYED_WITH_FRAMES_STAGED };
    for (const Ending ending : {CLOSED, DESTROYED_OPEN, DESTROYED_WITH_FRAMES_STAGED}) {
        SCOPED_TRACE(ending);
        auto writer = std::make_unique<TestWriter>();
        writer->setChannels(2, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
        writer->postOpenPath(mDirectory.native("kept.wav").c_str());
        writer->writeRamp(1000, 256);
        // These 100 frames are neither flushed nor closed, so the stage still holds them when the
        // writer is destroyed.
        if (ending == DESTROYED_WITH_FRAMES_STAGED) {
            const BufferPtr more = rampBuffer(0, 100, 2);
            writer->write(*more, 0, 100);
        }
        writer->drain();
        ASSERT_GT(pool.getUsedCount(), 0u) << "the flush took a batch and kept the rest at hand";
        if (ending == CLOSED) {
            writer->postClose();
            writer->drain();
            EXPECT_EQ(pool.getUsedCount(), 0u);
            EXPECT_DOUBLE_EQ(kst::core::WriteBufferStatistics::getFill(), 0.0);
        }
        // No drain follows the reset, so the destructor itself has to see to it that the blocks
        // are back in the pool before it returns.
        writer.reset();
        EXPECT_EQ(pool.getUsedCount(), 0u);
    }
}

TEST_F(SampleBackgroundWriterTest, FramesStagedBeforeAChannelCountChangeKeepTheirFirstChannel)
{
    // The stage sits in one block taken for one channel; the change to two moves it to the staging buffer.
    TestWriter writer;
    writer.setChannels(1, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    const BufferPtr mono = rampBuffer(0, 100, 1);
    // The mono frames are staged before the format changes and before the open is posted. They
    // still belong to this file, because the flush that posts them comes after the open.
    writer.write(*mono, 0, 100);
    writer.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    const std::string path = mDirectory.native("changed.wav");
    writer.postOpenPath(path.c_str());
    const BufferPtr stereo = rampBuffer(100, 100, 2);
    writer.write(*stereo, 0, 100);
    writer.flushBuffer();
    writer.postClose();
    writer.drain();

    const ReadBack file = readWithSndfile(path);
    ASSERT_EQ(file.frames, 200);
    ASSERT_EQ(file.channels, 2);
    for (std::int64_t frame = 0; frame < 200; ++frame) {
        const auto at = static_cast<std::size_t>(2 * frame);
        ASSERT_EQ(file.samples[at], ramp(frame, 0)) << "frame " << frame;
        // The first 100 frames had one channel when they were staged, so only their channel 0 has
        // a known value; from frame 100 on both channels are compared.
        if (frame >= 100) {
            ASSERT_EQ(file.samples[at + 1], ramp(frame, 1)) << "frame " << frame;
        }
    }
}

TEST_F(SampleBackgroundWriterTest, TakesAreMadeNewInsideRecordingsOrRefused)
{
    namespace fs = std::filesystem;
    const std::string project = mDirectory.native("project");
    fs::create_directories(project + "/recordings");
    // The directory is process-wide state that postOpenRecording() builds its path from, so it is
    // set before the first open.
    kst::core::gCurrentProjectDirPath.store(project.c_str());
    std::ofstream(project + "/recordings/taken-3.wav") << "keep";
    std::ofstream(mDirectory.native("outside.wav")) << "keep";
    // A link inside the folder that points to a file outside it: an open that followed the link
    // would overwrite outside.wav.
    fs::create_symlink(mDirectory.native("outside.wav"), project + "/recordings/linked-4.wav");

    struct Case {
        const char* baseName;
        std::int32_t number;
        std::string error; // empty: written
    };
    // The tail of the message, starting with the quote that closes the name: "a/b" gives Invalid
    // file name "a/b": a file name must be a single path component.
    const std::string single = "\": a file name must be a single path component";
    // The first five cases concern the name alone, and the last two a name already present in the
    // folder. An existing file and a link must both give EEXIST, so a take does not replace
    // anything.
    const Case cases[] = {
        {"take", 12, ""},
        {"../x", 1, "Invalid file name \"../x" + single},
        {"a/b", 1, "Invalid file name \"a/b" + single},
        {"", 1, "Invalid file name \"" + single},
        {"..", 1, "Invalid file name \".." + single},
        {"linked", 4, "Could not open File: linked-4.wav: " + base::core::systemErrorText(EEXIST).toUtf8()},
        {"taken", 3, "Could not open File: taken-3.wav: " + base::core::systemErrorText(EEXIST).toUtf8()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.baseName);
        TestWriter writer;
        writer.setChannels(1, WaveSampleFile::SAMPLE_FORMAT_INT24);
        testing::internal::CaptureStderr();
        writer.postOpenRecording(test.baseName, test.number, 7);
        writer.writeRamp(100, 100);
        writer.postClose();
        writer.drain();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(writer.reports.size(), 1u);
        EXPECT_EQ(writer.reports[0].fileId, 7);
        // The expected path is joined as plain text, so a refused name such as ../x shows up in
        // the message as recordings/../x-1.wav.
        const std::string path =
            project + "/recordings/" + test.baseName + "-" + std::to_string(test.number) + ".wav";
        if (test.error.empty()) {
            EXPECT_EQ(writer.reports[0].message, "");
            EXPECT_EQ(readWithSndfile(path).frames, 100);
        } else {
            EXPECT_EQ(writer.reports[0].message, "Error writing data to file \"" + path + "\": " + test.error);
        }
    }
    // Nothing outside the folder was made or changed, and the existing take is untouched.
    std::vector<std::string> names;
    // Lists the entire temporary tree, so a file made in an unexpected place fails the comparison
    // too.
    for (const auto& entry : fs::recursive_directory_iterator(mDirectory.native())) {
        names.push_back(entry.path().lexically_relative(mDirectory.native()).string());
    }
    // The order of a directory iteration is unspecified, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"outside.wav", "project", "project/recordings",
                                               "project/recordings/linked-4.wav", "project/recordings/take-12.wav",
                                               "project/recordings/taken-3.wav"}));
    std::string text;
    std::ifstream(mDirectory.native("outside.wav")) >> text;
    EXPECT_EQ(text, "keep");
    std::ifstream(project + "/recordings/taken-3.wav") >> text;
    EXPECT_EQ(text, "keep");
    // Cleared again because the path would otherwise outlive this test's directory.
    kst::core::gCurrentProjectDirPath.store(String());
}

TEST(SampleBackgroundWriterConcurrencyTest, WritersOnSeveralThreadsShareThePoolAndTheThreadWithoutMixingFiles)
{
    constexpr int WRITERS = 4;
    constexpr std::uint32_t FRAMES = 50000;
    base::core::tests::TemporaryDirectory directory;
    std::vector<std::unique_ptr<TestWriter>> writers;
    std::vector<std::thread> threads;
    for (int index = 0; index < WRITERS; ++index) {
        // The vector is complete before a thread starts. From then on each thread touches only its
        // own element, so no lock is needed.
        writers.push_back(std::make_unique<TestWriter>());
        writers.back()->setChannels(2, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    }
    for (int index = 0; index < WRITERS; ++index) {
        threads.emplace_back([&writers, &directory, index] {
            TestWriter& writer = *writers[static_cast<std::size_t>(index)];
            writer.postOpenPath(directory.native(std::to_string(index) + ".wav").c_str());
            // Block sizes of 64, 128, 192 and 256 frames make the writers reach their flushes at
            // different moments, which mixes their tasks in the queue.
            writer.writeRamp(FRAMES, 64 + 64 * static_cast<std::uint32_t>(index));
            writer.postClose();
            // Each thread drains its own writer, so after the joins the files are closed and the
            // reports can be read.
            writer.drain();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int index = 0; index < WRITERS; ++index) {
        SCOPED_TRACE(index);
        const ReadBack file = readWithSndfile(directory.native(std::to_string(index) + ".wav"));
        ASSERT_EQ(file.frames, FRAMES);
        std::size_t mismatches = 0;
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            // Counts frames rather than samples: a frame with either channel wrong adds one.
            mismatches += file.samples[frame * 2] != ramp(frame, 0) || file.samples[frame * 2 + 1] != ramp(frame, 1);
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(writers[static_cast<std::size_t>(index)]->reports.size(), 1u);
    }
}

TEST(SampleBackgroundWriterConcurrencyTest, APostWhileTheThreadGoesToSleepWakesIt)
{
    // One poster that polls for each barrier and posts the next after a pause of its own, from nothing to longer
    // than the thread polls before it sleeps, so that its posts land before, while and after the thread goes to
    // sleep. Nothing else posts, so a wake-up lost there leaves the barrier waiting.
    constexpr std::uint32_t BARRIERS = 5000;
    constexpr std::uint32_t MAX_PAUSES = 4096;
    TestWriter writer;
    int missed = 0;
    for (std::uint32_t barrier = 0; barrier < BARRIERS && missed == 0; ++barrier) {
        // The product wraps at 32 bits, which does no harm because 4096 divides 2^32. Barriers 0,
        // 1 and 2 pause for 0, 2481 and 866 steps. The factor is odd, so 4096 barriers in a row
        // cover each length once, and 5000 cover them all.
        for (std::uint32_t pause = (barrier * 2654435761u) % MAX_PAUSES; pause > 0; --pause) {
            _mm_pause();
        }
        base::core::Semaphore done;
        writer.postBarrier(done);
        // Polls without blocking and gives up after five seconds, so a lost wake-up becomes a
        // failed test instead of a hang.
        if (!base::core::spinUntil(std::chrono::seconds(5), [&done] { return done.wait(0.0); })) {
            ++missed;
            // A later post finds the flag set and wakes the thread, which then signals both; the semaphores
            // live on this stack until it has.
            writer.drain();
            done.wait();
        }
    }
    EXPECT_EQ(missed, 0);
}

/// 0 when the shutdown carried out the open, the writes and the close queued before it, finished the file that
/// was still being written (a take when the process ends: its frames so far in a finished header), and a second
/// shutdown did nothing; otherwise 1 with the reason on the error stream.
int shutDownWithTasksQueued(const std::string& path, const std::string& openPath)
{
    TestWriter writer;
    writer.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_INT16);
    writer.postOpenPath(path.c_str());
    // No drain follows the posts: the shutdown has to carry out what is still queued, or the frame
    // count comes out short.
    writer.writeRamp(20000, 1024);
    writer.postClose();
    TestWriter open;
    open.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_INT16);
    open.postOpenPath(openPath.c_str());
    // 12288 frames are three full stages of 4096. This writer gets no close on purpose, so
    // finishing its file is up to the shutdown.
    open.writeRamp(12288, 1024);
    WriterThread::getInstance().shutdown();
    WriterThread::getInstance().shutdown();
    const std::int64_t frames = readWithSndfile(path).frames;
    const ReadBack unclosed = readWithSndfile(openPath);
    // The unclosed file must have its frames but no report, since a report belongs to a close.
    if (writer.reports.size() != 1 || frames != 20000 || unclosed.frames != 12288 || !open.reports.empty()) {
        std::cerr << "reports " << writer.reports.size() << ", frames in the file " << frames
                  << ", frames in the unclosed file " << unclosed.frames << "\n";
        return 1;
    }
    for (std::int64_t frame = 0; frame < unclosed.frames; ++frame) {
        if (unclosed.samples[static_cast<std::size_t>(frame) * 2] != ramp(frame, 0)) {
            std::cerr << "the unclosed file differs at frame " << frame << "\n";
            return 1;
        }
    }
    return 0;
}

TEST_F(SampleBackgroundWriterTest, ShutdownCarriesOutEveryQueuedTaskFirstAndFinishesTheFilesStillOpen)
{
    // The thread never runs again after a shutdown, so the shutdown happens in a process of its own, made anew
    // rather than forked (a fork would not have the thread), and the other tests keep theirs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child process runs this test again from the start, so it
    // computes both paths within its own temporary directory.
    const std::string path = mDirectory.native("last.wav");
    const std::string openPath = mDirectory.native("unclosed.wav");
    // The process ends by exit, which runs no destructor of this frame: it removes its own directory first.
    EXPECT_EXIT(
        {
            const int status = shutDownWithTasksQueued(path, openPath);
            std::filesystem::remove_all(mDirectory.native());
            std::exit(status);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SampleBackgroundWriterTest, TasksWithoutARecordAreCountedAndADroppedWriteLeavesSilenceOfItsLength)
{
    struct Case {
        const char* name;
        std::uint32_t framesWithoutRecords; // written, flushed and marked while no record can be had
        std::uint32_t framesAfter;          // written once the records are back; 0: the close carries the silence
    };
    // 5000 frames without records are lost as two writes, one full stage of 4096 and the flushed
    // rest of 904. The silence for both is then carried by the next write in the first case and by
    // the close in the second.
    const Case cases[] = {{"silence-before-a-write", 5000, 1000}, {"silence-before-the-close", 5000, 0}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestWriter writer;
        writer.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
        const std::string path = mDirectory.native(std::string(test.name) + ".wav");
        // The counter covers the whole process and is not reset between tests, so only its growth
        // is compared.
        const std::uint64_t droppedBefore = WriteBufferStatistics::getDroppedTaskCount();
        std::int32_t countdown = 0;
        {
            // The inner block ends the hold, so the records are back in the pool for the writes
            // and the drain that follow.
            const TaskRecordHold hold(0);
            // The test needs the pool to be whole at this point; a record still in use elsewhere
            // could come back later and let a write through.
            ASSERT_EQ(hold.getHeldCount(), static_cast<std::size_t>(WriterThread::TASK_COUNT));
            // The open's thread may use the heap; its close record comes with it.
            writer.postOpenPath(path.c_str());
            writer.writeRamp(test.framesWithoutRecords, 256);
            writer.postWarpMarker(1.0, 0.5);
            // Read while the records are still held, right after the lost writes, and checked
            // further down.
            countdown = engine::MediaQueue::getInstance().getStatistics().getWriteOverrunCountdown();
        }
        if (test.framesAfter > 0) {
            writer.writeRamp(test.framesAfter, 256);
        }
        writer.postClose();
        writer.drain();

        EXPECT_EQ(WriteBufferStatistics::getDroppedTaskCount() - droppedBefore, 3u) << "two writes and a marker";
        EXPECT_GT(countdown, 0);
        EXPECT_EQ(WriterThread::getBlockPool().getUsedCount(), 0u);
        ASSERT_EQ(writer.reports.size(), 1u);
        EXPECT_EQ(writer.reports[0].message, "");
        const ReadBack file = readWithSndfile(path);
        ASSERT_EQ(file.frames, test.framesWithoutRecords + test.framesAfter);
        std::size_t mismatches = 0;
        for (std::uint32_t frame = 0; frame < file.frames; ++frame) {
            const bool silent = frame < test.framesWithoutRecords;
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                // The second ramp starts again at frame 0, so the length of the silence is
                // subtracted: file frame 5000 holds ramp frame 0.
                const float expected = silent ? 0.0f : ramp(frame - test.framesWithoutRecords, channel);
                mismatches += file.samples[frame * 2 + channel] != expected;
            }
        }
        EXPECT_EQ(mismatches, 0u);
        // A dropped marker is gone for good. Silence replaces lost frames to keep later ones in
        // place, but a marker has no length to make up for.
        EXPECT_TRUE(readMarkers(path).empty());
    }
}

// An owner waits for every file's close (a bounce for its writers): a close that finds the queue full still comes,
// after the file's other tasks, with the silence of the writes that found no room.
TEST_F(SampleBackgroundWriterTest, ACloseThatFindsTheQueueFullStillComesAfterTheFilesTasks)
{
    base::core::Semaphore gate;
    TestWriter blocker;
    blocker.setChannels(1, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    blocker.openGate = &gate;
    blocker.postOpenPath(mDirectory.native("blocker.wav").c_str());
    // Waits until the writer thread is inside the open. Before that it could still take tasks out
    // of the queue, and the fill below would not stay full.
    blocker.openEntered.wait();
    TestWriter writer;
    writer.setChannels(2, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    const std::string path = mDirectory.native("full.wav");
    writer.postOpenPath(path.c_str());
    // This write is queued ahead of the fill and must therefore keep its real samples.
    writer.writeRamp(1000, 256);
    // Markers of a writer with no file do nothing when they run; they only take the queue's room.
    TestWriter filler;
    std::size_t filled = 0;
    for (;;) {
        SampleWriterTask* task = SampleWriterTask::newTask(SampleWriterTask::WARP_MARKER, &filler);
        if (!WriterThread::getInstance().tryPostTask(task)) {
            // A refused task stays with the caller, so it goes back here instead of being lost.
            SampleWriterTask::deleteTask(task);
            break;
        }
        ++filled;
    }
    ASSERT_GT(filled, 0u);
    // There is no room left, so these 500 frames can reach the file only as silence carried by the
    // close.
    writer.writeRamp(500, 256);
    writer.postClose();
    // The thread still waits at the gate, so the close cannot have run yet.
    EXPECT_TRUE(writer.reports.empty());
    gate.signal();
    // The barrier lies behind the fill, so the markers that point to filler have run before filler
    // goes out of scope. It also makes the reports complete.
    writer.drain();
    blocker.postClose();
    blocker.drain();

    ASSERT_EQ(writer.reports.size(), 1u);
    // 1000 frames written before the fill and 500 silent ones.
    EXPECT_EQ(writer.reports[0].frames, 1500);
    EXPECT_EQ(writer.reports[0].message, "");
    const ReadBack file = readWithSndfile(path);
    ASSERT_EQ(file.frames, 1500);
    EXPECT_EQ(file.samples[2 * 999], ramp(999, 0)) << "the write before the fill";
    // ramp(0, 0) is -2048/32768, so a zero here cannot be the start of the second ramp.
    EXPECT_EQ(file.samples[2 * 1000], 0.0f) << "the silence of the write that found no room";
}

TEST_F(SampleBackgroundWriterTest, AudioThreadPostsAllocateNothingFromTheFirstOnAndWhenRecordsRunOut)
{
    // A thread of its own, as the audio thread is: its first post is the one a queue may pay for with the heap.
    constexpr std::uint32_t WRITERS = 3;
    constexpr std::uint32_t BLOCK = 128;
    // Three full stages and a remainder per writer, so both the flush inside write() and the
    // explicit flushBuffer() are exercised. The loop rounds the length up to whole blocks of 128.
    constexpr std::uint32_t FRAMES = 3 * WriterThread::BLOCK_FRAMES + 500;
    std::vector<std::unique_ptr<TestWriter>> writers;
    for (std::uint32_t index = 0; index < WRITERS; ++index) {
        writers.push_back(std::make_unique<TestWriter>());
        // Gives 2, 1 and 2 channels, in step with buffers[index % 2], whose entries are the stereo
        // and the mono block.
        writers.back()->setChannels(2 - index % 2, WaveSampleFile::SAMPLE_FORMAT_INT24);
    }
    const BufferPtr buffers[] = {rampBuffer(0, BLOCK, 2), rampBuffer(0, BLOCK, 1)};
    struct Phase {
        const char* name;
        bool recordsRunOut;
    };
    // Records run out first: write records a writer got back from an earlier file would stand in for the pool.
    for (const Phase phase : {Phase{"records run out", true}, Phase{"records at hand", false}}) {
        SCOPED_TRACE(phase.name);
        for (std::uint32_t index = 0; index < WRITERS; ++index) {
            writers[index]->postOpenPath(mDirectory.native(std::to_string(index) + ".wav").c_str());
        }
        // The opens' records are back in the pool before the hold takes it.
        for (const auto& writer : writers) {
            writer->drain();
        }
        const std::uint64_t droppedBefore = WriteBufferStatistics::getDroppedTaskCount();
        // Two records for three writers cannot cover their writes and markers, so some must be
        // dropped. In the other phase the hold returns everything and takes nothing away.
        const TaskRecordHold hold(phase.recordsRunOut ? 2 : WriterThread::TASK_COUNT);
        // Starts at 1 for the same reason as any count expected to be 0: a thread that did not
        // store its result must not pass.
        std::size_t allocations = 1;
        std::thread audio([&] {
            const engine::tests::AllocationCounter counter;
            for (std::uint32_t frame = 0; frame < FRAMES; frame += BLOCK) {
                // The writers take turns block by block, as recorders served in one audio callback
                // would, so their flushes fall close together.
                for (std::uint32_t index = 0; index < WRITERS; ++index) {
                    writers[index]->write(*buffers[index % 2], 0, BLOCK);
                }
            }
            for (std::uint32_t index = 0; index < WRITERS; ++index) {
                writers[index]->postWarpMarker(1.0, 0.5);
                writers[index]->flushBuffer();
                writers[index]->postClose();
            }
            allocations = counter.getCount();
        });
        audio.join();
        EXPECT_EQ(allocations, 0u);
        // Drops must occur in the short phase and must not occur in the other, so the test fails
        // as well if the shortage did not come about.
        EXPECT_EQ(WriteBufferStatistics::getDroppedTaskCount() > droppedBefore, phase.recordsRunOut);
        // The hold is still alive here, so the closes have to complete while the pool is short.
        for (const auto& writer : writers) {
            writer->drain();
        }
    }
}

TEST(SampleBackgroundWriterConcurrencyTest, ManyProducersShortOfRecordsKeepEveryFileWholeInLengthAndOrder)
{
    // Eight producers share a handful of task records, so that writes, markers and closes are dropped on all of
    // them at once: each file still has every frame in its place, either its own value or the silence of a
    // dropped write, and every record goes back to the pool exactly once.
    constexpr std::uint32_t PRODUCERS = 8;
    constexpr std::uint32_t FILES = 3;
    constexpr std::uint32_t FRAMES = 30000;
    base::core::tests::TemporaryDirectory directory;
    // Gives each frame of each file a value of its own, and no value is 0, so a zero in a file
    // means silence. The largest is 1 + 29999 + 100000 * 23 = 2330000, below 2^24, so a float
    // holds it exactly.
    const auto value = [](std::uint32_t producer, std::uint32_t file, std::uint32_t frame) {
        return static_cast<float>(1 + frame + 100000 * (producer * FILES + file));
    };
    const auto path = [&directory](std::uint32_t producer, std::uint32_t file) {
        return directory.native(std::to_string(producer) + "-" + std::to_string(file) + ".wav");
    };
    std::vector<std::unique_ptr<TestWriter>> writers;
    for (std::uint32_t producer = 0; producer < PRODUCERS; ++producer) {
        writers.push_back(std::make_unique<TestWriter>());
        writers.back()->setChannels(1, WaveSampleFile::SAMPLE_FORMAT_FLOAT32);
    }
    const std::uint64_t droppedBefore = WriteBufferStatistics::getDroppedTaskCount();
    {
        // Leaves 24 records, three per producer, for all writes and markers of the eight threads.
        const TaskRecordHold hold(3 * PRODUCERS);
        std::vector<std::thread> threads;
        for (std::uint32_t producer = 0; producer < PRODUCERS; ++producer) {
            threads.emplace_back([&, producer] {
                TestWriter& writer = *writers[producer];
                // Block sizes run from 32 to 459 frames in steps of 61, so the producers do not
                // flush in step.
                const std::uint32_t block = 32 + 61 * producer;
                BufferPtr buffer(engine::AudioBuffer::allocate(block, 1));
                buffer->setStride(1);
                for (std::uint32_t file = 0; file < FILES; ++file) {
                    writer.postOpenPath(path(producer, file).c_str());
                    for (std::uint32_t done = 0; done < FRAMES; done += block) {
                        const std::uint32_t count = std::min(block, FRAMES - done);
                        for (std::uint32_t frame = 0; frame < count; ++frame) {
                            buffer->getSamples()[frame] = value(producer, file, done + frame);
                        }
                        writer.write(*buffer, 0, count);
                        // True for the one block that starts at or just after each multiple of
                        // 4000, which gives eight markers per file. They compete with the writes
                        // for the same records.
                        if (done % 4000 < block) {
                            writer.postWarpMarker(done, done);
                        }
                    }
                    writer.flushBuffer();
                    writer.postClose();
                }
                // Inside the thread and while the hold lasts, so the tasks are carried out under
                // the shortage and the writers are idle after the joins.
                writer.drain();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    std::uint32_t silentFrames = 0;
    for (std::uint32_t producer = 0; producer < PRODUCERS; ++producer) {
        for (std::uint32_t file = 0; file < FILES; ++file) {
            SCOPED_TRACE(path(producer, file));
            const ReadBack read = readWithSndfile(path(producer, file));
            // The length must be right whatever was dropped, because lost frames are replaced and
            // not left out.
            ASSERT_EQ(read.frames, FRAMES);
            std::size_t misplaced = 0;
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                silentFrames += read.samples[frame] == 0.0f;
                // A value from another file, or one shifted by a frame, differs from the expected
                // one and counts as misplaced; a zero is allowed here and counted apart.
                misplaced += read.samples[frame] != 0.0f && read.samples[frame] != value(producer, file, frame);
            }
            EXPECT_EQ(misplaced, 0u);
        }
        EXPECT_EQ(writers[producer]->reports.size(), FILES);
    }
    // Writers may keep blocks and records at hand, so they are destroyed before the pools are
    // counted.
    writers.clear();
    // This holds in one direction only: silence needs a dropped write, but a drop need not leave
    // silence, since it may have been a marker.
    EXPECT_TRUE(silentFrames == 0 || WriteBufferStatistics::getDroppedTaskCount() > droppedBefore)
        << "silence only where a write was dropped";
    // Taking every record there is shows that none was lost on the way, and a total above
    // TASK_COUNT would show one given back twice.
    const TaskRecordHold all(0);
    EXPECT_EQ(all.getHeldCount(), static_cast<std::size_t>(WriterThread::TASK_COUNT));
    EXPECT_EQ(WriterThread::getBlockPool().getUsedCount(), 0u);
}

} // namespace
