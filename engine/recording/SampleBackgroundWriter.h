// engine/recording/SampleBackgroundWriter.h — writes one WAVE (RF64 past 4 GiB) file at a time from audio that
// arrives on the audio thread. The audio thread stages frames, straight into pool blocks when it can have them at
// a stage's first frame, else into its staging buffer, which the flush copies into blocks, and posts them; the
// "Sample writer" thread opens, writes, marks and closes the file. A failure ends the file: what was
// written before it keeps a valid header, later writes and markers are dropped, and the close still reports,
// with the message. Subclasses hook the reports and may wrap the three file operations.
//
// Calling order for one file, by the owner: setFormat, setFramesToSkip, then an open task; write for every block;
// warp markers at any time while open; flushBuffer, then the close task. The next open task starts the next file.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/recording/WriterThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace base::core {
class IOException;
}

namespace engine {
class AudioBuffer;
class WaveSampleFile;
} // namespace engine

namespace kst::core {

/// Fields marked "audio thread" belong to the owner's write/flush calls, the others to the writer thread; the
/// task queue is their only hand-over.
class SampleBackgroundWriter : private base::core::NonCopyable, private base::core::NonMovable {
public:
    /// Starts the writer thread when it has not run yet. Document thread.
    SampleBackgroundWriter();
    /// Waits until the writer thread has run every task posted for this writer. Not on the audio thread. A
    /// subclass whose hooks could still be called waits the same way in its own destructor (postBarrier).
    virtual ~SampleBackgroundWriter();

    /// The file's channel count (1 or 2), sample format and rate; before the open task.
    void setFormat(std::uint32_t channelCount, std::int32_t sampleFormat, std::uint32_t sampleRate) noexcept;
    void setFramesToSkip(std::int32_t frames) noexcept { mFramesToSkip = frames; }
    std::int32_t getFramesToSkip() const noexcept { return mFramesToSkip; }
    void setOwnerFileId(std::int32_t fileId) noexcept { mOwnerFileId = fileId; }
    std::int32_t getOwnerFileId() const noexcept { return mOwnerFileId; }
    std::int64_t getFramesReceived() const noexcept { return mFramesReceived; }
    /// The owner starts counting again for its next file.
    void resetFramesReceived() noexcept { mFramesReceived = 0; }
    /// The format set last; audio thread.
    std::uint32_t getChannelCount() const noexcept { return mFormat.channelCount; }
    std::uint32_t getSampleRate() const noexcept { return mFormat.sampleRate; }

    /// Stages frames [firstFrame, firstFrame + frameCount) of input, after the frames still to skip; flushes
    /// each time 4096 frames are staged. With a channel count the file cannot have, the write is dropped and
    /// counted, for the document thread to report (reportDroppedWrites). Audio thread. Realtime-safe: yes.
    void write(const engine::AudioBuffer& input, std::int32_t firstFrame, std::uint32_t frameCount) noexcept;
    /// The writes dropped for an invalid channel count so far. Thread-safe: yes. Realtime-safe: yes.
    std::uint64_t getDroppedWriteCount() const noexcept { return mDroppedWrites.load(std::memory_order_relaxed); }
    /// Logs the writes dropped for an invalid channel count since the last report, if any; the opens call it.
    /// Document thread.
    void reportDroppedWrites();
    /// Hands the staged frames to the writer thread; with no free block they become silence of the same
    /// length and the write-underrun indication is raised. With no task record or no room in the queue the write
    /// is dropped and counted, the indication raised, and its length goes as silence before the next write or
    /// the close. Audio thread. Realtime-safe: yes.
    void flushBuffer() noexcept;

    // Task posting for the owner. Thread-safe: yes. Realtime-safe: yes for the marker, which is dropped and
    // counted when it finds no record or no room, and the close, which is never lost: without a record or room it
    // waits outside the queue until the tasks posted before it ran, then the writer thread or the writer's next
    // open carries it out (the opens copy a name and keep a pool record for the close at hand when one is free;
    // the barrier waits for nothing but is for non-real-time use).
    /// "<project directory>/recordings/<baseName>-<number>.wav", made new (never over a file or a link).
    void postOpenRecording(const base::core::String& baseName, std::int32_t recordingNumber, std::int32_t fileId);
    /// The file at path, created or replaced; file id 0.
    void postOpenPath(const base::core::String& path);
    void postWarpMarker(double beats, double seconds) noexcept;
    /// Also gives back the blocks and the write records the writer keeps at hand: not thread-safe, it belongs to
    /// the owner's sequence of write and flushBuffer calls, after the last flushBuffer of the file.
    void postClose() noexcept;
    /// semaphore is signalled once every task posted before it has run.
    void postBarrier(base::core::Semaphore& semaphore) noexcept;
    /// postBarrier from the task pool only; false, with nothing posted and nothing to wait for, when the writer
    /// thread is not running or there is no record or no room. Realtime-safe: yes.
    [[nodiscard]] bool tryPostBarrier(base::core::Semaphore& semaphore) noexcept;
    /// postOpenRecording for the audio thread: false, with nothing posted, when there is no record or no room or
    /// a close still waits outside the queue. Realtime-safe: yes.
    [[nodiscard]] bool tryPostOpenRecording(const base::core::String& baseName, std::int32_t recordingNumber,
                                            std::int32_t fileId) noexcept;

    /// The failures a front end can ask a writer to simulate, to try its error path: opening, writing or closing a
    /// file fails with the writer's own text.
    enum SimulatedFailure : std::int32_t { NO_FAILURE = 0, OPENING = 1, WRITING = 2, CLOSING = 3 };
    /// A value outside SimulatedFailure simulates none; a writer without texts (setSimulatedFailureTexts) never
    /// fails. Thread-safe: yes. Realtime-safe: yes.
    void setSimulatedFailure(std::int32_t failure) noexcept;
    std::int32_t getSimulatedFailure() const noexcept { return mSimulatedFailure.load(std::memory_order_relaxed); }

    /// The widths a file can be written in: 1 or 2 channels.
    static constexpr bool isSupportedChannelCount(std::uint32_t channels) noexcept
    {
        return channels == 1 || channels == 2;
    }

    /// "Invalid file name \"N\": a file name must be a single path component" unless name is one path
    /// component: not empty, no "/" or NUL, not "." or "..", at most 255 bytes.
    static void checkRecordingBaseName(const base::core::String& name);

    /// What each simulated failure's exception says.
    struct SimulatedFailureTexts {
        const char* opening;
        const char* writing;
        const char* closing;
    };

protected:
    /// texts must outlive the writer.
    void setSimulatedFailureTexts(const SimulatedFailureTexts& texts) noexcept { mFailureTexts = &texts; }

    // Writer thread. The file operations throw IOException (a simulated failure first); a subclass may fail first
    // and call the base.
    virtual void onWriteError(const base::core::String& path, const base::core::IOException& error);
    virtual void onFinishedWriting(std::int32_t fileId, std::int64_t frameCount, const base::core::String& message);
    virtual void openFile(engine::WaveSampleFile& file, const base::core::String& path);
    /// Either block may be null: that many frames of silence.
    virtual void writeData(const float* channel0, const float* channel1, std::uint32_t frameCount);
    virtual void closeFile(engine::WaveSampleFile& file);

    /// The open file object; writer thread.
    engine::WaveSampleFile* getOutputFile() const noexcept { return mOutputFile.get(); }
    /// The text of the file's failure as reported: "Error writing data to file "<path>": <reason>"; empty while
    /// nothing failed. Writer thread.
    const base::core::String& getErrorMessage() const noexcept { return mErrorMessage; }

private:
    friend class WriterThread;

    /// Closes every file still open, its header written for the frames written so far, as the writer thread
    /// ends: the process is going, and a take or bounce that never got its close would read as empty. No report
    /// goes to the owners. Writer thread, after its last task.
    static void finishOpenFiles() noexcept;
    /// Whether a writer's close waits outside the queue. Thread-safe: yes.
    static bool hasPendingCloses() noexcept;
    /// Carries out the waiting closes whose earlier tasks are among the popped first tasks of the queue; true
    /// when it ran one. Writer thread, between tasks.
    static bool runDueCloses(std::uint64_t popped);
    /// Posts the close that waits outside the queue, if any, behind the tasks queued so far. Not the audio thread.
    void postPendingClose() noexcept;

    void runTask(SampleWriterTask& task);
    /// frames of silence, for the writes that could not be posted.
    void writeSilence(std::int64_t frames);
    void failIfSimulated(SimulatedFailure failure) const;
    void open(const SampleWriterTask& task, const base::core::String& path, std::int32_t fileId);
    void openInRecordings(engine::WaveSampleFile& file);
    void reportFileError(const base::core::IOException& error);
    void postOpen(SampleWriterTask* task) noexcept;
    /// The open's format, and the record its close will want, from the pool when one is free.
    void prepareOpen(SampleWriterTask& task) noexcept;
    /// Posts a task of the audio thread's; without a task or room the task is given back, counted and reported.
    bool postOrDrop(SampleWriterTask* task) noexcept;
    /// Posts the task without waiting; when the queue has no room the task is given back and false returned.
    static bool tryPost(SampleWriterTask* task) noexcept;
    /// The open-recording task's own fields; the name's text is shared, not copied, so no allocation.
    static void fillOpenRecording(SampleWriterTask& task, const base::core::String& baseName,
                                  std::int32_t recordingNumber, std::int32_t fileId) noexcept;
    /// Points the stage at pool blocks when they can be had, so that its flush hands them over without a copy.
    void beginStage(std::uint32_t channels) noexcept;
    bool isStageInBlocks() const noexcept { return mStage[0] != mStaging[0]; }
    void endStageInBlocks() noexcept;
    /// Copies a stage that sits in pool blocks into the staging buffer and gives the blocks back.
    void moveStageToStagingBuffer() noexcept;

    // Audio thread.
    std::int32_t mOwnerFileId = -1;
    std::int64_t mFramesReceived = 0;
    float mStaging[2][WriterThread::BLOCK_FRAMES];
    std::uint32_t mStagedFrames = 0;
    // Where the stage is: pool blocks, when they could be had at its first frame, or the staging buffer, which
    // the flush copies into blocks when it gets them then.
    float* mStage[2] = {mStaging[0], mStaging[1]};
    engine::SampleFileFormat mFormat;
    std::int32_t mFramesToSkip = 0;
    WriterBlockCache mBlocks;
    WriteTaskRecycler mWriteTasks;
    // The length of the writes that could not be posted, still to go as silence.
    std::int64_t mOwedSilentFrames = 0;
    // Writes of an invalid channel count: counted by the audio thread, reported by the document thread, which
    // alone keeps how many it reported.
    std::atomic<std::uint64_t> mDroppedWrites{0};
    std::uint64_t mReportedDroppedWrites = 0;
    // The close's record, made by the open on its thread and taken by the close on the owner's.
    std::atomic<SampleWriterTask*> mCloseTask{nullptr};
    // A close that found no record or no room: the number of tasks posted before it (the writer thread runs it
    // once it has popped as many), or -1 for none; and the silence it owes.
    std::atomic<std::int64_t> mPendingCloseAfter{-1};
    std::atomic<std::int64_t> mPendingCloseSilence{0};

    // Writer thread, on lines apart from the audio thread's fields: each side writes its own at every block.
    alignas(64) std::unique_ptr<engine::WaveSampleFile> mOutputFile;
    base::core::String mPath;
    /// The take's name inside the recordings folder; empty for a file opened by path.
    base::core::String mRecordingName;
    std::int32_t mFileId = -1;
    bool mFailed = false;
    base::core::String mErrorMessage;
    std::atomic<std::int32_t> mSimulatedFailure{NO_FAILURE};
    const SimulatedFailureTexts* mFailureTexts = nullptr;
};

} // namespace kst::core
