#include "engine/process/RealtimeBounceRenderTask.h"

#include "engine/process/BounceProgressCallback.h"

#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/RenderingTask.h"
#include "engine/node/NodeManager.h"
#include "engine/recording/AudioRenderingOutput.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/Dither.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"
#include "engine/graph/Outport.h"
#include "engine/media/WaveSampleFile.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <new>

namespace kst::core {

namespace {

constexpr std::uint32_t STEREO = 2;

/// The beats of the callback's range, where the files' closing marker goes; 0 without a callback.
double rangeBeatsOf(const BounceProgressCallback* callback)
{
    if (callback == nullptr) {
        return 0.0;
    }
    const RenderingTask& task = callback->getTask();
    return task.getEndBeatTime() - task.getStartBeatTime();
}

} // namespace

RealtimeBounceSampleBackgroundWriter::RealtimeBounceSampleBackgroundWriter(base::core::Semaphore& writersDone,
                                                                           AudioRenderingOutput& report,
                                                                           std::int32_t errorSimulationMode)
    : mWritersDone(writersDone), mReport(report)
{
    static constexpr SimulatedFailureTexts FAILURE_TEXTS{"Simulated error opening file for bouncing",
                                                         "Simulated error writing bounced audio data",
                                                         "Simulated error closing bounced audio file"};
    setSimulatedFailureTexts(FAILURE_TEXTS);
    setSimulatedFailure(errorSimulationMode);
}

RealtimeBounceSampleBackgroundWriter::~RealtimeBounceSampleBackgroundWriter()
{
    // The base class waits too, but only after this part is gone, while the writer thread may still be in a hook.
    if (WriterThread::getInstance().isRunning()) {
        base::core::Semaphore done;
        postBarrier(done);
        done.wait();
    }
}

void RealtimeBounceSampleBackgroundWriter::onWriteError(const base::core::String&,
                                                        const base::core::IOException& error)
{
    // The document thread reads the failure after waitForWriters, which the close's signal orders after this.
    mReport.reportWriteError(error.getMessage());
}

void RealtimeBounceSampleBackgroundWriter::onFinishedWriting(std::int32_t, std::int64_t, const base::core::String&)
{
    mWritersDone.signal();
}

RealtimeBounceRenderTask::RealtimeBounceRenderTask(RealtimeBounceSettings settings, double sampleRate)
    : mSettings(std::move(settings)), mSampleRate(sampleRate), mRangeBeats(rangeBeatsOf(mSettings.callback)),
      mClip(mSettings.dither || mSettings.sampleFormat != engine::Engine::SAMPLE_FORMAT_FLOAT32),
      mStereo(engine::AudioBuffer::allocate(engine::Engine::MAX_BLOCK_FRAMES, STEREO))
{
    const auto rate = static_cast<std::uint32_t>(std::max(sampleRate, 0.0));
    for (const RealtimeBounceOutput& output : mSettings.outputs) {
        auto writer = std::make_unique<RealtimeBounceSampleBackgroundWriter>(mWritersDone, *output.report,
                                                                            output.errorSimulationMode);
        writer->setFormat(STEREO, mSettings.sampleFormat, rate);
        writer->postOpenPath(output.path);
        mWriters.push_back(std::move(writer));
    }
    // The writer thread keeps each posting thread's tasks in order, but not one thread's against another's: a
    // write or close from the audio thread could run before the open posted here, and the file would be opened
    // after its close, never completed. The opens are done before the bounce can post anything.
    if (!mWriters.empty() && WriterThread::getInstance().isRunning()) {
        base::core::Semaphore opened;
        mWriters.back()->postBarrier(opened);
        opened.wait();
    }
    // Before the bounce: on the audio thread the callback must mark the grid through this task, never the
    // document.
    if (mSettings.callback != nullptr) {
        mSettings.callback->setRealtimeTask(this);
    }
}

RealtimeBounceRenderTask::~RealtimeBounceRenderTask() = default;

void RealtimeBounceRenderTask::start() noexcept
{
    if (mFramesProcessed > 0 || mSettings.callback == nullptr) {
        return;
    }
    mSettings.callback->positionTransport();
    mSettings.callback->startTransport();
    mTransportPlaying = true;
}

void RealtimeBounceRenderTask::stopTransport() noexcept
{
    if (mTransportPlaying) {
        mSettings.callback->stopTransport();
        mTransportPlaying = false;
    }
}

const engine::AudioBuffer& RealtimeBounceRenderTask::toStereo(const engine::Outport& outport,
                                                              std::uint32_t frames) noexcept
{
    static constexpr std::int32_t CHANNEL_MAP[STEREO] = {0, 1};
    engine::AudioBuffer& stereo = *mStereo;
    float* samples = stereo.getSamples();
    if (const auto* source = static_cast<const engine::AudioBuffer*>(outport.findBuffer())) {
        source->toChannelArray(samples, frames, STEREO, CHANNEL_MAP, mClip);
    } else {
        std::fill_n(samples, STEREO * frames, 0.0f);
    }
    if (mSettings.dither) {
        engine::applyTpdfDither(samples, mSettings.sampleFormat, STEREO * frames);
    }
    stereo.setStride(static_cast<std::int32_t>(STEREO));
    return stereo;
}

bool RealtimeBounceRenderTask::processChunk(const engine::Context& context)
{
    if (mFinished || mSettings.callback == nullptr) {
        return false;
    }
    const std::int64_t blockFrames = std::min<std::int64_t>(context.blockFrames, engine::Engine::MAX_BLOCK_FRAMES);
    const std::int32_t framesToRender = mSettings.callback->getFramesToRender();
    if (framesToRender < 0) {
        finishWriters();
        stopTransport();
        return false;
    }
    bool complete = true;
    for (std::size_t index = 0; index < mWriters.size(); ++index) {
        const RealtimeBounceOutput& output = mSettings.outputs[index];
        const std::int64_t delay = output.startOffset - mFramesProcessed;
        const std::int64_t from = std::max<std::int64_t>(delay, 0);
        const std::int64_t to = std::min(blockFrames, delay + framesToRender + mFramesRequested);
        if (to > from) {
            mWriters[index]->write(toStereo(*output.outport, static_cast<std::uint32_t>(blockFrames)),
                                   static_cast<std::int32_t>(from), static_cast<std::uint32_t>(to - from));
        }
        complete &= to <= 0;
    }
    mFramesRequested += framesToRender;
    mFramesProcessed += blockFrames;
    if (!complete) {
        return true;
    }
    stopTransport();
    if (!mWriters.empty() && mSampleRate > 0.0) {
        postWarpMarker(mRangeBeats, static_cast<double>(mWriters.front()->getFramesReceived()) / mSampleRate);
    }
    finishWriters();
    return false;
}

void RealtimeBounceRenderTask::postWarpMarker(double beats, double seconds) noexcept
{
    if (mSettings.document != nullptr && mSettings.callback != nullptr) {
        // Null when the pool is full: only the front end's copy of the marker is lost; the files still get it.
        if (auto* arguments = engine::Arguments::tryCreate()) {
            arguments->addDocumentObject(&mSettings.callback->getTask());
            arguments->addDouble(beats);
            arguments->addDouble(seconds);
            NodeManager::sendMessageToComponent(mSettings.document, KestrelDocument::WARP_MARKER_MESSAGE, arguments);
        }
    }
    for (const auto& writer : mWriters) {
        writer->postWarpMarker(beats, seconds);
    }
}

void RealtimeBounceRenderTask::finishWriters() noexcept
{
    if (mFinished) {
        return;
    }
    mFinished = true;
    for (const auto& writer : mWriters) {
        writer->flushBuffer();
        writer->postClose();
    }
}

void RealtimeBounceRenderTask::waitForWriters()
{
    // A bounce that never ran closes its files now, so that each open is answered by a close.
    finishWriters();
    for (std::size_t index = 0; index < mWriters.size(); ++index) {
        mWritersDone.wait();
    }
}

} // namespace kst::core
