// engine/recording/TrackRecorderSampleBackgroundWriter.h — the file writer of a track recorder's node. What
// becomes of each file reaches the recorder's front end through its reports: a failure as soon as it happens,
// and the close of every file with its length and the failure's text, if any. The file ends with a warp marker
// at its last frame when the node gives its beats, and, for the front end's tests, each of the three file
// operations can be made to fail.
//
// Made on the document thread with its node; the node calls the setters on the audio thread; the hooks run on
// the writer thread.
#pragma once

#include "engine/recording/SampleBackgroundWriter.h"

#include "base/core/Object.h"

#include <atomic>
#include <cstdint>

namespace kst::core {

class RecordedFileReports;
class TrackRecorder;

class TrackRecorderSampleBackgroundWriter final : public SampleBackgroundWriter {
public:
    /// Document thread: the writer reports to recorder's reports, which it holds.
    explicit TrackRecorderSampleBackgroundWriter(TrackRecorder& recorder);
    /// Waits until the writer thread has run this writer's tasks, whose hooks report through the reports.
    ~TrackRecorderSampleBackgroundWriter() override;

    /// The beats of the file's last frame, for the marker its close adds; below 0 for none. Posted before the
    /// close task, which takes it. Thread-safe: yes. Realtime-safe: yes.
    void setFinalWarpMarkerBeats(double beats) noexcept { mFinalWarpMarkerBeats.store(beats); }
    double getFinalWarpMarkerBeats() const noexcept { return mFinalWarpMarkerBeats.load(); }

    /// Frames still to write after the file's recording has stopped; the node's own count. Audio thread.
    void setTailFrames(std::int32_t frames) noexcept { mTailFrames = frames; }
    std::int32_t getTailFrames() const noexcept { return mTailFrames; }

protected:
    void onWriteError(const base::core::String& path, const base::core::IOException& error) override;
    void onFinishedWriting(std::int32_t fileId, std::int64_t frameCount, const base::core::String& message) override;
    void closeFile(engine::WaveSampleFile& file) override;

private:
    const base::core::SmartPtr<RecordedFileReports> mReports;
    std::atomic<double> mFinalWarpMarkerBeats{-1.0};
    std::int32_t mTailFrames = 0;
};

} // namespace kst::core
