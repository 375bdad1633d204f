#include "engine/recording/TrackRecorderSampleBackgroundWriter.h"

#include "engine/recording/RecordedFileReports.h"
#include "engine/recording/TrackRecorder.h"

#include "engine/media/WaveSampleFile.h"

#include "base/core/Exception.h"
#include "base/core/Semaphore.h"

namespace kst::core {

namespace {

constexpr SampleBackgroundWriter::SimulatedFailureTexts FAILURE_TEXTS{
    "Simulated error opening file for recording", "Simulated error writing audio data",
    "Simulated error closing written audio file"};

} // namespace

TrackRecorderSampleBackgroundWriter::TrackRecorderSampleBackgroundWriter(TrackRecorder& recorder)
    : mReports(recorder.getFileReports())
{
    setSimulatedFailureTexts(FAILURE_TEXTS);
}

TrackRecorderSampleBackgroundWriter::~TrackRecorderSampleBackgroundWriter()
{
    // The base waits too, but only after this part of the writer, which the hooks use, is gone.
    if (WriterThread::getInstance().isRunning()) {
        base::core::Semaphore done;
        postBarrier(done);
        done.wait();
    }
}

void TrackRecorderSampleBackgroundWriter::onWriteError(const base::core::String& path, const base::core::IOException&)
{
    // The front end shows the writer's own text, which names the file as well as the reason.
    mReports->postError(path, getErrorMessage());
}

void TrackRecorderSampleBackgroundWriter::onFinishedWriting(std::int32_t fileId, std::int64_t frameCount,
                                                            const base::core::String& message)
{
    mReports->postFinished(fileId, frameCount, message);
}

void TrackRecorderSampleBackgroundWriter::closeFile(engine::WaveSampleFile& file)
{
    // Taken also by a close that fails, so that the next file does not end at this one's beats.
    const double beats = mFinalWarpMarkerBeats.exchange(-1.0);
    // Without beats there is no marker: one at -1 beats would open a file that has none.
    if (beats >= 0.0 && file.getSampleRate() > 0) {
        file.addWarpMarker(beats, static_cast<double>(file.getFrameCount()) / file.getSampleRate());
    }
    SampleBackgroundWriter::closeFile(file);
}

} // namespace kst::core
