#include "engine/recording/SampleBackgroundWriter.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/FileDescriptor.h"
#include "base/core/OutputStream.h"
#include "base/core/Semaphore.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/node/DocumentSettings.h"
#include "engine/node/MemoryPool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kst::core {

namespace {

constexpr std::size_t MAX_NAME_BYTES = 255;
const char* const RECORDINGS_FOLDER = "recordings";

/// Creates path and its missing parents; the system's text on failure.
/// The writers whose file is open, so that the writer thread's end finishes them. The writer thread adds and
/// removes them; a writer's destruction removes it too, after its last task.
struct OpenWriters {
    std::mutex lock;
    std::vector<SampleBackgroundWriter*> writers;

    void add(SampleBackgroundWriter* writer)
    {
        const std::lock_guard guard(lock);
        if (std::find(writers.begin(), writers.end(), writer) == writers.end()) {
            writers.push_back(writer);
        }
    }
    void remove(SampleBackgroundWriter* writer) noexcept
    {
        const std::lock_guard guard(lock);
        writers.erase(std::remove(writers.begin(), writers.end(), writer), writers.end());
    }
};

OpenWriters& openWriters()
{
    static OpenWriters instance;
    return instance;
}

/// Every writer alive, for the writer thread to find the closes that found no room in the queue. Never destroyed:
/// writers of static objects may still go while the process ends.
struct LiveWriters {
    std::mutex lock;
    std::vector<SampleBackgroundWriter*> writers;
};

LiveWriters& liveWriters()
{
    static auto* const instance = new LiveWriters();
    return *instance;
}

// The writers whose close waits outside the queue. Relaxed reads: a look whether to search at all; the marks
// themselves carry the ordering.
std::atomic<std::int32_t> gPendingCloses{0};

void createDirectories(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        throw base::core::IOException(base::core::String("Could not create directory ") + path.c_str() + ": " +
                                      error.message().c_str());
    }
}

// The stage never overlaps the input.
void stageChannel(const float* __restrict source, std::int64_t stride, float* __restrict target,
                  std::uint32_t count) noexcept
{
    if (stride == 1) {
        std::memcpy(target, source, count * sizeof(float));
        return;
    }
    for (std::uint32_t frame = 0; frame < count; ++frame) {
        target[frame] = source[frame * stride];
    }
}

void stageStereo(const float* __restrict source, std::int64_t stride, float* __restrict left,
                 float* __restrict right, std::uint32_t count) noexcept
{
    if (stride == 2) {
        engine::splitStereo(source, left, right, count);
        return;
    }
    for (std::uint32_t frame = 0; frame < count; ++frame) {
        left[frame] = source[frame * stride];
        right[frame] = source[frame * stride + 1];
    }
}

using Descriptor = base::core::FileDescriptor;

} // namespace

SampleBackgroundWriter::SampleBackgroundWriter()
{
    // The media queue holds the write-underrun countdown; make it here, not on the audio thread.
    static_cast<void>(engine::MediaQueue::getInstance());
    WriterThread::getInstance().startOnce();
    LiveWriters& live = liveWriters();
    const std::lock_guard guard(live.lock);
    live.writers.push_back(this);
}

SampleBackgroundWriter::~SampleBackgroundWriter()
{
    // Tasks still queued for this writer would otherwise run on a deleted object.
    if (WriterThread::getInstance().isRunning()) {
        postPendingClose();
        base::core::Semaphore done;
        postBarrier(done);
        done.wait();
    }
    {
        LiveWriters& live = liveWriters();
        const std::lock_guard guard(live.lock);
        live.writers.erase(std::remove(live.writers.begin(), live.writers.end(), this), live.writers.end());
        if (mPendingCloseAfter.exchange(-1) >= 0) {
            gPendingCloses.fetch_sub(1);
        }
    }
    openWriters().remove(this);
    if (SampleWriterTask* close = mCloseTask.exchange(nullptr)) {
        SampleWriterTask::deleteTask(close);
    }
    // Frames staged and never flushed are dropped, as they would be from the staging buffer.
    moveStageToStagingBuffer();
}

void SampleBackgroundWriter::setFormat(std::uint32_t channelCount, std::int32_t sampleFormat,
                                       std::uint32_t sampleRate) noexcept
{
    // The blocks of a stage were taken for the old channel count.
    if (channelCount != mFormat.channelCount) {
        moveStageToStagingBuffer();
    }
    mFormat.channelCount = channelCount;
    mFormat.sampleFormat = sampleFormat;
    mFormat.sampleRate = sampleRate;
}

void SampleBackgroundWriter::write(const engine::AudioBuffer& input, std::int32_t firstFrame,
                                   std::uint32_t frameCount) noexcept
{
    const std::uint32_t channels = mFormat.channelCount;
    if (!isSupportedChannelCount(channels)) {
        // No text here: building one would allocate on the audio thread.
        mDroppedWrites.fetch_add(1, std::memory_order_relaxed);   // read by reportDroppedWrites, counts only
        return;
    }
    const std::int64_t stride = input.getStride();
    std::uint32_t frame = std::min(frameCount, static_cast<std::uint32_t>(std::max(mFramesToSkip, 0)));
    mFramesToSkip -= static_cast<std::int32_t>(frame);
    while (frame < frameCount) {
        const std::uint32_t count = std::min(frameCount - frame, WriterThread::BLOCK_FRAMES - mStagedFrames);
        const float* source = input.getSamples() + (std::int64_t{firstFrame} + frame) * stride;
        if (mStagedFrames == 0) {
            beginStage(channels);
        }
        if (channels == 1) {
            stageChannel(source, stride, mStage[0] + mStagedFrames, count);
        } else {
            stageStereo(source, stride, mStage[0] + mStagedFrames, mStage[1] + mStagedFrames, count);
        }
        mStagedFrames += count;
        frame += count;
        if (mStagedFrames == WriterThread::BLOCK_FRAMES) {
            flushBuffer();
        }
    }
    mFramesReceived += frameCount;
}

void SampleBackgroundWriter::flushBuffer() noexcept
{
    if (mStagedFrames == 0) {
        return;
    }
    const bool stereo = mFormat.channelCount == 2;
    float* blocks[2] = {nullptr, nullptr};
    if (isStageInBlocks()) {
        blocks[0] = mStage[0];
        blocks[1] = mStage[1];
        endStageInBlocks();
    } else if (mBlocks.take(stereo ? 2 : 1, blocks)) {
        std::memcpy(blocks[0], mStaging[0], mStagedFrames * sizeof(float));
        if (stereo) {
            std::memcpy(blocks[1], mStaging[1], mStagedFrames * sizeof(float));
        }
    } else {
        // An underrun: the writer thread writes silence of the same length. What this writer kept at hand goes
        // back, for the other writers while the pool is short.
        engine::MediaQueue::getInstance().getStatistics().reportWriteOverrun();
        mBlocks.giveBack();
    }
    WriteBufferStatistics::takeSnapshot();
    SampleWriterTask* task = mWriteTasks.take(this);
    if (task != nullptr) {
        task->blocks[0] = blocks[0];
        task->blocks[1] = blocks[1];
        task->frameCount = static_cast<std::int32_t>(mStagedFrames);
        task->silentFrames = mOwedSilentFrames;
    }
    if (postOrDrop(task)) {
        mOwedSilentFrames = 0;
    } else {
        // The file keeps its length: these frames go as silence with the next write or the close.
        for (float* block : blocks) {
            if (block != nullptr) {
                WriterThread::getBlockPool().release(block);
            }
        }
        mOwedSilentFrames += mStagedFrames;
    }
    mStagedFrames = 0;
}

bool SampleBackgroundWriter::tryPost(SampleWriterTask* task) noexcept
{
    if (WriterThread::getInstance().tryPostTask(task)) {
        return true;
    }
    SampleWriterTask::deleteTask(task);
    return false;
}

bool SampleBackgroundWriter::postOrDrop(SampleWriterTask* task) noexcept
{
    if (task != nullptr && tryPost(task)) {
        return true;
    }
    WriteBufferStatistics::countDroppedTask();
    engine::MediaQueue::getInstance().getStatistics().reportWriteOverrun();
    return false;
}

void SampleBackgroundWriter::beginStage(std::uint32_t channels) noexcept
{
    float* blocks[2] = {nullptr, nullptr};
    if (mBlocks.take(channels, blocks)) {
        mStage[0] = blocks[0];
        mStage[1] = blocks[1];
    }
}

void SampleBackgroundWriter::endStageInBlocks() noexcept
{
    mStage[0] = mStaging[0];
    mStage[1] = mStaging[1];
}

void SampleBackgroundWriter::moveStageToStagingBuffer() noexcept
{
    if (!isStageInBlocks()) {
        return;
    }
    for (std::uint32_t channel = 0; channel < 2 && mStage[channel] != nullptr; ++channel) {
        std::memcpy(mStaging[channel], mStage[channel], mStagedFrames * sizeof(float));
        WriterThread::getBlockPool().release(mStage[channel]);
    }
    endStageInBlocks();
}

void SampleBackgroundWriter::postOpen(SampleWriterTask* task) noexcept
{
    postPendingClose();
    prepareOpen(*task);
    WriterThread::getInstance().postTask(task);
}

void SampleBackgroundWriter::prepareOpen(SampleWriterTask& task) noexcept
{
    // From the pool only: the audio thread frees the record when the close finds no room.
    if (mCloseTask.load() == nullptr) {
        mCloseTask.store(SampleWriterTask::tryNewTask(SampleWriterTask::CLOSE, this));
    }
    task.format = mFormat;
    task.format.frameCount = 0;
}

void SampleBackgroundWriter::reportDroppedWrites()
{
    const std::uint64_t dropped = getDroppedWriteCount();
    if (dropped == mReportedDroppedWrites) {
        return;
    }
    base::core::System::getErrorStream()->println(
        base::core::String("Recording writes dropped for an invalid channel count: ") +
        base::core::String::valueOf(static_cast<int>(std::min<std::uint64_t>(dropped - mReportedDroppedWrites, INT32_MAX))));
    mReportedDroppedWrites = dropped;
}

void SampleBackgroundWriter::postOpenRecording(const base::core::String& baseName, std::int32_t recordingNumber,
                                               std::int32_t fileId)
{
    reportDroppedWrites();
    SampleWriterTask* task = SampleWriterTask::newTask(SampleWriterTask::OPEN_RECORDING, this);
    fillOpenRecording(*task, baseName, recordingNumber, fileId);
    postOpen(task);
}

void SampleBackgroundWriter::fillOpenRecording(SampleWriterTask& task, const base::core::String& baseName,
                                               std::int32_t recordingNumber, std::int32_t fileId) noexcept
{
    task.name = baseName;
    task.recordingNumber = recordingNumber;
    task.audioFileId = fileId;
}

bool SampleBackgroundWriter::tryPostOpenRecording(const base::core::String& baseName, std::int32_t recordingNumber,
                                                  std::int32_t fileId) noexcept
{
    // A close still waiting outside the queue is posted by the opens of other threads; here it refuses the open,
    // as no record or no room does: the pool is spent, and the audio thread neither allocates nor waits.
    if (mPendingCloseAfter.load(std::memory_order_acquire) >= 0) {
        return false;
    }
    SampleWriterTask* task = SampleWriterTask::tryNewTask(SampleWriterTask::OPEN_RECORDING, this);
    if (task == nullptr) {
        return false;
    }
    fillOpenRecording(*task, baseName, recordingNumber, fileId);
    prepareOpen(*task);
    return tryPost(task);
}

void SampleBackgroundWriter::postOpenPath(const base::core::String& path)
{
    reportDroppedWrites();
    SampleWriterTask* task = SampleWriterTask::newTask(SampleWriterTask::OPEN_PATH, this);
    task->name = path;
    postOpen(task);
}

void SampleBackgroundWriter::postWarpMarker(double beats, double seconds) noexcept
{
    SampleWriterTask* task = SampleWriterTask::tryNewTask(SampleWriterTask::WARP_MARKER, this);
    if (task != nullptr) {
        task->beats = beats;
        task->seconds = seconds;
    }
    static_cast<void>(postOrDrop(task));
}

void SampleBackgroundWriter::postClose() noexcept
{
    // Between files a writer holds no blocks, and no records but those of writes still in flight.
    if (mBlocks.getCachedCount() > 0) {
        mBlocks.giveBack();
        WriteBufferStatistics::takeSnapshot();
    }
    mWriteTasks.deleteSpare();
    SampleWriterTask* task = mCloseTask.exchange(nullptr);
    if (task == nullptr) {
        task = SampleWriterTask::tryNewTask(SampleWriterTask::CLOSE, this);
    }
    if (task != nullptr) {
        task->silentFrames = mOwedSilentFrames;
        if (WriterThread::getInstance().tryPostTask(task)) {
            mOwedSilentFrames = 0;
            return;
        }
        SampleWriterTask::deleteTask(task);
    }
    // No record or no room: the close waits outside the queue, for the tasks posted before it to run, and the
    // writer thread or this writer's next open then carries it out. It is never lost: an owner waits for it.
    mPendingCloseSilence.store(mOwedSilentFrames, std::memory_order_relaxed);
    mOwedSilentFrames = 0;
    const auto after = static_cast<std::int64_t>(WriterThread::getInstance().getPostedCount());
    if (mPendingCloseAfter.exchange(after, std::memory_order_acq_rel) < 0) {
        gPendingCloses.fetch_add(1);
    }
    WriterThread::getInstance().wake();
}

void SampleBackgroundWriter::postPendingClose() noexcept
{
    const std::int64_t silence = mPendingCloseSilence.load(std::memory_order_relaxed);
    if (mPendingCloseAfter.exchange(-1, std::memory_order_acq_rel) < 0) {
        return;
    }
    gPendingCloses.fetch_sub(1);
    SampleWriterTask* task = SampleWriterTask::newTask(SampleWriterTask::CLOSE, this);
    task->silentFrames = silence;
    // Behind every task posted before the close.
    WriterThread::getInstance().postTask(task);
}

bool SampleBackgroundWriter::hasPendingCloses() noexcept
{
    return gPendingCloses.load(std::memory_order_relaxed) > 0;
}

bool SampleBackgroundWriter::runDueCloses(std::uint64_t popped)
{
    if (!hasPendingCloses()) {
        return false;
    }
    bool ran = false;
    LiveWriters& live = liveWriters();
    const std::lock_guard guard(live.lock);
    for (SampleBackgroundWriter* writer : live.writers) {
        std::int64_t after = writer->mPendingCloseAfter.load(std::memory_order_acquire);
        if (after < 0 || static_cast<std::uint64_t>(after) > popped) {
            continue;
        }
        const std::int64_t silence = writer->mPendingCloseSilence.load(std::memory_order_relaxed);
        // The next open may take the close at the same time and post it itself.
        if (!writer->mPendingCloseAfter.compare_exchange_strong(after, -1, std::memory_order_acq_rel)) {
            continue;
        }
        gPendingCloses.fetch_sub(1);
        SampleWriterTask task;
        task.kind = SampleWriterTask::CLOSE;
        task.writer = writer;
        task.silentFrames = silence;
        writer->runTask(task);
        ran = true;
    }
    return ran;
}

void SampleBackgroundWriter::postBarrier(base::core::Semaphore& semaphore) noexcept
{
    SampleWriterTask* task = SampleWriterTask::newTask(SampleWriterTask::BARRIER, this);
    task->semaphore = &semaphore;
    WriterThread::getInstance().postTask(task);
}

bool SampleBackgroundWriter::tryPostBarrier(base::core::Semaphore& semaphore) noexcept
{
    // A stopped thread would never run the barrier: its waiter would wait for ever.
    WriterThread& thread = WriterThread::getInstance();
    if (!thread.isRunning()) {
        return false;
    }
    SampleWriterTask* task = SampleWriterTask::tryNewTask(SampleWriterTask::BARRIER, this);
    if (task == nullptr) {
        return false;
    }
    task->semaphore = &semaphore;
    return tryPost(task);
}

void SampleBackgroundWriter::checkRecordingBaseName(const base::core::String& name)
{
    const std::string bytes = name.toUtf8();
    const bool single = !bytes.empty() && bytes.size() <= MAX_NAME_BYTES && bytes != "." && bytes != ".." &&
                        bytes.find('/') == std::string::npos && bytes.find('\0') == std::string::npos;
    if (!single) {
        throw base::core::IOException(base::core::String("Invalid file name \"") + name +
                                      "\": a file name must be a single path component");
    }
}

void SampleBackgroundWriter::runTask(SampleWriterTask& task)
{
    try {
        switch (task.kind) {
        case SampleWriterTask::OPEN_RECORDING: {
            const base::core::String projectDirectory = gCurrentProjectDirPath.load();
            mRecordingName = task.name + "-" + base::core::String::valueOf(task.recordingNumber) + ".wav";
            open(task, projectDirectory + "/" + RECORDINGS_FOLDER + "/" + mRecordingName, task.audioFileId);
            openWriters().add(this);
            break;
        }
        case SampleWriterTask::OPEN_PATH:
            mRecordingName = base::core::String();
            open(task, task.name, 0);
            openWriters().add(this);
            break;
        case SampleWriterTask::WRITE:
            if (!mFailed && mOutputFile) {
                writeSilence(task.silentFrames);
                writeData(task.blocks[0], task.blocks[1], static_cast<std::uint32_t>(task.frameCount));
            }
            break;
        case SampleWriterTask::WARP_MARKER:
            if (!mFailed && mOutputFile) {
                mOutputFile->addWarpMarker(task.beats, task.seconds);
            }
            break;
        case SampleWriterTask::CLOSE:
            if (!mFailed && mOutputFile) {
                writeSilence(task.silentFrames);
            }
            break;
        }
    } catch (const base::core::IOException& error) {
        reportFileError(error);
    }
    if (task.kind == SampleWriterTask::WRITE) {
        // A failed file's blocks go back as well.
        for (float* block : task.blocks) {
            if (block != nullptr) {
                WriterThread::getInstance().releaseBlockLater(block);
            }
        }
    } else if (task.kind == SampleWriterTask::CLOSE) {
        openWriters().remove(this);
        const std::int64_t frames = mOutputFile ? mOutputFile->getFrameCount() : 0;
        if (!mFailed && mOutputFile) {
            try {
                closeFile(*mOutputFile);
            } catch (const base::core::IOException& error) {
                reportFileError(error);
            }
        }
        // After a failure the message goes with the report, so nothing reads as a success.
        onFinishedWriting(mFileId, frames, mErrorMessage);
    }
}

void SampleBackgroundWriter::finishOpenFiles() noexcept
{
    OpenWriters& open = openWriters();
    const std::lock_guard guard(open.lock);
    for (SampleBackgroundWriter* writer : open.writers) {
        engine::WaveSampleFile* const file = writer->mOutputFile.get();
        if (writer->mFailed || file == nullptr || !file->isOpen()) {
            continue;
        }
        try {
            // The base's close, not a subclass's: the owner may be going away beside this.
            file->close();
        } catch (const base::core::IOException& error) {
            base::core::System::getErrorStream()->println(base::core::String("Error finishing file \"") +
                                                          writer->mPath + "\": " + error.getMessage());
        }
    }
    open.writers.clear();
}

void SampleBackgroundWriter::open(const SampleWriterTask& task, const base::core::String& path, std::int32_t fileId)
{
    mPath = path;
    mFileId = fileId;
    mOutputFile = std::make_unique<engine::WaveSampleFile>();
    mOutputFile->setFormat(task.format);
    mFailed = false;
    mErrorMessage = base::core::String("");
    if (task.kind == SampleWriterTask::OPEN_RECORDING) {
        checkRecordingBaseName(task.name);
    }
    // Refused before the file exists: a file of this width could take no frames.
    if (!isSupportedChannelCount(task.format.channelCount)) {
        throw base::core::IOException(base::core::String("Unsupported channel count writing audio file ") +
                                      base::core::String::valueOf(static_cast<int>(task.format.channelCount)));
    }
    openFile(*mOutputFile, path);
}

void SampleBackgroundWriter::onWriteError(const base::core::String&, const base::core::IOException&) {}

void SampleBackgroundWriter::onFinishedWriting(std::int32_t, std::int64_t, const base::core::String&) {}

void SampleBackgroundWriter::setSimulatedFailure(std::int32_t failure) noexcept
{
    const bool known = failure >= OPENING && failure <= CLOSING;
    mSimulatedFailure.store(known ? failure : NO_FAILURE, std::memory_order_relaxed);
}

void SampleBackgroundWriter::failIfSimulated(SimulatedFailure failure) const
{
    if (mFailureTexts == nullptr || getSimulatedFailure() != failure) {
        return;
    }
    const char* const texts[] = {mFailureTexts->opening, mFailureTexts->writing, mFailureTexts->closing};
    throw base::core::IOException(texts[failure - OPENING]);
}

void SampleBackgroundWriter::openFile(engine::WaveSampleFile& file, const base::core::String& path)
{
    failIfSimulated(OPENING);
    if (!mRecordingName.isEmpty()) {
        openInRecordings(file);
        return;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path.toUtf8(), error);
    if (error) {
        throw base::core::IOException(base::core::String("Could not open File: ") + path + ": " +
                                      error.message().c_str());
    }
    if (absolute.has_parent_path()) {
        createDirectories(absolute.parent_path());
    }
    file.open(absolute.c_str(), 0, engine::WaveSampleFile::MODE_WRITE);
}

void SampleBackgroundWriter::openInRecordings(engine::WaveSampleFile& file)
{
    const base::core::String projectDirectory = gCurrentProjectDirPath.load();
    if (projectDirectory.isEmpty()) {
        throw base::core::IOException(base::core::String("No project directory: cannot write \"") +
                                      mRecordingName + "\"");
    }
    const std::filesystem::path recordings = std::filesystem::path(projectDirectory.toUtf8()) / RECORDINGS_FOLDER;
    createDirectories(recordings);
    // Through the folder's descriptor, without following links: a take lands inside "recordings/" or nowhere.
    const Descriptor directory(::open(recordings.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) {
        throw base::core::IOException(base::core::String("Could not open File: ") + recordings.c_str() + ": " +
                                      base::core::systemErrorText(errno));
    }
    file.createInDirectory(directory.get(), mRecordingName);
}

void SampleBackgroundWriter::writeData(const float* channel0, const float* channel1, std::uint32_t frameCount)
{
    failIfSimulated(WRITING);
    engine::WaveSampleFile& file = *mOutputFile;
    const std::uint32_t channels = file.getChannelCount();
    if (!isSupportedChannelCount(channels)) {
        throw base::core::IOException(base::core::String("Unsupported channel count writing audio file ") +
                                      base::core::String::valueOf(static_cast<int>(channels)));
    }
    if (channel0 == nullptr || (channels == 2 && channel1 == nullptr)) {
        file.writeSilence(frameCount);
        return;
    }
    if (channels == 1) {
        file.writeFrames(channel0, frameCount);
        return;
    }
    float interleaved[2 * WriterThread::BLOCK_FRAMES];
    engine::interleaveStereo(channel0, channel1, interleaved, frameCount);
    file.writeFrames(interleaved, frameCount);
}

void SampleBackgroundWriter::writeSilence(std::int64_t frames)
{
    if (frames > 0) {
        failIfSimulated(WRITING);
        mOutputFile->writeSilence(frames);
    }
}

void SampleBackgroundWriter::closeFile(engine::WaveSampleFile& file)
{
    failIfSimulated(CLOSING);
    file.close();
}

void SampleBackgroundWriter::reportFileError(const base::core::IOException& error)
{
    mFailed = true;
    mErrorMessage = base::core::String("Error writing data to file \"") + mPath + "\": " + error.getMessage();
    base::core::System::getErrorStream()->println(mErrorMessage);
    onWriteError(mPath, error);
    if (mOutputFile && mOutputFile->isOpen()) {
        try {
            mOutputFile->close();
        } catch (const base::core::IOException&) {
            // The file already failed; its first error is the one reported.
        }
    }
}

} // namespace kst::core
