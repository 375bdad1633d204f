/*
 * Brings reports about recorded files to the track recorder by queueing them as actions on its
 * object manager. When an action executes, it looks the recorder up again and calls it only if it
 * is still attached and its client is open. mLock guards the recorder and manager pointers, which
 * detach sets to null together; from then on new reports are dropped with a line on the error
 * stream.
 */
#include "engine/recording/RecordedFileReports.h"

#include "engine/recording/TrackRecorder.h"

#include "orrery/client/Client.h"
#include "orrery/core/ObjectManager.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <memory>

namespace kst::core {

RecordedFileReports::RecordedFileReports(TrackRecorder& recorder)
    : mRecorder(&recorder), mObjectManager(orrery::core::ObjectManager::getObjectManager(&recorder))
{
}

RecordedFileReports::~RecordedFileReports() = default;

void RecordedFileReports::postError(const base::core::String& path, const base::core::String& message)
{
    post(new ErrorWritingAudioFileAction(*this, path, message));
}

void RecordedFileReports::postFinished(std::int32_t fileId, std::int64_t frames, const base::core::String& message)
{
    post(new FinishedWritingAudioFileAction(*this, fileId, frames, message));
}

void RecordedFileReports::refreshObjectManager()
{
    const std::lock_guard guard(mLock);
    // After detach the manager must stay null, so it is looked up again only while a recorder is
    // attached.
    if (mRecorder != nullptr) {
        mObjectManager = orrery::core::ObjectManager::getObjectManager(mRecorder);
    }
}

void RecordedFileReports::detach()
{
    const std::lock_guard guard(mLock);
    mRecorder = nullptr;
    mObjectManager = nullptr;
}

TrackRecorder* RecordedFileReports::findReportedRecorder()
{
    TrackRecorder* recorder = nullptr;
    {
        // The lock covers only the copy of the pointer; the client is looked up after it is
        // released.
        const std::lock_guard guard(mLock);
        recorder = mRecorder;
    }
    if (recorder == nullptr) {
        return nullptr;
    }
    const orrery::client::Client* client = orrery::client::Client::getClientOfObject(*recorder);
    return client != nullptr && !client->isClosed() ? recorder : nullptr;
}

void RecordedFileReports::post(orrery::core::ObjectManagerAction* action)
{
    // Owns the action until the queue takes it, so a report that cannot be posted is still
    // deleted.
    std::unique_ptr<orrery::core::ObjectManagerAction> unposted(action);
    {
        const std::lock_guard guard(mLock);
        // A manager that has shut down runs no more actions; one that is going holds no recorder any more.
        if (mRecorder != nullptr && mObjectManager != nullptr && !mObjectManager->isTerminated()) {
            // Queued under the lock, so detach cannot come between the check and the queueing.
            mObjectManager->queueAction(unposted.release());
            return;
        }
    }
    // Outside the lock: the action may hold the last reference to these reports.
    unposted.reset();
    base::core::System::getErrorStream()->println(
        base::core::String("A recorded file's report was dropped: its track recorder is gone"));
}

void RecordedFileAction::execute(orrery::core::ObjectManager&)
{
    if (TrackRecorder* recorder = mReports->findReportedRecorder()) {
        // Keeps the recorder alive until report returns, even if the call drops other references
        // to it.
        const base::core::SmartPtr<TrackRecorder> held(recorder);
        report(*recorder);
    }
}

void ErrorWritingAudioFileAction::report(TrackRecorder& recorder)
{
    recorder.errorWritingAudioFile(mPath, mMessage);
}

void FinishedWritingAudioFileAction::report(TrackRecorder& recorder)
{
    recorder.finishedWritingAudioFile(mFileId, mFrames, mMessage);
}

} // namespace kst::core
