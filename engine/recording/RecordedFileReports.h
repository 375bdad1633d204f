// engine/recording/RecordedFileReports.h — how a track recorder hears what became of the files its writers wrote.
// The writer thread never touches a document: it posts each report as an action of the object manager of the
// recorder's document, and the action, on the document thread, invokes the recorder's operation toward the front
// end only while the recorder still lives in a document that a live client serves.
//
// The writers and the actions hold the recorder's reports, not the recorder: a reference taken on the writer
// thread could revive a recorder whose count the document thread has just brought to zero. The recorder lets go
// of its reports as it goes, so that whatever arrives later finds nobody and is dropped.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include "orrery/core/ObjectManagerAction.h"

#include <cstdint>
#include <mutex>

namespace orrery::core {
class ObjectManager;
}

namespace kst::core {

class TrackRecorder;

class RecordedFileReports final : public base::core::RefCountable {
public:
    /// Document thread; the object manager is the one of recorder's document now.
    explicit RecordedFileReports(TrackRecorder& recorder);
    ~RecordedFileReports() override;

    // Writer thread. Dropped once the recorder or its document's manager has gone.
    /// "error_writing_audio_file"(path, message) at the failure of a file.
    void postError(const base::core::String& path, const base::core::String& message);
    /// "finished_writing_audio_file"(fileId, frames, message) at the close of every file, failed or not.
    void postFinished(std::int32_t fileId, std::int64_t frames, const base::core::String& message);

    /// Document thread: the object manager of the recorder's document, found again, as the recorder may have
    /// been made before its document had one.
    void refreshObjectManager();
    /// Document thread: the recorder goes; reports posted or run from now on are dropped.
    void detach();
    /// Document thread: the recorder while it lives in a document that a live client serves; null otherwise.
    TrackRecorder* findReportedRecorder();

private:
    void post(orrery::core::ObjectManagerAction* action);

    // Written on the document thread and read on the writer thread, under the lock. The object manager holds the
    // recorder's document, and so the recorder, which detaches before the manager can go.
    std::mutex mLock;
    TrackRecorder* mRecorder;
    orrery::core::ObjectManager* mObjectManager = nullptr;
};

/// A report of a recorder's file writer, run on the document thread; it holds the reports, so that it finds the
/// recorder when it runs if the recorder is still there.
class RecordedFileAction : public orrery::core::ObjectManagerAction {
public:
    explicit RecordedFileAction(RecordedFileReports& reports) noexcept : mReports(&reports) {}

    void execute(orrery::core::ObjectManager& manager) override;

protected:
    virtual void report(TrackRecorder& recorder) = 0;

private:
    const base::core::SmartPtr<RecordedFileReports> mReports;
};

class ErrorWritingAudioFileAction final : public RecordedFileAction {
public:
    ErrorWritingAudioFileAction(RecordedFileReports& reports, const base::core::String& path,
                                const base::core::String& message)
        : RecordedFileAction(reports), mPath(path), mMessage(message)
    {
    }

protected:
    void report(TrackRecorder& recorder) override;

private:
    const base::core::String mPath;
    const base::core::String mMessage;
};

class FinishedWritingAudioFileAction final : public RecordedFileAction {
public:
    FinishedWritingAudioFileAction(RecordedFileReports& reports, std::int32_t fileId, std::int64_t frames,
                                   const base::core::String& message)
        : RecordedFileAction(reports), mFileId(fileId), mFrames(frames), mMessage(message)
    {
    }

protected:
    void report(TrackRecorder& recorder) override;

private:
    const std::int32_t mFileId;
    const std::int64_t mFrames;
    const base::core::String mMessage;
};

} // namespace kst::core
