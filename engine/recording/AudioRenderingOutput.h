// engine/recording/AudioRenderingOutput.h — the output of one audio rendering sub-task in an offline render: a
// WAVE file at the path the user chose, or a stream of sample frames to the front end. Every failure (the
// simulated ones of the front end's tests included) ends the output with its text, which is reported once; the
// render goes on with the other outputs. One render's outputs share an AudioRender, which reports the closing
// warp marker once and puts it into every file, and which ends the streamed-data connection after the render's
// last output.
//
// Document thread: the renderer opens, writes and closes outputs on the thread that runs the render.
#pragma once

#include "base/core/String.h"
#include "engine/graph/OfflineRenderingTask.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace base::core {
class IOException;
class OutputStream;
} // namespace base::core

namespace engine {
class WaveSampleFile;
}

namespace kst::core {

class AudioRenderingOutput;
class StreamedDataConnection;

/// What the outputs of one render share. Not owned by them; outlives them.
class AudioRender {
public:
    /// beats: the render's length in beats (end minus start), the closing marker's beat position.
    explicit AudioRender(double beats) noexcept : mBeats(beats) {}

    /// The connection that streaming outputs open and write to; not owned, outlives the render. Without one a
    /// streaming output fails at its open.
    void setStreamedDataConnection(StreamedDataConnection* connection) noexcept { mConnection = connection; }
    /// The document's "project_dir_path", against which relative output files resolve; empty for none.
    void setProjectDirectory(const base::core::String& directory) { mProjectDirectory = directory; }
    const base::core::String& getProjectDirectory() const noexcept { return mProjectDirectory; }
    /// Called once per render with the closing marker: the rendering task's "add_warp_marker".
    std::function<void(double beats, double seconds)> onClosingMarker;

    std::int32_t getFailedCount() const noexcept { return mFailedCount.load(); }
    bool isClosingMarkerReported() const noexcept { return mClosingMarkerReported; }

private:
    friend class AudioRenderingOutput;

    /// The connection's stream; IOException when there is no connection or it cannot be opened.
    base::core::OutputStream& openStream();
    void closeStream() noexcept;

    double mBeats;
    StreamedDataConnection* mConnection = nullptr;
    base::core::String mProjectDirectory;
    std::vector<AudioRenderingOutput*> mOutputs;
    std::atomic<std::int32_t> mFailedCount{0}; // also counted by the real-time bounce's writer thread
    bool mClosingMarkerReported = false;
};

/// What the sub-task's members say about its output.
struct AudioRenderingOutputSettings {
    /// Absolute, or relative to the project directory.
    base::core::String outputFile;
    /// 0 writes outputFile; any other value streams under this id.
    std::int32_t streamedDataReceiverId = 0;
    std::int32_t outputLatency = 0;
    /// 1 fails the open, 2 every write, 3 the close; other values fail nothing.
    std::int32_t errorSimulationMode = 0;
};

class AudioRenderingOutput final : public engine::OfflineRenderingTask {
public:
    static constexpr std::int32_t SIMULATE_OPEN = 1;
    static constexpr std::int32_t SIMULATE_WRITE = 2;
    static constexpr std::int32_t SIMULATE_CLOSE = 3;
    /// The largest latency an output accepts: 10 s at the highest rate the engine runs.
    static constexpr std::int32_t MAX_LATENCY_SECONDS = 10;

    /// outport: the rendered audio, output 0 of the source's node; null when the source has none, which fails
    /// the output at its open with "No audio output to render".
    AudioRenderingOutput(AudioRender& render, const AudioRenderingOutputSettings& settings,
                         const engine::Outport* outport);
    ~AudioRenderingOutput() override;

    /// Called once with the text of the output's first failure: the sub-task's "error_writing_audio_file".
    std::function<void(const base::core::String& message)> onError;

    const engine::Outport* getOutport() const override { return mOutport; }
    /// Below 0 counts as 0.
    std::int32_t getOutputLatency() const override;
    void openOutput(const engine::OfflineOutputFormat& format) override;
    void writeOutput(const float* frames, std::uint32_t frameCount) override;
    /// The last output ends the render's streamed-data connection, also when it failed or writes a file.
    void closeOutput(bool isLast) override;

    /// Adds a marker to the file unless the output failed or streams.
    void addWarpMarker(double beats, double seconds);

    /// A failure of the real-time bounce's writer, on the writer thread while the render's document thread waits:
    /// the output fails with message, and onWriterFailure (which posts to the document thread) is called.
    void reportWriteError(const base::core::String& message);
    std::function<void()> onWriterFailure;
    /// Document thread: calls onError with the failure's text unless it was reported before; nothing when the
    /// output has not failed.
    void reportPendingError();

    bool hasFailed() const noexcept { return mFailed; }

    /// The file this output writes at a sample rate, as its open would write it: throws IOException with the
    /// reason when there is no audio to render, the latency exceeds MAX_LATENCY_SECONDS or the path is refused.
    /// Its open runs the same checks; a real-time bounce, whose writer opens the file, runs them first.
    base::core::String checkedFilePath(std::int64_t sampleRate) const;
    const base::core::String& getErrorMessage() const noexcept { return mErrorMessage; }

    /// Where outputFile is written: itself when absolute, else below projectDirectory. Throws IOException
    /// with the reason for an empty name, a relative one without a project directory, or a directory.
    static base::core::String resolveOutputPath(const base::core::String& outputFile,
                                                const base::core::String& projectDirectory);
    /// The sample bytes a stream carries for count floats: 16-bit and 24-bit rounded and limited, little-endian;
    /// 32-bit float unchanged. Other formats carry nothing.
    static void encodeStreamedSamples(const float* samples, std::size_t count, std::int32_t sampleFormat,
                                      std::vector<std::uint8_t>& bytes);

private:
    bool isStreaming() const noexcept { return mSettings.streamedDataReceiverId != 0; }
    /// Throws what makes the output unrenderable at sampleRate, the path aside.
    void checkRenderable(std::int64_t sampleRate) const;
    void simulateFailure(std::int32_t mode, const char* text) const;
    void open();
    void close();
    void fail(const base::core::IOException& error);
    void markFailed(const base::core::String& message);
    template <typename Step>
    void run(Step step);

    AudioRender& mRender;
    const AudioRenderingOutputSettings mSettings;
    const engine::Outport* mOutport;
    std::unique_ptr<engine::WaveSampleFile> mFile;
    engine::OfflineOutputFormat mFormat;
    std::vector<std::uint8_t> mStreamBytes;
    /// The render's streamed-data stream, once this output opened it.
    base::core::OutputStream* mStream = nullptr;
    base::core::String mErrorMessage;
    bool mFailed = false;
    bool mErrorReported = false;
};

} // namespace kst::core
