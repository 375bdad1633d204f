/*
 * Turns the float frames of an offline render into a WAVE file, or into length-prefixed packets on
 * a shared stream when streamedDataReceiverId is not 0. Control comes in through openOutput,
 * writeOutput for each block, then closeOutput. Each does its work inside run, which turns an
 * IOException into a failure kept in mFailed and mErrorMessage; later writes and the close are
 * then skipped. The outputs of one render meet in AudioRender, whose list lets the first file to
 * close put the warp marker into the others while they are still open.
 */
#include "engine/recording/AudioRenderingOutput.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/recording/StreamedDataConnection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace kst::core {

namespace {

/// The highest rate whose 10 s of latency an output can take before its format is known.
constexpr std::int64_t MAX_LATENCY_FRAMES = std::int64_t{AudioRenderingOutput::MAX_LATENCY_SECONDS} * 768000;

template <typename Integer>
void appendLittleEndian(std::vector<std::uint8_t>& bytes, Integer value, std::size_t byteCount)
{
    // The conversion keeps the two's complement bits, so -2 in 3 bytes comes out as FE FF FF.
    // byteCount may be at most 4: a fifth byte would shift a 32-bit value by 32, which is
    // undefined.
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t index = 0; index < byteCount; ++index) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * index)));
    }
}

std::int32_t roundAndLimit(float sample, double scale)
{
    // With scale 32768, 0.5 gives 16384, -1.0 gives -32768, and 1.0 gives 32768, which the clamp
    // lowers to 32767. NaN must be caught before the clamp, which passes it through to an
    // undefined integer conversion.
    const double scaled = std::nearbyint(static_cast<double>(sample) * scale);
    // NaN goes to 0; the limits keep a full-scale sample from wrapping.
    if (!(scaled == scaled)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(scaled, -scale, scale - 1.0));
}

} // namespace

base::core::OutputStream& AudioRender::openStream()
{
    if (mConnection == nullptr) {
        throw base::core::IOException("No streamed-data connection");
    }
    return mConnection->open();
}

void AudioRender::closeStream() noexcept
{
    // The last closeOutput of a render comes here even when all its outputs wrote files, so having
    // no connection is an ordinary case.
    if (mConnection != nullptr) {
        mConnection->close();
    }
}

AudioRenderingOutput::AudioRenderingOutput(AudioRender& render, const AudioRenderingOutputSettings& settings,
                                           const engine::Outport* outport)
    : mRender(render), mSettings(settings), mOutport(outport)
{
    // The list holds plain pointers, so the output must stay at its address and go before the
    // AudioRender does. The destructor takes it out again, which keeps the marker loop in close
    // from following a dead pointer.
    mRender.mOutputs.push_back(this);
}

AudioRenderingOutput::~AudioRenderingOutput()
{
    std::erase(mRender.mOutputs, this);
}

std::int32_t AudioRenderingOutput::getOutputLatency() const
{
    // The sample rate may not be known yet, so this only bounds the value to 0..7680000. A latency
    // of 1000000 passes here but still fails the open at 48000, where checkRenderable allows
    // 480000.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(mSettings.outputLatency, 0, MAX_LATENCY_FRAMES));
}

base::core::String AudioRenderingOutput::resolveOutputPath(const base::core::String& outputFile,
                                                           const base::core::String& projectDirectory)
{
    if (outputFile.isEmpty()) {
        throw base::core::IOException("No output file to write");
    }
    base::core::String path = outputFile;
    // Taking front() needs a non-empty string, which the check above ensures.
    if (outputFile.toUtf8().front() != '/') {
        if (projectDirectory.isEmpty()) {
            throw base::core::IOException(base::core::String("No project directory: cannot write \"") + outputFile +
                                          "\"");
        }
        path = projectDirectory + "/" + outputFile;
    }
    struct stat status {};
    // A failing stat counts as acceptable, since a new file does not exist yet. Only an existing
    // directory is refused here; other obstacles show when the file is opened.
    if (::stat(path.toUtf8().c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw base::core::IOException(base::core::String("Cannot write \"") + path + "\": it is a directory");
    }
    return path;
}

void AudioRenderingOutput::encodeStreamedSamples(const float* samples, std::size_t count, std::int32_t sampleFormat,
                                                 std::vector<std::uint8_t>& bytes)
{
    // Clearing keeps the vector's capacity, so writeOutput can reuse one buffer from block to
    // block.
    bytes.clear();
    for (std::size_t index = 0; index < count; ++index) {
        switch (sampleFormat) {
        case engine::WaveSampleFile::SAMPLE_FORMAT_INT16:
            appendLittleEndian(bytes, roundAndLimit(samples[index], 32768.0), 2);
            break;
        case engine::WaveSampleFile::SAMPLE_FORMAT_INT24:
            appendLittleEndian(bytes, roundAndLimit(samples[index], 8388608.0), 3);
            break;
        case engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32:
            // The bits are copied as they are, so values beyond full scale and NaN reach the
            // receiver unchanged.
            appendLittleEndian(bytes, std::bit_cast<std::uint32_t>(samples[index]), 4);
            break;
        default:
            // The format is the same for every sample, so this returns at the first one and leaves
            // bytes empty.
            return;
        }
    }
}

void AudioRenderingOutput::simulateFailure(std::int32_t mode, const char* text) const
{
    if (mSettings.errorSimulationMode == mode) {
        throw base::core::IOException(text);
    }
}

template <typename Step>
void AudioRenderingOutput::run(Step step)
{
    // Only an IOException becomes a failure of this output; any other exception passes on to the
    // caller.
    try {
        step();
    } catch (const base::core::IOException& error) {
        fail(error);
    }
}

void AudioRenderingOutput::markFailed(const base::core::String& message)
{
    // The first failure is the output's: it alone is counted and reported.
    if (mFailed) {
        return;
    }
    mErrorMessage = message;
    mFailed = true;
    ++mRender.mFailedCount;
}

void AudioRenderingOutput::fail(const base::core::IOException& error)
{
    // Marking comes first so that an error from the close below cannot replace the original text.
    // The file is closed here because closeOutput skips close for a failed output.
    markFailed(error.getMessage());
    if (mFile && mFile->isOpen()) {
        try {
            mFile->close();
        } catch (const base::core::IOException&) {
            // The output already failed; its first error is the one reported.
        }
    }
    reportPendingError();
}

void AudioRenderingOutput::reportWriteError(const base::core::String& message)
{
    // Unlike fail, this leaves the file alone and does not call onError. The text waits in
    // mErrorMessage until reportPendingError runs on the document thread.
    markFailed(message);
    if (onWriterFailure) {
        onWriterFailure();
    }
}

void AudioRenderingOutput::reportPendingError()
{
    if (!mFailed || mErrorReported) {
        return;
    }
    // Set before the callback, so a callback that gets back here does not report twice.
    mErrorReported = true;
    if (onError) {
        onError(mErrorMessage);
    }
}

void AudioRenderingOutput::openOutput(const engine::OfflineOutputFormat& format)
{
    // Stored before open runs, because open and each later write take the format from mFormat.
    mFormat = format;
    run([this] { open(); });
}

void AudioRenderingOutput::checkRenderable(std::int64_t sampleRate) const
{
    if (mOutport == nullptr) {
        throw base::core::IOException("No audio output to render");
    }
    // At 48000 the limit is 480000 frames: exactly that passes, 480001 throws. A negative latency
    // passes too and is treated as 0 by getOutputLatency.
    if (std::int64_t{mSettings.outputLatency} > std::int64_t{MAX_LATENCY_SECONDS} * sampleRate) {
        throw base::core::IOException("Invalid output latency");
    }
}

base::core::String AudioRenderingOutput::checkedFilePath(std::int64_t sampleRate) const
{
    checkRenderable(sampleRate);
    return resolveOutputPath(mSettings.outputFile, mRender.getProjectDirectory());
}

void AudioRenderingOutput::open()
{
    simulateFailure(SIMULATE_OPEN, "Simulated error when bouncing and openning file");
    checkRenderable(mFormat.sampleRate);
    if (isStreaming()) {
        mStream = &mRender.openStream();
        return;
    }
    const base::core::String path = resolveOutputPath(mSettings.outputFile, mRender.getProjectDirectory());
    mFile = std::make_unique<engine::WaveSampleFile>();
    engine::SampleFileFormat fileFormat;
    fileFormat.sampleFormat = mFormat.sampleFormat;
    // A negative count would become a huge unsigned one (-1 turns into 4294967295), so it is
    // raised to 0 first.
    fileFormat.channelCount = static_cast<std::uint32_t>(std::max(mFormat.channelCount, 0));
    fileFormat.sampleRate = static_cast<std::uint32_t>(std::max(mFormat.sampleRate, 0));
    mFile->setFormat(fileFormat);
    mFile->open(path, 0, engine::WaveSampleFile::MODE_WRITE);
}

void AudioRenderingOutput::writeOutput(const float* frames, std::uint32_t frameCount)
{
    // A failed open can leave mFile and mStream null, so this check also protects the uses below.
    if (mFailed) {
        return;
    }
    run([this, frames, frameCount] {
        simulateFailure(SIMULATE_WRITE, "Simulated error when bouncing and writing data");
        if (!isStreaming()) {
            mFile->writeFrames(frames, frameCount);
            return;
        }
        encodeStreamedSamples(frames, std::size_t{frameCount} * static_cast<std::size_t>(mFormat.channelCount),
                              mFormat.sampleFormat, mStreamBytes);
        // A packet is the receiver id and the byte count, both big-endian, then the little-endian
        // samples. For 512 stereo frames in 24 bits the count is 512 * 2 * 3 = 3072.
        mStream->writeInt32BE(mSettings.streamedDataReceiverId);
        mStream->writeInt32BE(static_cast<std::int32_t>(mStreamBytes.size()));
        mStream->write(mStreamBytes.data(), mStreamBytes.size());
    });
}

void AudioRenderingOutput::closeOutput(bool isLast)
{
    if (!mFailed) {
        run([this] { close(); });
    }
    // Not only after a streaming output that closed well: a connection left open would outlive its render.
    if (isLast) {
        mRender.closeStream();
    }
}

void AudioRenderingOutput::close()
{
    simulateFailure(SIMULATE_CLOSE, "Simulated error when bouncing and closing file");
    if (isStreaming()) {
        mStream->writeInt32BE(mSettings.streamedDataReceiverId);
        // A length of -1 ends this receiver's data. It cannot be confused with a block, whose byte
        // count is 0 or more.
        mStream->writeInt32BE(-1);
        mStream->flush();
        return;
    }
    // The first file output to get here supplies the length for the whole render: 96000 frames at
    // 48000 give 2.0 seconds. This must come before mFile->close(), since addWarpMarker skips
    // files that are no longer open, this one included.
    if (!mRender.mClosingMarkerReported) {
        const double seconds = static_cast<double>(mFile->getFrameCount()) / mFile->getSampleRate();
        mRender.mClosingMarkerReported = true;
        if (mRender.onClosingMarker) {
            mRender.onClosingMarker(mRender.mBeats, seconds);
        }
        for (AudioRenderingOutput* output : mRender.mOutputs) {
            output->addWarpMarker(mRender.mBeats, seconds);
        }
    }
    mFile->close();
}

void AudioRenderingOutput::addWarpMarker(double beats, double seconds)
{
    if (!mFailed && !isStreaming() && mFile && mFile->isOpen()) {
        mFile->addWarpMarker(beats, seconds);
    }
}

} // namespace kst::core
