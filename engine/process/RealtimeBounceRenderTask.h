// engine/process/RealtimeBounceRenderTask.h — a bounce that records the project while the audio device plays it.
// The engine calls the task after the root node in every chunk of its bouncing mode; the task asks the progress
// callback how much of the chunk belongs to the range, copies that share of each rendered output into the
// output's writer and, once every output has its frames (or the front end cancels), stops the transport and
// closes the files. The files are written on the process's "Sample writer" thread, so the audio thread never
// touches a file, a lock or the heap.
//
// Made on the document thread before the bounce, run on the audio thread during it, waited for and destroyed on
// the document thread after it.
#pragma once

#include "engine/recording/SampleBackgroundWriter.h"

#include "engine/graph/RealtimeRenderTask.h"

#include "base/core/Semaphore.h"
#include "base/core/String.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace engine {
class AudioBuffer;
class Outport;
} // namespace engine

namespace kst::core {

class AudioRenderingOutput;
class BounceProgressCallback;
class EngineObjectInterface;

/// One output of a realtime bounce, checked on the document thread before the bounce.
struct RealtimeBounceOutput {
    /// Where the file is written: absolute, or relative to the process's working directory.
    base::core::String path;
    /// Not null; must stay connected for the whole bounce.
    const engine::Outport* outport = nullptr;
    /// The frame, counted from the bounce's first processed frame, at which the file starts: the latency by
    /// which the outport's audio lags the transport. Not negative.
    std::int32_t startOffset = 0;
    /// 1 fails the file's open, 2 its writes, 3 its close; other values fail nothing.
    std::int32_t errorSimulationMode = 0;
    /// Takes the failure of this output's file, on the writer thread; must outlive the task.
    AudioRenderingOutput* report = nullptr;
};

/// What the next realtime bounce renders; the project engine builds its task from it.
struct RealtimeBounceSettings {
    std::vector<RealtimeBounceOutput> outputs;
    /// Not owned; outlives the task, which links itself into it and bounces its rendering task's range.
    BounceProgressCallback* callback = nullptr;
    /// The document that receives the grid markers (its message 5); not owned, outlives the task.
    EngineObjectInterface* document = nullptr;
    /// The media layer's sample-format code of the files.
    std::int32_t sampleFormat = 5;
    bool dither = false;
};

/// The writer of one bounced file: the three simulated failures of the front end's tests, every failure reported
/// to the output's rendering sub-task, and one signal when the file is closed.
class RealtimeBounceSampleBackgroundWriter final : public SampleBackgroundWriter {
public:
    /// writersDone is signalled once for every file this writer closes, failed or not; it and report (which
    /// takes the failures) must outlive the writer. errorSimulationMode: a SimulatedFailure.
    RealtimeBounceSampleBackgroundWriter(base::core::Semaphore& writersDone, AudioRenderingOutput& report,
                                         std::int32_t errorSimulationMode);
    /// Waits until the writer thread is done with this writer, whose hooks it may still be in.
    ~RealtimeBounceSampleBackgroundWriter() override;

protected:
    void onWriteError(const base::core::String& path, const base::core::IOException& error) override;
    void onFinishedWriting(std::int32_t fileId, std::int64_t frameCount, const base::core::String& message) override;

private:
    base::core::Semaphore& mWritersDone;
    AudioRenderingOutput& mReport;
};

class RealtimeBounceRenderTask final : public engine::RealtimeRenderTask {
public:
    /// Makes one writer per output (2 channels, the settings' format, sampleRate truncated) and posts the
    /// opening of its file; the callback marks the grid through this task from now on. Document thread.
    RealtimeBounceRenderTask(RealtimeBounceSettings settings, double sampleRate);
    ~RealtimeBounceRenderTask() override;

    /// Puts the transport at the range's start and plays it, unless the bounce has already processed frames.
    /// The bounce's first chunk, before the root node runs. Audio thread.
    void start() noexcept;
    /// The chunk just processed: its share of the range into every file. False once the bounce is over.
    /// Audio thread. Realtime-safe: yes.
    bool processChunk(const engine::Context& context) override;
    /// A grid marker: to the document (message 5) and into every file. Audio thread. Realtime-safe: yes while
    /// the pools have blocks.
    void postWarpMarker(double beats, double seconds) noexcept;
    /// Returns once every file has been closed and reported. Document thread, after the bounce ended.
    void waitForWriters();

private:
    struct FreeBuffer {
        void operator()(engine::AudioBuffer* buffer) const noexcept { std::free(buffer); }
    };

    /// The outport's chunk as clipped (and dithered) stereo, the form the offline render writes.
    const engine::AudioBuffer& toStereo(const engine::Outport& outport, std::uint32_t frames) noexcept;
    void stopTransport() noexcept;
    /// Flushes every writer and posts the close of its file.
    void finishWriters() noexcept;

    const RealtimeBounceSettings mSettings;
    const double mSampleRate;
    const double mRangeBeats;
    const bool mClip;
    std::vector<std::unique_ptr<RealtimeBounceSampleBackgroundWriter>> mWriters;
    std::unique_ptr<engine::AudioBuffer, FreeBuffer> mStereo;
    base::core::Semaphore mWritersDone;
    // Audio thread.
    std::int64_t mFramesProcessed = 0;
    std::int64_t mFramesRequested = 0;
    bool mTransportPlaying = false;
    bool mFinished = false;
};

} // namespace kst::core
